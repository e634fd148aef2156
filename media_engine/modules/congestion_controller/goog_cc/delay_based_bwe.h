// The delay-based estimate: feeds each feedback's packets through the inter-arrival grouping and the
// trendline detector, and moves the AIMD rate with the detector's verdict and the acknowledged rate.
// Probe results set the estimate directly.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_H_

#include <memory>
#include <optional>

#include "api/network_state_predictor.h"
#include "api/transport/network_types.h"
#include "modules/congestion_controller/goog_cc/inter_arrival_delta.h"
#include "modules/congestion_controller/goog_cc/trendline_estimator.h"
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"

namespace webrtc {

class DelayBasedBwe {
 public:
  struct Result {
    bool updated = false;
    bool probe = false;
    DataRate target_bitrate = DataRate::Zero();
    // The detector left underuse: the queue built by an overuse has drained.
    bool recovered_from_overuse = false;
    // Backed off while application limited (the drop may be a short queue spike).
    bool backoff_in_alr = false;
  };

  DelayBasedBwe();
  ~DelayBasedBwe();

  Result IncomingPacketFeedbackVector(const TransportPacketsFeedback& msg, std::optional<DataRate> acked_bitrate,
                                      std::optional<DataRate> probe_bitrate, bool in_alr);
  void OnRttUpdate(TimeDelta avg_rtt);
  void SetStartBitrate(DataRate start_bitrate);
  void SetMinBitrate(DataRate min_bitrate);
  TimeDelta GetExpectedBwePeriod() const;
  DataRate last_estimate() const { return prev_bitrate_; }
  BandwidthUsage last_state() const { return prev_state_; }
  // Whether a valid estimate exists.
  bool ValidEstimate() const { return rate_control_.ValidEstimate(); }

 private:
  void IncomingPacketFeedback(const PacketResult& packet_feedback, Timestamp at_time);
  Result MaybeUpdateEstimate(std::optional<DataRate> acked_bitrate, std::optional<DataRate> probe_bitrate,
                             bool recovered_from_overuse, bool in_alr, Timestamp at_time);
  bool UpdateEstimate(Timestamp at_time, std::optional<DataRate> acked_bitrate, DataRate* target_rate);

  std::unique_ptr<InterArrivalDelta> video_inter_arrival_delta_;
  std::unique_ptr<TrendlineEstimator> video_delay_detector_;
  Timestamp last_seen_packet_ = Timestamp::MinusInfinity();
  AimdRateControl rate_control_;
  DataRate prev_bitrate_ = DataRate::Zero();
  BandwidthUsage prev_state_ = BandwidthUsage::kBwNormal;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_H_
