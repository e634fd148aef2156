#include "modules/congestion_controller/goog_cc/send_side_bandwidth_estimation.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr TimeDelta kBweIncreaseInterval = TimeDelta::Millis(1000);
constexpr TimeDelta kBweDecreaseInterval = TimeDelta::Millis(300);
constexpr TimeDelta kStartPhase = TimeDelta::Millis(2000);
// Loss reports need at least this many packets to be trusted.
constexpr int kLimitNumPackets = 20;
constexpr DataRate kDefaultMaxBitrate = DataRate::BitsPerSec(1000000000);
constexpr TimeDelta kLowBitrateLogPeriod = TimeDelta::Millis(10000);
// Feedback older than this no longer counts as current.
constexpr TimeDelta kMaxRtcpFeedbackInterval = TimeDelta::Millis(5000);
constexpr DataRate kMinBitrate = DataRate::BitsPerSec(5000);
}  // namespace

SendSideBandwidthEstimation::SendSideBandwidthEstimation()
    : min_bitrate_configured_(kMinBitrate), max_bitrate_configured_(kDefaultMaxBitrate) {}

SendSideBandwidthEstimation::~SendSideBandwidthEstimation() = default;

void SendSideBandwidthEstimation::OnRouteChange() {
  lost_packets_since_last_loss_update_ = 0;
  expected_packets_since_last_loss_update_ = 0;
  current_target_ = DataRate::Zero();
  min_bitrate_configured_ = kMinBitrate;
  max_bitrate_configured_ = kDefaultMaxBitrate;
  last_low_bitrate_log_ = Timestamp::MinusInfinity();
  has_decreased_since_last_fraction_loss_ = false;
  last_loss_feedback_ = Timestamp::MinusInfinity();
  last_loss_packet_report_ = Timestamp::MinusInfinity();
  last_fraction_loss_ = 0;
  last_logged_fraction_loss_ = 0;
  last_round_trip_time_ = TimeDelta::Zero();
  receiver_limit_ = DataRate::PlusInfinity();
  delay_based_limit_ = DataRate::PlusInfinity();
  time_last_decrease_ = Timestamp::MinusInfinity();
  first_report_time_ = Timestamp::MinusInfinity();
  initially_lost_packets_ = 0;
  min_bitrate_history_.clear();
  acknowledged_rate_.reset();
}

void SendSideBandwidthEstimation::SetBitrates(std::optional<DataRate> send_bitrate, DataRate min_bitrate,
                                              DataRate max_bitrate, Timestamp at_time) {
  SetMinMaxBitrate(min_bitrate, max_bitrate);
  if (send_bitrate)
    SetSendBitrate(*send_bitrate, at_time);
}

void SendSideBandwidthEstimation::SetSendBitrate(DataRate bitrate, Timestamp at_time) {
  if (bitrate <= DataRate::Zero()) {
    RTC_LOG(LS_WARNING) << "Send bitrate " << bitrate.bps() << " ignored: not positive";
    return;
  }
  // A set rate replaces the delay-based cap: the new rate was measured or configured.
  delay_based_limit_ = DataRate::PlusInfinity();
  UpdateTargetBitrate(bitrate, at_time);
  min_bitrate_history_.clear();
}

void SendSideBandwidthEstimation::SetMinMaxBitrate(DataRate min_bitrate, DataRate max_bitrate) {
  min_bitrate_configured_ = std::max(min_bitrate, kMinBitrate);
  if (max_bitrate > DataRate::Zero() && max_bitrate.IsFinite())
    max_bitrate_configured_ = std::max(min_bitrate_configured_, max_bitrate);
  else
    max_bitrate_configured_ = kDefaultMaxBitrate;
}

