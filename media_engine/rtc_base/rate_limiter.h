// Admits byte counts while their rate over a sliding window stays at or below a maximum (the budget of
// retransmissions, for one), and measures what it accepted and what it refused over the same window.
#ifndef RTC_BASE_RATE_LIMITER_H_
#define RTC_BASE_RATE_LIMITER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

class RateLimiter {
 public:
  RateLimiter(Clock* clock, int64_t max_window_ms);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Uses `packet_size_bytes` of the budget when it fits; false (and the bytes counted as refused) when it
  // does not.
  bool TryUseRate(size_t packet_size_bytes);
  // The largest uint32 value (the initial one) means no limit.
  void SetMaxRate(uint32_t max_rate_bps);
  bool SetWindowSize(int64_t window_size_ms);

  // Over the window, bps; nothing while the window holds no such bytes.
  std::optional<uint32_t> AcceptedRate();
  std::optional<uint32_t> RefusedRate();

 private:
  using Window = std::deque<std::pair<int64_t, int64_t>>;
  void EraseOld(int64_t now_ms);
  static void EraseOlder(Window* window, int64_t* bytes, int64_t oldest_kept_ms);
  std::optional<uint32_t> RateOf(int64_t bytes, bool any) const;

  Clock* const clock_;
  Mutex lock_;

  int64_t max_window_ms_;
  int64_t window_size_ms_;
  // (time, bytes) admitted within the window, oldest first.
  Window used_;
  int64_t used_bytes_ = 0;
  Window refused_;
  int64_t refused_bytes_ = 0;
  uint32_t max_rate_bps_ = std::numeric_limits<uint32_t>::max();
};

// The RTP module's own budget of resends, asked after the transport controller's.
using RetransmissionRateLimiter = RateLimiter;

}  // namespace webrtc

#endif  // RTC_BASE_RATE_LIMITER_H_
