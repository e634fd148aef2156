/*
 * Keeps running averages of encode time and capture interval and turns their ratio into requests
 * to step down or up. FrameEncoded feeds the averages, and Check judges the ratio at most once per
 * interval. Reset clears the measurement but keeps the step count and its time, so a pause doesn't
 * lose the right to step back up.
 */
#include "video/overuse_frame_detector.h"

#include <cmath>

namespace webrtc {

namespace {
// Weight of the past in the smoothed encode time and frame interval (about the last 20 frames).
constexpr double kSmoothing = 0.95;
// Intervals beyond this are pauses of the source, not a frame rate.
constexpr int64_t kMaxIntervalUs = 1000000;
}  // namespace

void OveruseFrameDetector::FrameEncoded(int64_t capture_time_us, int64_t encode_time_us) {
  if (encode_time_us < 0) encode_time_us = 0;
  if (last_capture_us_) {
    const int64_t interval_us = capture_time_us - *last_capture_us_;
    if (interval_us > 0 && interval_us <= kMaxIntervalUs) {
      if (samples_ == 0) {
        filtered_encode_us_ = static_cast<double>(encode_time_us);
        filtered_interval_us_ = static_cast<double>(interval_us);
      } else {
        filtered_encode_us_ = kSmoothing * filtered_encode_us_ + (1 - kSmoothing) * encode_time_us;
        filtered_interval_us_ = kSmoothing * filtered_interval_us_ + (1 - kSmoothing) * interval_us;
      }
      ++samples_;
    } else if (interval_us > kMaxIntervalUs) {
      Reset();
    }
  }
  // Also runs after Reset, so the frame that ends a pause starts the next interval. A frame whose
  // time doesn't advance gives no sample but still moves this reference.
  last_capture_us_ = capture_time_us;
}

std::optional<int> OveruseFrameDetector::EncodeUsagePercent() const {
  if (samples_ < options_.min_frame_samples || filtered_interval_us_ <= 0) return std::nullopt;
  return static_cast<int>(std::lround(100.0 * filtered_encode_us_ / filtered_interval_us_));
}

void OveruseFrameDetector::Reset() {
  last_capture_us_.reset();
  filtered_encode_us_ = 0;
  filtered_interval_us_ = 0;
  samples_ = 0;
  overuse_checks_ = 0;
}

OveruseFrameDetector::Action OveruseFrameDetector::Check(int64_t now_ms) {
  if (!last_check_ms_) last_check_ms_ = now_ms;
  if (now_ms - *last_check_ms_ < options_.check_interval_ms) return Action::kNone;
  // Counts from the actual check, not the due time: with calls every 33 ms, a 5000 ms interval
  // gives checks 5016 ms apart.
  last_check_ms_ = now_ms;
  const std::optional<int> usage = EncodeUsagePercent();
  if (!usage) return Action::kNone;
  if (*usage >= options_.high_encode_usage_threshold_percent) {
    if (++overuse_checks_ < options_.high_threshold_consecutive_count) return Action::kNone;
    overuse_checks_ = 0;
    ++steps_down_;
    last_step_down_ms_ = now_ms;
    return Action::kAdaptDown;
  }
  overuse_checks_ = 0;
  if (*usage < options_.low_encode_usage_threshold_percent && steps_down_ > 0 &&
      now_ms - last_step_down_ms_ >= options_.rampup_delay_ms) {
    // last_step_down_ms_ stays put, so further steps up can follow at successive checks until the
    // count is 0.
    --steps_down_;
    return Action::kAdaptUp;
  }
  return Action::kNone;
}

}  // namespace webrtc
