// Ten milliseconds of interleaved 16-bit audio with its format and timing, as the audio pipeline passes it.
#ifndef API_AUDIO_AUDIO_FRAME_H_
#define API_AUDIO_AUDIO_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace webrtc {

class AudioFrame {
 public:
  // Enough for 10 ms of 8 channels at 96 kHz, the largest frame any path makes.
  static constexpr size_t kMaxDataSizeSamples = 7680;
  static constexpr size_t kMaxDataSizeBytes = kMaxDataSizeSamples * sizeof(int16_t);

  AudioFrame() = default;
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Sets format and timing; copies `samples_per_channel * num_channels` samples from `data`, or mutes the
  // frame when `data` is null. A format larger than the frame holds leaves it empty and muted.
  void UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel, int sample_rate_hz,
                   size_t num_channels) {
    timestamp_ = timestamp;
    sample_rate_hz_ = sample_rate_hz;
    if (samples_per_channel * num_channels > kMaxDataSizeSamples) {
      samples_per_channel_ = 0;
      num_channels_ = 0;
      muted_ = true;
      return;
    }
    samples_per_channel_ = samples_per_channel;
    num_channels_ = num_channels;
    muted_ = data == nullptr;
    if (data) std::memcpy(data_, data, samples_per_channel * num_channels * sizeof(int16_t));
  }

  // A muted frame reads as silence.
  const int16_t* data() const { return muted_ ? kZeros : data_; }
  // Writing un-mutes the frame; its previous contents are zeroed first when it was muted.
  int16_t* mutable_data() {
    if (muted_) {
      std::memset(data_, 0, sizeof(data_));
      muted_ = false;
    }
    return data_;
  }
  void Mute() { muted_ = true; }
  bool muted() const { return muted_; }
  size_t samples() const { return samples_per_channel_ * num_channels_; }

  uint32_t timestamp_ = 0;
  int64_t elapsed_time_ms_ = -1;
  int64_t ntp_time_ms_ = -1;
  size_t samples_per_channel_ = 0;
  int sample_rate_hz_ = 0;
  size_t num_channels_ = 0;

 private:
  static constexpr int16_t kZeros[kMaxDataSizeSamples] = {};
  int16_t data_[kMaxDataSizeSamples] = {};
  bool muted_ = true;
};

}  // namespace webrtc

#endif  // API_AUDIO_AUDIO_FRAME_H_
