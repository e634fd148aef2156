// A sliding-window rate: counts added at millisecond times, read back as count per second (times `scale`).
#ifndef RTC_BASE_RATE_STATISTICS_H_
#define RTC_BASE_RATE_STATISTICS_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <optional>

namespace webrtc {

class RateStatistics {
 public:
  static constexpr float kBpsScale = 8000.0f;  // Bytes per millisecond window to bits per second.

  RateStatistics(int64_t max_window_size_ms, float scale);
  RateStatistics(const RateStatistics&) = default;
  RateStatistics& operator=(const RateStatistics&) = default;

  void Reset();
  void Update(int64_t count, int64_t now_ms);
  // The rate over the current window, or nothing before two samples or a whole millisecond have been seen.
  std::optional<int64_t> Rate(int64_t now_ms) const;
  // A window of 1 ms to the maximum; anything else is refused.
  bool SetWindowSize(int64_t window_size_ms, int64_t now_ms);

 private:
  void EraseOld(int64_t now_ms);

  struct Bucket {
    int64_t time_ms;
    int64_t sum;
    int64_t samples;
  };
  std::deque<Bucket> buckets_;
  int64_t accumulated_count_ = 0;
  int64_t num_samples_ = 0;
  std::optional<int64_t> first_time_ms_;
  float scale_;
  int64_t max_window_size_ms_;
  int64_t current_window_size_ms_;
};

}  // namespace webrtc

#endif  // RTC_BASE_RATE_STATISTICS_H_
