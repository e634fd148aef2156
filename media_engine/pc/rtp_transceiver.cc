#include "pc/rtp_transceiver.h"

#include <utility>

#include "rtc_base/ref_counted_object.h"

namespace webrtc {

rtc::scoped_refptr<RtpTransceiver> RtpTransceiver::Create(cricket::MediaType media_type,
                                                          rtc::scoped_refptr<RtpSender> sender,
                                                          rtc::scoped_refptr<RtpReceiver> receiver,
                                                          RtpTransceiverDirection direction,
                                                          std::function<void()> on_negotiation_needed) {
  return new rtc::RefCountedObject<RtpTransceiver>(media_type, sender, receiver, direction,
                                                   std::move(on_negotiation_needed));
}

RtpTransceiver::RtpTransceiver(cricket::MediaType media_type, rtc::scoped_refptr<RtpSender> sender,
                               rtc::scoped_refptr<RtpReceiver> receiver, RtpTransceiverDirection direction,
                               std::function<void()> on_negotiation_needed)
    : media_type_(media_type),
      sender_(sender),
      receiver_(receiver),
      on_negotiation_needed_(std::move(on_negotiation_needed)),
      direction_(direction) {}

RtpTransceiver::~RtpTransceiver() = default;

RTCError RtpTransceiver::SetDirectionWithError(RtpTransceiverDirection new_direction) {
  if (stopped_) return RTCError(RTCErrorType::INVALID_STATE, "The transceiver is stopped");
  if (new_direction == RtpTransceiverDirection::kStopped)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Stop() stops a transceiver, not its direction");
  if (new_direction == direction_) return RTCError::OK();
  direction_ = new_direction;
  if (on_negotiation_needed_) on_negotiation_needed_();
  return RTCError::OK();
}

void RtpTransceiver::Stop() {
  if (stopped_) return;
  StopInternal();
  if (on_negotiation_needed_) on_negotiation_needed_();
}

void RtpTransceiver::StopInternal() {
  if (stopped_) return;
  stopped_ = true;
  sender_->Stop();
  receiver_->Stop();
  current_direction_.reset();
}

}  // namespace webrtc