void SendSideBandwidthEstimation::SetAcknowledgedRate(std::optional<DataRate> acknowledged_rate, Timestamp) {
  acknowledged_rate_ = acknowledged_rate;
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(Timestamp at_time, DataRate bandwidth) {
  // A zero REMB means "no limit", as some receivers send it before they have an estimate.
  receiver_limit_ = bandwidth.IsZero() ? DataRate::PlusInfinity() : bandwidth;
  ApplyTargetLimits(at_time);
}

void SendSideBandwidthEstimation::UpdateDelayBasedEstimate(Timestamp at_time, DataRate bitrate) {
  delay_based_limit_ = bitrate.IsZero() ? DataRate::PlusInfinity() : bitrate;
  ApplyTargetLimits(at_time);
}

void SendSideBandwidthEstimation::UpdateLossBasedEstimate(Timestamp at_time, DataRate limit) {
  // The estimator keeps a target of its own across route changes, so its limit is kept as well.
  loss_based_limit_ = limit.IsZero() ? DataRate::PlusInfinity() : limit;
  ApplyTargetLimits(at_time);
}

void SendSideBandwidthEstimation::UpdatePacketsLost(int64_t packets_lost, int64_t number_of_packets,
                                                    Timestamp at_time) {
  last_loss_feedback_ = at_time;
  if (first_report_time_.IsInfinite())
    first_report_time_ = at_time;
  if (number_of_packets <= 0)
    return;
  // Negative loss (duplicates) counts as none.
  packets_lost = std::clamp<int64_t>(packets_lost, 0, number_of_packets);
  const int64_t expected = expected_packets_since_last_loss_update_ + number_of_packets;
  lost_packets_since_last_loss_update_ += static_cast<int>(packets_lost);
  if (expected < kLimitNumPackets) {
    expected_packets_since_last_loss_update_ = static_cast<int>(expected);
    return;
  }
  has_decreased_since_last_fraction_loss_ = false;
  const int64_t lost_q8 = static_cast<int64_t>(lost_packets_since_last_loss_update_) << 8;
  last_fraction_loss_ = static_cast<uint8_t>(std::min<int64_t>(lost_q8 / expected, 255));
  lost_packets_since_last_loss_update_ = 0;
  expected_packets_since_last_loss_update_ = 0;
  last_loss_packet_report_ = at_time;
  UpdateEstimate(at_time);
}

void SendSideBandwidthEstimation::UpdateRtt(TimeDelta rtt, Timestamp) {
  if (rtt > TimeDelta::Zero() && rtt.IsFinite())
    last_round_trip_time_ = rtt;
}

void SendSideBandwidthEstimation::OnSentPacket(const SentPacket&) {}

bool SendSideBandwidthEstimation::IsInStartPhase(Timestamp at_time) const {
  return first_report_time_.IsInfinite() || at_time - first_report_time_ < kStartPhase;
}

void SendSideBandwidthEstimation::UpdateEstimate(Timestamp at_time) {
  if (current_target_.IsZero())
    return;
  // Early on, before loss is known, follow the delay-based and receiver estimates upwards at once.
  if (last_fraction_loss_ == 0 && IsInStartPhase(at_time)) {
    DataRate new_bitrate = current_target_;
    if (receiver_limit_.IsFinite())
      new_bitrate = std::max(receiver_limit_, new_bitrate);
    if (delay_based_limit_.IsFinite())
      new_bitrate = std::max(delay_based_limit_, new_bitrate);
    if (new_bitrate != current_target_) {
      min_bitrate_history_.clear();
      min_bitrate_history_.push_back({at_time, new_bitrate});
      UpdateTargetBitrate(new_bitrate, at_time);
      return;
    }
  }
  UpdateMinHistory(at_time);
  if (last_loss_packet_report_.IsInfinite()) {
    // No loss report yet: nothing to act on beyond the limits.
    ApplyTargetLimits(at_time);
    return;
  }
  const TimeDelta time_since_loss_packet_report = at_time - last_loss_packet_report_;
  if (time_since_loss_packet_report < 1.2 * kMaxRtcpFeedbackInterval) {
    const float loss = last_fraction_loss_ / 256.0f;
    if (loss <= low_loss_threshold_) {
      // Grow from the lowest rate of the last second, so a short peak is not compounded.
      DataRate new_bitrate = DataRate::BitsPerSec(min_bitrate_history_.front().second.bps() * 1.08 + 0.5);
      new_bitrate += DataRate::BitsPerSec(1000);
      UpdateTargetBitrate(new_bitrate, at_time);
      return;
    }
    if (loss > high_loss_threshold_) {
      if (!has_decreased_since_last_fraction_loss_ &&
          at_time - time_last_decrease_ >= kBweDecreaseInterval + last_round_trip_time_) {
        time_last_decrease_ = at_time;
        const DataRate new_bitrate =
            DataRate::BitsPerSec((current_target_.bps() * static_cast<double>(512 - last_fraction_loss_)) / 512.0);
        has_decreased_since_last_fraction_loss_ = true;
        UpdateTargetBitrate(new_bitrate, at_time);
        return;
      }
    }
  }
  ApplyTargetLimits(at_time);
}

void SendSideBandwidthEstimation::UpdateMinHistory(Timestamp at_time) {
  // Drop entries older than the increase interval, keeping the newest of them as the base.
  while (!min_bitrate_history_.empty() && at_time - min_bitrate_history_.front().first + TimeDelta::Millis(1) >
                                              kBweIncreaseInterval) {
    min_bitrate_history_.pop_front();
  }
  // Only lower values can be the minimum later on.
  while (!min_bitrate_history_.empty() && current_target_ <= min_bitrate_history_.back().second)
    min_bitrate_history_.pop_back();
  min_bitrate_history_.push_back({at_time, current_target_});
}

DataRate SendSideBandwidthEstimation::GetUpperLimit() const {
  // The loss-based estimate is not a limit here: in a loaded call it stayed far below the link long after a
  // starved start and held the video paused. Its trend state still reaches the allocator.
  DataRate upper_limit = std::min(delay_based_limit_, receiver_limit_);
  return std::min(upper_limit, max_bitrate_configured_);
}

void SendSideBandwidthEstimation::UpdateTargetBitrate(DataRate new_bitrate, Timestamp at_time) {
  new_bitrate = std::min(new_bitrate, GetUpperLimit());
  if (new_bitrate < min_bitrate_configured_) {
    if (at_time - last_low_bitrate_log_ > kLowBitrateLogPeriod) {
      RTC_LOG(LS_WARNING) << "Estimated available bandwidth " << new_bitrate.kbps()
                          << " kbps is below configured min bitrate " << min_bitrate_configured_.kbps() << " kbps";
      last_low_bitrate_log_ = at_time;
    }
    new_bitrate = min_bitrate_configured_;
  }
  current_target_ = new_bitrate;
}

void SendSideBandwidthEstimation::ApplyTargetLimits(Timestamp at_time) {
  if (current_target_.IsZero())
    return;
  UpdateTargetBitrate(current_target_, at_time);
}

}  // namespace webrtc
