/*
 * Ties demuxer registrations to object lifetime: creating a receiver adds its sink for one SSRC,
 * and destroying it removes that sink. Registrations and packets take the same lock, so the
 * demuxer handles one call at a time, and a sink runs while the lock is held.
 */
#include "call/rtp_stream_receiver_controller.h"

#include "rtc_base/logging.h"

namespace webrtc {

// Registers during construction and keeps the outcome for the destructor. The controller pointer
// is used again there, so the controller must outlive its registered receivers.
RtpStreamReceiverController::Receiver::Receiver(RtpStreamReceiverController* controller, uint32_t ssrc,
                                                RtpPacketSinkInterface* sink)
    : controller_(controller), sink_(sink), registered_(controller->AddSink(ssrc, sink)) {
  if (!registered_) {
    RTC_LOG(LS_ERROR) << "RtpStreamReceiverController: SSRC " << ssrc << " already has a receiver";
  }
}

RtpStreamReceiverController::Receiver::~Receiver() {
  // An inert registration must not take away the first sink's SSRC.
  if (registered_) controller_->RemoveSink(sink_);
}

RtpStreamReceiverController::RtpStreamReceiverController() = default;
RtpStreamReceiverController::~RtpStreamReceiverController() = default;

std::unique_ptr<RtpStreamReceiverInterface> RtpStreamReceiverController::CreateReceiver(
    uint32_t ssrc, RtpPacketSinkInterface* sink) {
  return std::make_unique<Receiver>(this, ssrc, sink);
}

bool RtpStreamReceiverController::OnRtpPacket(const RtpPacketReceived& packet) {
  MutexLock lock(&lock_);
  return demuxer_.OnRtpPacket(packet);
}

// Unlike OnRtpPacket, this does not tell the caller when no sink takes the packet.
void RtpStreamReceiverController::OnRecoveredPacket(const RtpPacketReceived& packet) {
  MutexLock lock(&lock_);
  demuxer_.OnRtpPacket(packet);
}

bool RtpStreamReceiverController::AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink) {
  MutexLock lock(&lock_);
  return demuxer_.AddSink(ssrc, sink);
}

bool RtpStreamReceiverController::RemoveSink(const RtpPacketSinkInterface* sink) {
  MutexLock lock(&lock_);
  return demuxer_.RemoveSink(sink);
}

}  // namespace webrtc
