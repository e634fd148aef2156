// The send-side estimate, capped by the delay-based estimate, the receiver's REMB and, where GoogCC runs
// one, the loss-based estimator's target. From loss reports it grows 8% per second over the lowest rate of
// the last second below 2% loss; above 10% it falls by half the loss, at most once per 300 ms plus a round
// trip; in between it holds.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "api/transport/network_types.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace webrtc {

class SendSideBandwidthEstimation {
 public:
  SendSideBandwidthEstimation();
  ~SendSideBandwidthEstimation();

  void OnRouteChange();

  DataRate target_rate() const { return current_target_; }
  uint8_t fraction_loss() const { return last_fraction_loss_; }
  TimeDelta round_trip_time() const { return last_round_trip_time_; }
  DataRate delay_based_limit() const { return delay_based_limit_; }
  DataRate receiver_limit() const { return receiver_limit_; }
  DataRate loss_based_limit() const { return loss_based_limit_; }

  // Re-evaluates the loss-based target (called on each process interval and each loss report).
  void UpdateEstimate(Timestamp at_time);
  void OnSentPacket(const SentPacket& sent_packet);

  // REMB from the receiver.
  void UpdateReceiverEstimate(Timestamp at_time, DataRate bandwidth);
  void UpdateDelayBasedEstimate(Timestamp at_time, DataRate bitrate);
  // The loss-based estimator's target (zero: no limit).
  void UpdateLossBasedEstimate(Timestamp at_time, DataRate limit);
  // Loss over `number_of_packets` expected packets.
  void UpdatePacketsLost(int64_t packets_lost, int64_t number_of_packets, Timestamp at_time);
  void UpdateRtt(TimeDelta rtt, Timestamp at_time);

  void SetBitrates(std::optional<DataRate> send_bitrate, DataRate min_bitrate, DataRate max_bitrate,
                   Timestamp at_time);
  // Sets the target directly (a probe result); the increase history restarts from it.
  void SetSendBitrate(DataRate bitrate, Timestamp at_time);
  void SetMinMaxBitrate(DataRate min_bitrate, DataRate max_bitrate);
  int GetMinBitrate() const { return static_cast<int>(min_bitrate_configured_.bps()); }
  void SetAcknowledgedRate(std::optional<DataRate> acknowledged_rate, Timestamp at_time);

 private:
  bool IsInStartPhase(Timestamp at_time) const;
  void UpdateMinHistory(Timestamp at_time);
  DataRate GetUpperLimit() const;
  void UpdateTargetBitrate(DataRate new_bitrate, Timestamp at_time);
  void ApplyTargetLimits(Timestamp at_time);

  std::deque<std::pair<Timestamp, DataRate>> min_bitrate_history_;

  int lost_packets_since_last_loss_update_ = 0;
  int expected_packets_since_last_loss_update_ = 0;

  std::optional<DataRate> acknowledged_rate_;
  DataRate current_target_ = DataRate::Zero();
  DataRate last_logged_target_ = DataRate::Zero();
  DataRate min_bitrate_configured_;
  DataRate max_bitrate_configured_;
  Timestamp last_low_bitrate_log_ = Timestamp::MinusInfinity();

  bool has_decreased_since_last_fraction_loss_ = false;
  Timestamp last_loss_feedback_ = Timestamp::MinusInfinity();
  Timestamp last_loss_packet_report_ = Timestamp::MinusInfinity();
  uint8_t last_fraction_loss_ = 0;
  uint8_t last_logged_fraction_loss_ = 0;
  TimeDelta last_round_trip_time_ = TimeDelta::Zero();

  DataRate receiver_limit_ = DataRate::PlusInfinity();
  DataRate delay_based_limit_ = DataRate::PlusInfinity();
  DataRate loss_based_limit_ = DataRate::PlusInfinity();
  Timestamp time_last_decrease_ = Timestamp::MinusInfinity();
  Timestamp first_report_time_ = Timestamp::MinusInfinity();
  int initially_lost_packets_ = 0;
  Timestamp last_rtc_event_log_ = Timestamp::MinusInfinity();
  float low_loss_threshold_ = 0.02f;
  float high_loss_threshold_ = 0.1f;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
