/*
 * Turns each detector state and measured throughput into a new bitrate estimate. Update may first
 * adopt a throughput as the starting estimate; ChangeBitrate then lets ChangeState pick the state
 * and applies one step of it to current_bitrate_. The link capacity estimate selects the growth
 * mode: without one the rate grows by a percentage, with one by packets per response time. Overuse
 * feeds that capacity estimate, and a throughput outside its bounds clears it. Elapsed time sets
 * the size of an increase, so callers must pass timestamps that do not go backwards. Nothing here
 * locks, so the owner has to serialise calls.
 */
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {
constexpr double kMultiplicativeIncreasePerSecond = 1.08;
// Without a start rate the first acknowledged rate is trusted only after this long.
constexpr TimeDelta kInitializationTime = TimeDelta::Seconds(5);
constexpr DataSize kAveragePacketSize = DataSize::Bytes(1200);
constexpr DataRate kMinIncreaseRatePerSecond = DataRate::BitsPerSec(4000);
constexpr TimeDelta kMinPeriod = TimeDelta::Seconds(2);
constexpr TimeDelta kDefaultPeriod = TimeDelta::Seconds(3);
constexpr TimeDelta kMaxPeriod = TimeDelta::Seconds(50);
}  // namespace

// The stored deviation is a variance divided by the estimate, so it is multiplied back before the
// root: 0.4 at 5000 kbps gives sqrt(2000), about 45 kbps. An estimate must exist, which both
// bounds check first.
double LinkCapacityEstimator::deviation_estimate_kbps() const {
  // Standard deviation in kbps, relative to the estimate.
  return std::sqrt(deviation_kbps_ * *estimate_kbps_);
}

// Without an estimate the bound is infinite, so no throughput can exceed it and trigger a reset.
// At 5000 kbps and deviation 0.4 it is about 5134 kbps.
DataRate LinkCapacityEstimator::UpperBound() const {
  if (!estimate_kbps_)
    return DataRate::Infinity();
  return DataRate::KilobitsPerSec(*estimate_kbps_ + 3 * deviation_estimate_kbps());
}

DataRate LinkCapacityEstimator::LowerBound() const {
  if (!estimate_kbps_)
    return DataRate::Zero();
  // The floor at zero matters for tiny estimates: with deviation 0.4, anything under 3.6 kbps
  // would give a negative rate.
  return DataRate::KilobitsPerSec(std::max(0.0, *estimate_kbps_ - 3 * deviation_estimate_kbps()));
}

void LinkCapacityEstimator::OnOveruseDetected(DataRate acknowledged_rate) { Update(acknowledged_rate, 0.05); }

// A probe moves the estimate halfway to the sample, an overuse only 5%: from 1000 kbps, a 2000
// kbps sample gives 1500 or 1050.
void LinkCapacityEstimator::OnProbeRate(DataRate probe_rate) { Update(probe_rate, 0.5); }

void LinkCapacityEstimator::Update(DataRate capacity_sample, double alpha) {
  const double sample_kbps = capacity_sample.kbps<double>();
  if (!estimate_kbps_)
    estimate_kbps_ = sample_kbps;
  else
    estimate_kbps_ = (1 - alpha) * *estimate_kbps_ + alpha * sample_kbps;
  // Variance normalised by the estimate, so the bound scales with the rate.
  const double norm = std::max(*estimate_kbps_, 1.0);
  // The error is taken against the already updated estimate, so a first sample has error zero.
  // With estimate 1000, sample 900 and alpha 0.05, the estimate becomes 995, the error 95 and the
  // deviation 0.38 + 0.05 * 9025 / 995, about 0.83.
  const double error_kbps = *estimate_kbps_ - sample_kbps;
  deviation_kbps_ = (1 - alpha) * deviation_kbps_ + alpha * error_kbps * error_kbps / norm;
  // The lower limit keeps the bounds from collapsing onto the estimate after many equal samples;
  // the upper one keeps outliers from widening them without end. Reset leaves this value in place.
  deviation_kbps_ = std::clamp(deviation_kbps_, 0.4, 2.5);
}

// Call only when has_estimate() is true; the optional is read unchecked.
DataRate LinkCapacityEstimator::estimate() const { return DataRate::KilobitsPerSec(*estimate_kbps_); }

// The initialisers build on each other, so they rely on the declaration order in the class.
// Starting at the maximum lets the first overuse take effect, since a decrease is applied only if
// it lies below current_bitrate_.
AimdRateControl::AimdRateControl()
    : min_configured_bitrate_(DataRate::KilobitsPerSec(5)),
      max_configured_bitrate_(DataRate::KilobitsPerSec(30000)),
      current_bitrate_(max_configured_bitrate_),
      latest_estimated_throughput_(current_bitrate_) {}

