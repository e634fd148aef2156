// Additive-increase/multiplicative-decrease control of the delay-based estimate: on overuse the rate
// drops to a fraction of what was acknowledged; while the path is normal it grows multiplicatively far
// from the last known capacity and additively near it; underuse holds it.
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_

#include <optional>

#include "api/network_state_predictor.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace webrtc {

// Running estimate of the capacity seen at the moments of overuse, with its spread.
class LinkCapacityEstimator {
 public:
  DataRate UpperBound() const;
  DataRate LowerBound() const;
  void Reset() { estimate_kbps_.reset(); }
  void OnOveruseDetected(DataRate acknowledged_rate);
  void OnProbeRate(DataRate probe_rate);
  bool has_estimate() const { return estimate_kbps_.has_value(); }
  DataRate estimate() const;

 private:
  void Update(DataRate capacity_sample, double alpha);
  double deviation_estimate_kbps() const;

  std::optional<double> estimate_kbps_;
  double deviation_kbps_ = 0.4;
};

class AimdRateControl {
 public:
  // The decrease factor applied to the acknowledged rate on overuse.
  static constexpr double kDefaultBackoffFactor = 0.85;

  AimdRateControl();

  void SetStartBitrate(DataRate start_bitrate);
  void SetMinBitrate(DataRate min_bitrate);
  // True once an estimate exists (start rate, probe or a first decrease).
  bool ValidEstimate() const { return bitrate_is_initialized_; }
  // Whether a further decrease is due: one response time after the last one, or at once when the
  // acknowledged rate fell below half of the estimate.
  bool TimeToReduceFurther(Timestamp at_time, DataRate estimated_throughput) const;
  // Before any acknowledged rate exists.
  bool InitialTimeToReduceFurther(Timestamp at_time) const;
  DataRate LatestEstimate() const { return current_bitrate_; }
  void SetRtt(TimeDelta rtt) { rtt_ = rtt; }
  DataRate Update(BandwidthUsage state, std::optional<DataRate> throughput_estimate, Timestamp at_time);
  // Takes an estimate from outside (a probe result).
  void SetEstimate(DataRate bitrate, Timestamp at_time);
  // Additive increase per second near the capacity: about one packet per response time.
  double GetNearMaxIncreaseRateBpsPerSecond() const;
  // Expected time from one decrease to the next at the current additive rate.
  TimeDelta GetExpectedBandwidthPeriod() const;

 private:
  enum class RateControlState { kRcHold, kRcIncrease, kRcDecrease };

  void ChangeBitrate(BandwidthUsage state, std::optional<DataRate> throughput_estimate, Timestamp at_time);
  DataRate ClampBitrate(DataRate new_bitrate) const;
  DataRate MultiplicativeRateIncrease(Timestamp at_time, Timestamp last_time, DataRate current_bitrate) const;
  DataRate AdditiveRateIncrease(Timestamp at_time, Timestamp last_time) const;
  void ChangeState(BandwidthUsage state, Timestamp at_time);

  DataRate min_configured_bitrate_;
  DataRate max_configured_bitrate_;
  DataRate current_bitrate_;
  DataRate latest_estimated_throughput_;
  LinkCapacityEstimator link_capacity_;
  RateControlState rate_control_state_ = RateControlState::kRcHold;
  Timestamp time_last_bitrate_change_ = Timestamp::MinusInfinity();
  Timestamp time_last_bitrate_decrease_ = Timestamp::MinusInfinity();
  Timestamp time_first_throughput_estimate_ = Timestamp::MinusInfinity();
  bool bitrate_is_initialized_ = false;
  double beta_ = kDefaultBackoffFactor;
  TimeDelta rtt_ = TimeDelta::Millis(200);
  std::optional<DataRate> last_decrease_;
};

}  // namespace webrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
