// Admits byte counts while their rate over a sliding window stays at or below a maximum (the budget of
// retransmissions, for one).
#ifndef RTC_BASE_RATE_LIMITER_H_
#define RTC_BASE_RATE_LIMITER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <limits>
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

  // Uses `packet_size_bytes` of the budget when it fits; false (and nothing used) when it does not.
  bool TryUseRate(size_t packet_size_bytes);
  void SetMaxRate(uint32_t max_rate_bps);
  bool SetWindowSize(int64_t window_size_ms);

 private:
  Clock* const clock_;
  Mutex lock_;
  void EraseOld(int64_t now_ms);

  int64_t max_window_ms_;
  int64_t window_size_ms_;
  // (time, bytes) admitted within the window, oldest first.
  std::deque<std::pair<int64_t, int64_t>> used_;
  int64_t used_bytes_ = 0;
  uint32_t max_rate_bps_ = std::numeric_limits<uint32_t>::max();
};

}  // namespace webrtc

#endif  // RTC_BASE_RATE_LIMITER_H_
