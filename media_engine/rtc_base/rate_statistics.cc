#include "rtc_base/rate_statistics.h"

#include <algorithm>

namespace webrtc {

RateStatistics::RateStatistics(int64_t max_window_size_ms, float scale)
    : scale_(scale), max_window_size_ms_(max_window_size_ms), current_window_size_ms_(max_window_size_ms) {}

void RateStatistics::Reset() {
  buckets_.clear();
  accumulated_count_ = 0;
  num_samples_ = 0;
  first_time_ms_.reset();
  current_window_size_ms_ = max_window_size_ms_;
}

void RateStatistics::Update(int64_t count, int64_t now_ms) {
  // A sample from before the oldest kept bucket would only fall out of the window at once.
  if (!buckets_.empty() && now_ms < buckets_.back().time_ms) now_ms = buckets_.back().time_ms;
  EraseOld(now_ms);
  if (!first_time_ms_) first_time_ms_ = now_ms;
  if (buckets_.empty() || buckets_.back().time_ms != now_ms) buckets_.push_back({now_ms, 0, 0});
  buckets_.back().sum += count;
  buckets_.back().samples += 1;
  accumulated_count_ += count;
  num_samples_ += 1;
}

std::optional<int64_t> RateStatistics::Rate(int64_t now_ms) const {
  // Count over the window ending at now, without changing state.
  int64_t sum = 0;
  int64_t samples = 0;
  for (const Bucket& b : buckets_) {
    if (b.time_ms > now_ms - current_window_size_ms_) {
      sum += b.sum;
      samples += b.samples;
    }
  }
  if (!first_time_ms_) return std::nullopt;
  // Until a whole window has passed, divide by the time actually covered.
  int64_t active_window_ms = std::min(now_ms - *first_time_ms_ + 1, current_window_size_ms_);
  if (samples == 0 || active_window_ms <= 1 || (samples <= 1 && active_window_ms < current_window_size_ms_)) {
    return std::nullopt;
  }
  float rate = static_cast<float>(sum) * scale_ / static_cast<float>(active_window_ms);
  return static_cast<int64_t>(rate + 0.5f);
}

bool RateStatistics::SetWindowSize(int64_t window_size_ms, int64_t now_ms) {
  if (window_size_ms <= 0 || window_size_ms > max_window_size_ms_) return false;
  current_window_size_ms_ = window_size_ms;
  EraseOld(now_ms);
  return true;
}

void RateStatistics::EraseOld(int64_t now_ms) {
  // Buckets older than the largest window are never read again.
  while (!buckets_.empty() && buckets_.front().time_ms <= now_ms - max_window_size_ms_) {
    accumulated_count_ -= buckets_.front().sum;
    num_samples_ -= buckets_.front().samples;
    buckets_.pop_front();
  }
}

}  // namespace webrtc
