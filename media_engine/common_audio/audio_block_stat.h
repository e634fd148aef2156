// Stalls of audio playout: stretches of played audio marked as blocked that last longer than the threshold,
// kept in 3-second records so a report can say which seconds stalled, and the loss behind the played
// frames from their packets' sequence numbers. No lock: the audio receive stream calls it under its own.
#ifndef COMMON_AUDIO_AUDIO_BLOCK_STAT_H_
#define COMMON_AUDIO_AUDIO_BLOCK_STAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "api/rtp_packet_info.h"
#include "modules/include/rtp_sequence_number_set.h"

namespace webrtc {

class Clock;

class AudioBlockStat {
 public:
  static constexpr int64_t kIntervalMs = 3000;
  static constexpr int64_t kDefaultThresholdMs = 80;
  // What is held when nobody collects with reset: older records fold into the totals (the detail then
  // shows the newest ones), older sequence numbers leave the loss figure.
  static constexpr size_t kMaxRecords = 100;
  static constexpr size_t kMaxHeldPackets = 6000;

  // Reads `audio_frame_block_threshold` (0 keeps the default).
  explicit AudioBlockStat(Clock* clock);

  // Once per played audio frame.
  void OnAudioFrame(bool blocked, const RtpPacketInfos& packet_infos);
  void AddDelay(int32_t delay_ms);
  // Totals since the first record: duration, blocked duration and count, one digit per record (its blocked
  // tenths, "9" when fully blocked), the extra delay added since the last call, and the loss ratio. The
  // delay and the loss start again at every call that takes them (a null pointer leaves them, as `detail`
  // may be null); with `reset` the records go too.
  void CollectBlockStats(uint32_t* total_duration_ms, uint32_t* blocked_duration_ms, uint16_t* block_count,
                         std::string* detail, int32_t* extra_delay_ms, float* loss_ratio, bool reset);
  // The total and blocked duration CollectBlockStats would give now, taking nothing.
  void PeekBlockStats(uint32_t* total_duration_ms, uint32_t* blocked_duration_ms) const;
  size_t held_packets() const { return sequence_numbers_.size(); }

 private:
  struct Interval {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    int64_t block_start_ms = 0;  // 0: not blocked
    int64_t blocked_ms = 0;
    int64_t block_count = 0;
    int64_t blocked_percent = 0;
  };
  // Ends `interval` at `now_ms`, counting an open block longer than the threshold.
  void Close(Interval* interval, int64_t now_ms) const;

  Clock* const clock_;
  const int64_t threshold_ms_;
  std::vector<Interval> intervals_;
  // Records folded away since the last reset: when the first began, and their blocked time and count.
  int64_t first_start_ms_ = 0;
  int64_t folded_blocked_ms_ = 0;
  int64_t folded_count_ = 0;
  int32_t extra_delay_ms_ = 0;
  RtpSequenceNumberSet sequence_numbers_;
};

}  // namespace webrtc

#endif  // COMMON_AUDIO_AUDIO_BLOCK_STAT_H_
