#include "rtc_base/rate_limiter.h"

#include "system_wrappers/include/clock.h"

namespace webrtc {

RateLimiter::RateLimiter(Clock* clock, int64_t max_window_ms)
    : clock_(clock), max_window_ms_(max_window_ms), window_size_ms_(max_window_ms) {}

RateLimiter::~RateLimiter() = default;

void RateLimiter::EraseOld(int64_t now_ms) {
  while (!used_.empty() && used_.front().first <= now_ms - window_size_ms_) {
    used_bytes_ -= used_.front().second;
    used_.pop_front();
  }
}

bool RateLimiter::TryUseRate(size_t packet_size_bytes) {
  MutexLock lock(&lock_);
  int64_t now_ms = clock_->TimeInMilliseconds();
  EraseOld(now_ms);
  // Bytes the window may hold at the maximum rate.
  int64_t budget_bytes = static_cast<int64_t>(max_rate_bps_) * window_size_ms_ / 8000;
  int64_t size = static_cast<int64_t>(packet_size_bytes);
  if (used_bytes_ + size > budget_bytes) return false;
  used_.emplace_back(now_ms, size);
  used_bytes_ += size;
  return true;
}

void RateLimiter::SetMaxRate(uint32_t max_rate_bps) {
  MutexLock lock(&lock_);
  max_rate_bps_ = max_rate_bps;
}

bool RateLimiter::SetWindowSize(int64_t window_size_ms) {
  MutexLock lock(&lock_);
  if (window_size_ms <= 0 || window_size_ms > max_window_ms_) return false;
  window_size_ms_ = window_size_ms;
  EraseOld(clock_->TimeInMilliseconds());
  return true;
}

}  // namespace webrtc
