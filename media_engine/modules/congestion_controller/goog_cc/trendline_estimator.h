// The delay-gradient detector: accumulates the one-way delay variation of packet groups, smooths it, fits
// a line over a window of (arrival time, smoothed delay) points and compares the scaled slope with an
// adaptive threshold to detect overuse (the queue grows) or underuse (it drains).
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "api/network_state_predictor.h"

namespace webrtc {

struct TrendlineEstimatorSettings {
  // Points in the regression window.
  unsigned window_size = 20;
  // Weight of the old smoothed delay.
  double smoothing_coef = 0.9;
  // Gain applied to the slope before comparison with the threshold.
  double threshold_gain = 4.0;
};

class TrendlineEstimator {
 public:
  TrendlineEstimator();
  explicit TrendlineEstimator(const TrendlineEstimatorSettings& settings);

  // recv_delta_ms/send_delta_ms: between two packet groups; arrival_time_ms: of the newer group.
  void Update(double recv_delta_ms, double send_delta_ms, int64_t send_time_ms, int64_t arrival_time_ms,
              size_t packet_size, bool calculated_deltas);

  BandwidthUsage State() const { return hypothesis_; }

  // For tests and logs.
  double trend() const { return prev_trend_; }
  double threshold() const { return threshold_; }

  struct PacketTiming {
    double arrival_time_ms;
    double smoothed_delay_ms;
    double raw_delay_ms;
  };

 private:
  void UpdateTrendline(double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms);
  void Detect(double trend, double ts_delta, int64_t now_ms);
  void UpdateThreshold(double modified_trend, int64_t now_ms);

  const TrendlineEstimatorSettings settings_;
  int num_of_deltas_ = 0;
  int64_t first_arrival_time_ms_ = -1;
  double accumulated_delay_ = 0;
  double smoothed_delay_ = 0;
  std::deque<PacketTiming> delay_hist_;

  const double k_up_ = 0.0087;
  const double k_down_ = 0.039;
  double overusing_time_threshold_ = 10;
  double threshold_ = 12.5;
  double prev_modified_trend_ = 0;
  int64_t last_update_ms_ = -1;
  double prev_trend_ = 0;
  double time_over_using_ = -1;
  int overuse_counter_ = 0;
  BandwidthUsage hypothesis_ = BandwidthUsage::kBwNormal;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_H_
