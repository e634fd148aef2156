// How late recently received packets came against their media time: each packet's arrival minus its
// RTP time, relative to the earliest of the window, as percentiles, with the window's count and sequence
// span and the shares that came 400 and 800 ms late.
// One owner; no lock of its own (the receive channel calls it under its lock).
#ifndef MODULES_VIDEO_CODING_NETWORK_JITTER_WINDOW_H_
#define MODULES_VIDEO_CODING_NETWORK_JITTER_WINDOW_H_

#include <cstdint>
#include <deque>

#include "modules/include/module_common_types_public.h"
#include "modules/video_coding/network_jitter_stats.h"

namespace webrtc {

class NetworkJitterWindow {
 public:
  // Samples older than this are dropped on arrival; no window reaches further back.
  static constexpr int64_t kMaxWindowMs = 10000;

  void OnPacket(int64_t arrival_ms, int64_t unwrapped_sequence_number, uint32_t rtp_timestamp, int clock_rate_hz);
  // The packets that arrived in the last `window_ms`; the percentiles are kInvalid with fewer than two.
  NetworkJitterStats Compute(int64_t now_ms, int64_t window_ms) const;
  // Whether packets have been arriving for at least `window_ms` (the oldest sample is that old).
  bool CoversWindow(int64_t now_ms, int64_t window_ms) const {
    return !samples_.empty() && samples_.front().arrival_ms <= now_ms - window_ms;
  }

 private:
  struct Sample {
    int64_t arrival_ms;
    int64_t sequence_number;
    int64_t media_ms;
  };
  std::deque<Sample> samples_;
  TimestampUnwrapper timestamps_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_NETWORK_JITTER_WINDOW_H_