void AimdRateControl::SetStartBitrate(DataRate start_bitrate) {
  current_bitrate_ = start_bitrate;
  latest_estimated_throughput_ = current_bitrate_;
  bitrate_is_initialized_ = true;
}

void AimdRateControl::SetMinBitrate(DataRate min_bitrate) {
  min_configured_bitrate_ = min_bitrate;
  // Raising the minimum lifts the current rate at once; lowering it leaves the rate alone.
  current_bitrate_ = std::max(min_bitrate, current_bitrate_);
}

bool AimdRateControl::TimeToReduceFurther(Timestamp at_time, DataRate estimated_throughput) const {
  // The interval runs from the last change, and increase steps move that time too. Before any
  // change the time is minus infinity, so a reduction is due.
  const TimeDelta bitrate_reduction_interval = std::clamp(rtt_, TimeDelta::Millis(10), TimeDelta::Millis(200));
  if (at_time - time_last_bitrate_change_ >= bitrate_reduction_interval)
    return true;
  if (ValidEstimate()) {
    // A throughput below half the estimate means the estimate is far off: reduce now.
    const DataRate threshold = 0.5 * LatestEstimate();
    return estimated_throughput < threshold;
  }
  return false;
}

bool AimdRateControl::InitialTimeToReduceFurther(Timestamp at_time) const {
  // The rate passed lies just under the threshold, so the elapsed time does not matter: at 1000000
  // bps, 499999 is below 500000.
  return ValidEstimate() && TimeToReduceFurther(at_time, LatestEstimate() / 2 - DataRate::BitsPerSec(1));
}

DataRate AimdRateControl::Update(BandwidthUsage state, std::optional<DataRate> throughput_estimate,
                                 Timestamp at_time) {
  if (!bitrate_is_initialized_) {
    if (time_first_throughput_estimate_.IsInfinite()) {
      if (throughput_estimate)
        time_first_throughput_estimate_ = at_time;
    } else if (at_time - time_first_throughput_estimate_ > kInitializationTime && throughput_estimate) {
      // ChangeBitrate runs next in the same call and already works from this value.
      current_bitrate_ = *throughput_estimate;
      bitrate_is_initialized_ = true;
    }
  }
  ChangeBitrate(state, throughput_estimate, at_time);
  return current_bitrate_;
}

// Leaves the control state and the link capacity untouched. Stamping the change time makes the
// next increase count from here.
void AimdRateControl::SetEstimate(DataRate bitrate, Timestamp at_time) {
  bitrate_is_initialized_ = true;
  const DataRate prev_bitrate = current_bitrate_;
  current_bitrate_ = ClampBitrate(bitrate);
  time_last_bitrate_change_ = at_time;
  if (current_bitrate_ < prev_bitrate)
    time_last_bitrate_decrease_ = at_time;
}

// Models 30 frames a second split into packets of at most 1200 bytes. At 4.25 Mbps a frame has
// about 17708 bytes, or 15 packets of about 1180; with an RTT of 100 ms that is one packet per 200
// ms, about 47 kbps per second.
double AimdRateControl::GetNearMaxIncreaseRateBpsPerSecond() const {
  const TimeDelta frame_interval = TimeDelta::Seconds(1) / 30;
  const DataSize frame_size = current_bitrate_ * frame_interval;
  const double packets_per_frame = std::ceil(frame_size.bytes<double>() / kAveragePacketSize.bytes<double>());
  const DataSize avg_packet_size = DataSize::Bytes(frame_size.bytes<double>() / std::max(packets_per_frame, 1.0));
  // One response time: the round trip plus the detector's reaction.
  const TimeDelta response_time = rtt_ + TimeDelta::Millis(100);
  const DataRate increase_rate = avg_packet_size / response_time;
  return std::max(kMinIncreaseRatePerSecond, increase_rate).bps<double>();
}

TimeDelta AimdRateControl::GetExpectedBandwidthPeriod() const {
  if (!last_decrease_)
    return kDefaultPeriod;
  // A decrease of 750 kbps regained at 47 kbps per second takes about 16 s, which lies within the
  // limits.
  const double time_to_recover_s = last_decrease_->bps<double>() / GetNearMaxIncreaseRateBpsPerSecond();
  return std::clamp(TimeDelta::Seconds(time_to_recover_s), kMinPeriod, kMaxPeriod);
}

