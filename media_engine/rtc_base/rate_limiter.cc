/*
 * Limits throughput with two queues of timestamped byte counts, one admitted and one refused, each
 * with a running sum. Trying to send, reading a rate and resizing the window all take the lock and
 * first or finally drop entries that left the window, so the sums match the queues. Changing the
 * maximum keeps the history, which then counts against the new budget.
 */
#include "rtc_base/rate_limiter.h"

#include <algorithm>

#include "system_wrappers/include/clock.h"

namespace webrtc {

RateLimiter::RateLimiter(Clock* clock, int64_t max_window_ms)
    : clock_(clock), max_window_ms_(max_window_ms), window_size_ms_(max_window_ms) {}

RateLimiter::~RateLimiter() = default;

void RateLimiter::EraseOlder(Window* window, int64_t* bytes, int64_t oldest_kept_ms) {
  while (!window->empty() && window->front().first < oldest_kept_ms) {
    *bytes -= window->front().second;
    window->pop_front();
  }
}

void RateLimiter::EraseOld(int64_t now_ms) {
  // An entry counts while its age is below the window: with 1000 ms, one made at time 0 still
  // counts at 999 and is gone at 1000.
  EraseOlder(&used_, &used_bytes_, now_ms - window_size_ms_ + 1);
  EraseOlder(&refused_, &refused_bytes_, now_ms - window_size_ms_ + 1);
}

std::optional<uint32_t> RateLimiter::RateOf(int64_t bytes, bool any) const {
  if (!any) return std::nullopt;
  // Bytes times 8 bits times 1000 ms per second: 8000 bytes over 1000 ms make 64000 bps.
  const int64_t bps = bytes * 8000 / window_size_ms_;
  return static_cast<uint32_t>(std::min<int64_t>(bps, std::numeric_limits<uint32_t>::max()));
}

std::optional<uint32_t> RateLimiter::AcceptedRate() {
  MutexLock lock(&lock_);
  EraseOld(clock_->TimeInMilliseconds());
  return RateOf(used_bytes_, !used_.empty());
}

std::optional<uint32_t> RateLimiter::RefusedRate() {
  MutexLock lock(&lock_);
  EraseOld(clock_->TimeInMilliseconds());
  return RateOf(refused_bytes_, !refused_.empty());
}

bool RateLimiter::TryUseRate(size_t packet_size_bytes) {
  MutexLock lock(&lock_);
  int64_t now_ms = clock_->TimeInMilliseconds();
  EraseOld(now_ms);
  // Bytes the window may hold at the maximum rate.
  int64_t budget_bytes = static_cast<int64_t>(max_rate_bps_) * window_size_ms_ / 8000;
  int64_t size = static_cast<int64_t>(packet_size_bytes);
  // A packet that fills the budget exactly is admitted. Refused bytes go to their own sum and so
  // never delay later packets.
  if (used_bytes_ + size > budget_bytes) {
    refused_.emplace_back(now_ms, size);
    refused_bytes_ += size;
    return false;
  }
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
  // The window is a divisor in RateOf(), so zero must not get through.
  if (window_size_ms <= 0 || window_size_ms > max_window_ms_) return false;
  window_size_ms_ = window_size_ms;
  // Shrinking drops entries at once; growing later does not bring them back.
  EraseOld(clock_->TimeInMilliseconds());
  return true;
}

}  // namespace webrtc
