/*
 * Turns transport feedback into an acknowledged rate by passing the time and size of received
 * packets to a BitrateEstimator, which does the windowing and filtering. The ALR flag and end time
 * set by the owner steer how strongly that estimator reacts to the samples.
 */
#include "modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.h"

namespace webrtc {

AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator()
    : AcknowledgedBitrateEstimator(std::make_unique<BitrateEstimator>()) {}

AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(std::unique_ptr<BitrateEstimator> bitrate_estimator)
    : bitrate_estimator_(std::move(bitrate_estimator)) {}

AcknowledgedBitrateEstimator::~AcknowledgedBitrateEstimator() = default;

void AcknowledgedBitrateEstimator::IncomingPacketFeedbackVector(
    const std::vector<PacketResult>& packet_feedback_vector) {
  for (const PacketResult& packet : packet_feedback_vector) {
    // A lost packet has no arrival time to place in a window, so it adds no bytes.
    if (!packet.IsReceived())
      continue;
    // The end time is used once: the first received packet sent after it raises the estimator's
    // uncertainty before its own sample is merged, then clears the time.
    if (alr_ended_time_ && packet.sent_packet.send_time > *alr_ended_time_) {
      bitrate_estimator_->ExpectFastRateChange();
      alr_ended_time_.reset();
    }
    // Count the packet's own size and the unacknowledged data sent before it: it arrived with it.
    DataSize acknowledged_estimate = packet.sent_packet.size;
    acknowledged_estimate += packet.sent_packet.prior_unacked_data;
    bitrate_estimator_->Update(packet.receive_time, acknowledged_estimate, in_alr_);
  }
}

std::optional<DataRate> AcknowledgedBitrateEstimator::bitrate() const { return bitrate_estimator_->bitrate(); }

std::optional<DataRate> AcknowledgedBitrateEstimator::PeekRate() const { return bitrate_estimator_->PeekRate(); }

}  // namespace webrtc