void AimdRateControl::ChangeBitrate(BandwidthUsage state, std::optional<DataRate> throughput_estimate,
                                    Timestamp at_time) {
  std::optional<DataRate> new_bitrate;
  // Without a new measurement the previous one stands in, so a decrease still has a base.
  const DataRate estimated_throughput = throughput_estimate.value_or(latest_estimated_throughput_);
  if (throughput_estimate)
    latest_estimated_throughput_ = *throughput_estimate;

  // Before an estimate exists only overuse may act (it initialises the estimate from the throughput).
  if (!bitrate_is_initialized_ && state != BandwidthUsage::kBwOverusing)
    return;

  // Must come before the switch, so that an overuse is answered in this same call.
  ChangeState(state, at_time);

  switch (rate_control_state_) {
    case RateControlState::kRcHold:
      break;
    case RateControlState::kRcIncrease: {
      // Throughput above the upper bound disproves the known capacity, so growth turns
      // multiplicative again.
      if (estimated_throughput > link_capacity_.UpperBound())
        link_capacity_.Reset();
      // Never more than 1.5 times what actually got through: the send rate may lag the estimate.
      const DataRate throughput_based_limit = 1.5 * estimated_throughput + DataRate::KilobitsPerSec(10);
      // The limit only stops growth and never pulls a higher estimate down.
      if (current_bitrate_ < throughput_based_limit) {
        DataRate increased = link_capacity_.has_estimate()
                                 ? current_bitrate_ + AdditiveRateIncrease(at_time, time_last_bitrate_change_)
                                 : current_bitrate_ + MultiplicativeRateIncrease(at_time, time_last_bitrate_change_,
                                                                                current_bitrate_);
        new_bitrate = std::min(increased, throughput_based_limit);
      }
      time_last_bitrate_change_ = at_time;
      break;
    }
    case RateControlState::kRcDecrease: {
      DataRate decreased = estimated_throughput * beta_;
      // The estimate can lag behind the throughput. With current 2000, throughput 3000 and
      // capacity 2200 kbps, 2550 would be a rise, so 1870 is used instead. If that is not lower
      // either, the rate stays.
      if (decreased > current_bitrate_ && link_capacity_.has_estimate())
        decreased = link_capacity_.estimate() * beta_;
      if (decreased < current_bitrate_)
        new_bitrate = decreased;
      if (bitrate_is_initialized_ && estimated_throughput < current_bitrate_) {
        last_decrease_ = current_bitrate_ - new_bitrate.value_or(current_bitrate_);
      }
      // Checked before the sample is added, so a far lower throughput restarts the capacity
      // estimate instead of shifting it by 5%.
      if (estimated_throughput < link_capacity_.LowerBound())
        link_capacity_.Reset();
      bitrate_is_initialized_ = true;
      link_capacity_.OnOveruseDetected(estimated_throughput);
      // Going straight to hold makes the decrease a single step; the next normal state starts the
      // increase.
      rate_control_state_ = RateControlState::kRcHold;
      time_last_bitrate_change_ = at_time;
      time_last_bitrate_decrease_ = at_time;
      break;
    }
  }
  if (new_bitrate)
    current_bitrate_ = ClampBitrate(*new_bitrate);
}

DataRate AimdRateControl::ClampBitrate(DataRate new_bitrate) const {
  return std::max(new_bitrate, min_configured_bitrate_);
}

DataRate AimdRateControl::MultiplicativeRateIncrease(Timestamp at_time, Timestamp last_time,
                                                     DataRate current_bitrate) const {
  double alpha = 1.08;
  if (last_time.IsFinite()) {
    // The cap limits one step to 8%, however long the gap between updates. A gap of 100 ms gives
    // about 0.77%, or 2.3 kbps at 300 kbps.
    const double time_since_last_update_s = std::min((at_time - last_time).seconds<double>(), 1.0);
    alpha = std::pow(kMultiplicativeIncreasePerSecond, time_since_last_update_s);
  }
  return std::max(current_bitrate * (alpha - 1.0), DataRate::BitsPerSec(1000));
}

DataRate AimdRateControl::AdditiveRateIncrease(Timestamp at_time, Timestamp last_time) const {
  if (!last_time.IsFinite())
    return DataRate::Zero();
  const double time_period_s = (at_time - last_time).seconds<double>();
  return DataRate::BitsPerSec(GetNearMaxIncreaseRateBpsPerSecond() * time_period_s);
}

void AimdRateControl::ChangeState(BandwidthUsage state, Timestamp at_time) {
  switch (state) {
    case BandwidthUsage::kBwNormal:
      if (rate_control_state_ == RateControlState::kRcHold) {
        // Restarts the clock, so time spent holding does not count as growth time.
        time_last_bitrate_change_ = at_time;
        rate_control_state_ = RateControlState::kRcIncrease;
      }
      break;
    case BandwidthUsage::kBwOverusing:
      if (rate_control_state_ != RateControlState::kRcDecrease)
        rate_control_state_ = RateControlState::kRcDecrease;
      break;
    case BandwidthUsage::kBwUnderusing:
      rate_control_state_ = RateControlState::kRcHold;
      break;
    default:
      break;
  }
}

}  // namespace webrtc
