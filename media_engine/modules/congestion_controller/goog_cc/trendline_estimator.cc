#include "modules/congestion_controller/goog_cc/trendline_estimator.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {
// The slope's scale is capped at this many deltas, so a long steady run does not make it hair-trigger.
constexpr int kDeltaCounterMax = 1000;
constexpr int kMinNumDeltas = 60;
// A jump far above the threshold (a route change, a spike) does not move the threshold.
constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr int64_t kMaxTimeDeltaMs = 100;
constexpr double kMinThreshold = 6;
constexpr double kMaxThreshold = 600;

// Least-squares slope of smoothed delay against arrival time; none when all points share one time.
std::optional<double> LinearFitSlope(const std::deque<TrendlineEstimator::PacketTiming>& packets) {
  double sum_x = 0;
  double sum_y = 0;
  for (const auto& p : packets) {
    sum_x += p.arrival_time_ms;
    sum_y += p.smoothed_delay_ms;
  }
  const double x_avg = sum_x / packets.size();
  const double y_avg = sum_y / packets.size();
  double numerator = 0;
  double denominator = 0;
  for (const auto& p : packets) {
    const double dx = p.arrival_time_ms - x_avg;
    numerator += dx * (p.smoothed_delay_ms - y_avg);
    denominator += dx * dx;
  }
  if (denominator == 0)
    return std::nullopt;
  return numerator / denominator;
}
}  // namespace

TrendlineEstimator::TrendlineEstimator() : TrendlineEstimator(TrendlineEstimatorSettings()) {}

TrendlineEstimator::TrendlineEstimator(const TrendlineEstimatorSettings& settings) : settings_(settings) {}

void TrendlineEstimator::Update(double recv_delta_ms, double send_delta_ms, int64_t /*send_time_ms*/,
                                int64_t arrival_time_ms, size_t /*packet_size*/, bool calculated_deltas) {
  if (calculated_deltas)
    UpdateTrendline(recv_delta_ms, send_delta_ms, arrival_time_ms);
}

void TrendlineEstimator::UpdateTrendline(double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms) {
  const double delta_ms = recv_delta_ms - send_delta_ms;
  ++num_of_deltas_;
  num_of_deltas_ = std::min(num_of_deltas_, kDeltaCounterMax);
  if (first_arrival_time_ms_ == -1)
    first_arrival_time_ms_ = arrival_time_ms;

  accumulated_delay_ += delta_ms;
  smoothed_delay_ = settings_.smoothing_coef * smoothed_delay_ + (1 - settings_.smoothing_coef) * accumulated_delay_;

  delay_hist_.push_back({static_cast<double>(arrival_time_ms - first_arrival_time_ms_), smoothed_delay_,
                         accumulated_delay_});
  if (delay_hist_.size() > settings_.window_size)
    delay_hist_.pop_front();

  double trend = prev_trend_;
  if (delay_hist_.size() == settings_.window_size) {
    // 0 < trend < 1: the delay grows; trend 0: steady; trend < 0: the queue drains.
    trend = LinearFitSlope(delay_hist_).value_or(trend);
  }
  Detect(trend, send_delta_ms, arrival_time_ms);
}

void TrendlineEstimator::Detect(double trend, double ts_delta, int64_t now_ms) {
  if (num_of_deltas_ < 2) {
    hypothesis_ = BandwidthUsage::kBwNormal;
    return;
  }
  const double modified_trend = std::min(num_of_deltas_, kMinNumDeltas) * trend * settings_.threshold_gain;
  prev_modified_trend_ = modified_trend;
  if (modified_trend > threshold_) {
    if (time_over_using_ == -1) {
      // Assume the overuse started halfway between the last two groups.
      time_over_using_ = ts_delta / 2;
    } else {
      time_over_using_ += ts_delta;
    }
    overuse_counter_++;
    if (time_over_using_ > overusing_time_threshold_ && overuse_counter_ > 1) {
      if (trend >= prev_trend_) {
        time_over_using_ = 0;
        overuse_counter_ = 0;
        hypothesis_ = BandwidthUsage::kBwOverusing;
      }
    }
  } else if (modified_trend < -threshold_) {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwUnderusing;
  } else {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwNormal;
  }
  prev_trend_ = trend;
  UpdateThreshold(modified_trend, now_ms);
}

void TrendlineEstimator::UpdateThreshold(double modified_trend, int64_t now_ms) {
  if (last_update_ms_ == -1)
    last_update_ms_ = now_ms;
  if (std::fabs(modified_trend) > threshold_ + kMaxAdaptOffsetMs) {
    last_update_ms_ = now_ms;
    return;
  }
  // Rises slowly towards large trends, falls quickly: competing flows do not starve us.
  const double k = std::fabs(modified_trend) < threshold_ ? k_down_ : k_up_;
  const int64_t time_delta_ms = std::min(now_ms - last_update_ms_, kMaxTimeDeltaMs);
  threshold_ += k * (std::fabs(modified_trend) - threshold_) * time_delta_ms;
  threshold_ = std::clamp(threshold_, kMinThreshold, kMaxThreshold);
  last_update_ms_ = now_ms;
}

}  // namespace webrtc
