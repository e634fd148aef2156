// GoogCC: the send-side network controller. A delay-based estimate (trendline over one-way delay
// variation) and a loss-based estimate (send-side bandwidth estimation) are combined into the target rate;
// probes measure the path at start, after drops and while application limited; the pacer gets the target
// times the pacing factor.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_H_

#include <cstdint>
#include <memory>
#include <deque>
#include <optional>
#include <vector>

#include "api/transport/network_control.h"
#include "api/transport/network_types.h"

namespace webrtc {

class AcknowledgedBitrateEstimator;
class AlrDetector;
class DelayBasedBwe;
class LossBasedBwe;
class ProbeBitrateEstimator;
class ProbeController;
class SendSideBandwidthEstimation;

// One probe above the target when the recent loss, round trips and targets suggest headroom: on a
// fluctuating cellular link whose loss has just risen, or on a link with very low loss and short round trips.
class PositiveProbeCheck {
 public:
  struct Trigger {
    int32_t probe_bps = 0;
    bool scenario = false;
    int32_t interval_ms = 0;
  };
  // rtt in ms, loss 0..1, target and max in bps (max 0: none configured).
  std::optional<Trigger> Check(int32_t rtt_ms, float loss, int32_t target_bps, int32_t adapter_type,
                               int64_t max_bps, int64_t now_ms);
  float smoothed_loss() const { return smoothed_loss_; }

 private:
  std::deque<int32_t> rtt_history_;
  std::deque<int32_t> target_history_;
  int32_t target_mean_ = 0;
  float target_variance_ = 0;
  float smoothed_loss_ = 0;
  float latest_loss_ = 0;
  int32_t latest_rtt_ms_ = 0;
  int64_t last_probe_time_ms_ = 0;
};

class GoogCcNetworkController : public NetworkControllerInterface {
 public:
  explicit GoogCcNetworkController(NetworkControllerConfig config);
  ~GoogCcNetworkController() override;

  NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) override;
  NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) override;
  NetworkControlUpdate OnAdapterType(rtc::AdapterType type) override;
  NetworkControlUpdate OnProcessInterval(ProcessInterval msg) override;
  NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) override;
  NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override;
  NetworkControlUpdate OnSentPacket(SentPacket msg) override;
  NetworkControlUpdate OnReceivedPacket(ReceivedPacket msg) override;
  NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) override;
  NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) override;
  NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override;
  NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) override;
  NetworkControlUpdate AddStreamProbe(StreamProbeRequest request) override;

  // The current decision, in full (for statistics and tests).
  NetworkControlUpdate GetNetworkState(Timestamp at_time) const;
  // Null unless loss_based_bwe_enable was on at construction.
  const LossBasedBwe* loss_based_bwe() const { return loss_based_bwe_.get(); }

 private:
  void ClampConstraints();
  void MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, Timestamp at_time);
  PacerConfig GetPacingRates(Timestamp at_time) const;
  // Applies new constraints to the estimators; returns the probes they call for.
  std::vector<ProbeClusterConfig> ResetConstraints(TargetRateConstraints new_constraints);
  void MaybePositiveProbe(const TransportPacketsFeedback& report, NetworkControlUpdate* update);
  // Returns whether the estimator's limit changed.
  bool UpdateLossBasedEstimate(const TransportPacketsFeedback& report, std::optional<DataRate> acknowledged_bitrate,
                               std::optional<DataRate> probe_bitrate);

  std::unique_ptr<ProbeController> probe_controller_;
  std::unique_ptr<SendSideBandwidthEstimation> bandwidth_estimation_;
  std::unique_ptr<AlrDetector> alr_detector_;
  std::unique_ptr<ProbeBitrateEstimator> probe_bitrate_estimator_;
  std::unique_ptr<DelayBasedBwe> delay_based_bwe_;
  std::unique_ptr<AcknowledgedBitrateEstimator> acknowledged_bitrate_estimator_;
  std::unique_ptr<LossBasedBwe> loss_based_bwe_;
  // The loss-based estimator's latest trend, carried on every target rate once it has one.
  std::optional<int32_t> loss_trend_state_;

  std::optional<NetworkControllerConfig> initial_config_;

  DataRate min_target_rate_;
  DataRate min_data_rate_;
  DataRate max_data_rate_;
  std::optional<DataRate> starting_rate_;

  bool first_packet_sent_ = false;

  Timestamp next_loss_update_ = Timestamp::MinusInfinity();
  int lost_packets_since_last_loss_update_ = 0;
  int expected_packets_since_last_loss_update_ = 0;

  std::optional<int64_t> last_feedback_rtt_ms_;
  std::deque<TimeDelta> feedback_max_rtts_;

  DataRate last_loss_based_target_rate_;
  DataRate last_pushback_target_rate_;
  DataRate last_stable_target_rate_;

  std::optional<uint8_t> last_estimated_fraction_loss_ = 0;
  TimeDelta last_estimated_round_trip_time_ = TimeDelta::PlusInfinity();
  Timestamp last_packet_received_time_ = Timestamp::MinusInfinity();

  double pacing_factor_;
  DataRate min_total_allocated_bitrate_;
  DataRate max_padding_rate_;
  DataRate max_total_allocated_bitrate_;

  bool previously_in_alr_ = false;
  std::optional<DataSize> current_data_window_;

  const int32_t positive_probe_;
  int32_t adapter_type_ = rtc::ADAPTER_TYPE_UNKNOWN;
  PositiveProbeCheck positive_probe_check_;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_H_
