// In which 200 ms windows of the last 10 s one direction of audio had sound: every 1000 blocks of 10 ms a
// 64-bit mask (bits 0..49 the windows, a bit above them naming the direction), logged by the send and
// play directions and reported as an event when asked. Not thread-safe: one audio thread feeds it.
#ifndef COMMON_AUDIO_AUDIO_ACTIVITY_STAT_H_
#define COMMON_AUDIO_AUDIO_ACTIVITY_STAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace webrtc {

class AudioActivityStat {
 public:
  // kDevice: an audio device's own data; no marker, logged by the device with what it holds.
  enum class Direction { kSend, kPlay, kReceive, kDevice };
  static constexpr int64_t kBlocksPerPeriod = 1000;
  static constexpr size_t kMaxSamplesPerChannel = 480;

  explicit AudioActivityStat(Direction direction);

  // One 10 ms block of interleaved samples. At the end of a period returns its mask (the send and play
  // directions also log it, and report it as an event with `report_event`); otherwise nothing.
  std::optional<uint64_t> AddBlock(const int16_t* audio, size_t samples_per_channel, size_t num_channels,
                                   bool report_event);

  // The block's power in whole dB below full scale, the largest over its channels (a silent channel
  // gives 0); 0 for silence (below -60 dBFS) and for full scale. At most `kMaxSamplesPerChannel` samples per channel are looked at.
  static int BlockLevel(const int16_t* audio, size_t samples_per_channel, size_t num_channels);
  // "L;H": the mask's low and high 32 bits in decimal.
  static std::string MaskText(uint64_t mask);

 private:
  const Direction direction_;
  int64_t block_counter_ = 0;
  uint64_t mask_ = 0;
  int64_t active_count_ = 0;
};

}  // namespace webrtc

#endif  // COMMON_AUDIO_AUDIO_ACTIVITY_STAT_H_
