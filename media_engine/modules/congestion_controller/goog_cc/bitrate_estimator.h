// Throughput of acknowledged packets: byte counts over fixed windows, merged into a running estimate
// whose weight grows with its certainty (a scalar Kalman-style update). Samples below the estimate
// while application limited are trusted little: they measure the sender, not the path.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_H_

#include <cstdint>
#include <optional>

#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/timestamp.h"

namespace webrtc {

class BitrateEstimator {
 public:
  BitrateEstimator();
  virtual ~BitrateEstimator();
  virtual void Update(Timestamp at_time, DataSize amount, bool in_alr);
  virtual std::optional<DataRate> bitrate() const;
  // The latest window's rate, when it is well above the estimate (for quick reactions).
  std::optional<DataRate> PeekRate() const;
  // Raises the uncertainty, so the next samples move the estimate quickly (after ALR ends).
  virtual void ExpectFastRateChange();

 private:
  float UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms, bool* is_small_sample);

  int sum_ = 0;
  int initial_window_ms_ = 500;
  int noninitial_window_ms_ = 150;
  double uncertainty_scale_ = 10.0;
  double uncertainty_scale_in_alr_ = 20.0;
  double small_sample_uncertainty_scale_ = 10.0;
  int small_sample_threshold_ = 0;
  double uncertainty_symmetry_cap_ = 0.0;
  double estimate_floor_ = 0.0;
  int64_t current_window_ms_ = 0;
  int64_t prev_time_ms_ = -1;
  float bitrate_estimate_kbps_ = -1.0f;
  float bitrate_estimate_var_ = 50.0f;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_H_
