// Received bytes in per-second buckets of the clock, for the rate of the last few whole seconds: their largest
// or their mean. No lock: the owner guards it.
#ifndef MODULES_RTP_RTCP_SOURCE_RECENT_BITRATE_HISTORY_H_
#define MODULES_RTP_RTCP_SOURCE_RECENT_BITRATE_HISTORY_H_

#include <array>
#include <cstdint>

namespace webrtc {

class RecentBitrateHistory {
 public:
  // Whole seconds kept; a longer window reads only these.
  static constexpr int kSeconds = 10;

  void Update(int64_t bytes, int64_t now_ms);
  // Over the `window_ms` / 1000 whole seconds before the current one, in bit/s; 0 for a window below a second.
  // With less history than that, `current_bps`.
  uint32_t Rate(int window_ms, bool max, int64_t now_ms, uint32_t current_bps) const;

 private:
  struct Bucket {
    int64_t second = -1;
    int64_t bytes = 0;
  };
  std::array<Bucket, kSeconds + 1> buckets_;
  int64_t first_second_ = -1;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RECENT_BITRATE_HISTORY_H_
