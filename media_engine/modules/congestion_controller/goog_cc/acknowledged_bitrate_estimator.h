// The rate at which the receiver acknowledged our packets, from transport feedback.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_

#include <memory>
#include <optional>
#include <vector>

#include "api/transport/network_types.h"
#include "modules/congestion_controller/goog_cc/bitrate_estimator.h"

namespace webrtc {

class AcknowledgedBitrateEstimator {
 public:
  AcknowledgedBitrateEstimator();
  // Takes ownership of the estimator, which must not be null, since the rate methods dereference
  // it.
  explicit AcknowledgedBitrateEstimator(std::unique_ptr<BitrateEstimator> bitrate_estimator);
  ~AcknowledgedBitrateEstimator();

  // Packets in receive order.
  void IncomingPacketFeedbackVector(const std::vector<PacketResult>& packet_feedback_vector);
  // None until the estimator has completed its first window.
  std::optional<DataRate> bitrate() const;
  // Rate over the window still being filled; none while no time has passed in it.
  std::optional<DataRate> PeekRate() const;
  // Applies to packets fed in after the call, whenever they were sent.
  void SetAlr(bool in_alr) { in_alr_ = in_alr; }
  void SetAlrEndedTime(Timestamp alr_ended_time) { alr_ended_time_ = alr_ended_time; }

 private:
  // Kept until feedback brings a received packet sent after it; a newer end time replaces it.
  std::optional<Timestamp> alr_ended_time_;
  bool in_alr_ = false;
  std::unique_ptr<BitrateEstimator> bitrate_estimator_;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
