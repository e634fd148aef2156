/*
 * Joins one sender and one receiver and tells the owner, through a callback, when the
 * application's changes need a new negotiation. A direction change or Stop() is checked first,
 * then stored, and only then reported, so the callback sees the new state. Stopping is final:
 * nothing here clears the flag, and both ends are stopped along with it. First-frame milestones
 * are logged and passed on, those of received media to the receiver and those of sent media to the
 * sender.
 */
#include "pc/rtp_transceiver.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

// The constructor and destructor are protected, so the object is made through RefCountedObject,
// which derives from this class and adds the reference count.
rtc::scoped_refptr<RtpTransceiver> RtpTransceiver::Create(cricket::MediaType media_type,
                                                          rtc::scoped_refptr<RtpSender> sender,
                                                          rtc::scoped_refptr<RtpReceiver> receiver,
                                                          RtpTransceiverDirection direction,
                                                          std::function<void()> on_negotiation_needed) {
  return new rtc::RefCountedObject<RtpTransceiver>(media_type, sender, receiver, direction,
                                                   std::move(on_negotiation_needed));
}

// The mid, m-line index and current direction start empty; their setters fill them in later.
RtpTransceiver::RtpTransceiver(cricket::MediaType media_type, rtc::scoped_refptr<RtpSender> sender,
                               rtc::scoped_refptr<RtpReceiver> receiver, RtpTransceiverDirection direction,
                               std::function<void()> on_negotiation_needed)
    : media_type_(media_type),
      sender_(sender),
      receiver_(receiver),
      on_negotiation_needed_(std::move(on_negotiation_needed)),
      direction_(direction) {}

RtpTransceiver::~RtpTransceiver() = default;

// The stopped check comes first, so a stopped transceiver gives INVALID_STATE even for kStopped or
// for the direction it already has. Only the wanted direction changes here; the negotiated one
// waits for set_current_direction().
RTCError RtpTransceiver::SetDirectionWithError(RtpTransceiverDirection new_direction) {
  if (stopped_) return RTCError(RTCErrorType::INVALID_STATE, "The transceiver is stopped");
  if (new_direction == RtpTransceiverDirection::kStopped)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Stop() stops a transceiver, not its direction");
  // Setting the same direction succeeds without a callback, so repeated calls don't ask for
  // needless negotiations.
  if (new_direction == direction_) return RTCError::OK();
  direction_ = new_direction;
  if (on_negotiation_needed_) on_negotiation_needed_();
  return RTCError::OK();
}

// Returns early when already stopped, also by StopInternal(), so negotiation is asked for at most
// once per stop.
void RtpTransceiver::Stop() {
  if (stopped_) return;
  StopInternal();
  if (on_negotiation_needed_) on_negotiation_needed_();
}

void RtpTransceiver::StopInternal() {
  if (stopped_) return;
  // Set before the ends are stopped, so a call that comes back in during their Stop() returns at
  // once.
  stopped_ = true;
  sender_->Stop();
  receiver_->Stop();
  // Nothing is negotiated any longer. The wanted direction keeps its last value, so callers must
  // look at stopped() as well.
  current_direction_.reset();
}

}  // namespace webrtc

namespace webrtc {

// As in the other milestone methods, the caller's source pointer is ignored and this transceiver
// is passed on as the source.
void RtpTransceiver::OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstPacketReceived ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  if (receiver_) receiver_->OnVideoFirstKeyPacketReceived(this, ssrc, abs_tm);
}

void RtpTransceiver::OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstKeyFrameComplete ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  if (receiver_) receiver_->OnVideoFirstKeyFrameComplete(this, ssrc, abs_tm);
}

void RtpTransceiver::OnVideoFirstFrameDecoded(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstFrameDecoded  abs_tm=" << abs_tm;
  if (receiver_) receiver_->OnVideoFirstFrameDecoded(this, abs_tm);
}

void RtpTransceiver::OnAudioFirstPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived media_type:"
                   << cricket::MediaTypeToString(media_type_) << ", ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  if (receiver_) receiver_->OnAudioFirstPacketReceived(this, ssrc, abs_tm);
}

// Capture and encoding are reported with a time only; the packet and frame sent milestones below
// also name the ssrc.
void RtpTransceiver::OnVideoFirstFrameCapture(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameCapture  abs_tm=" << abs_tm;
  if (sender_) sender_->OnVideoFirstFrameCapture(this, abs_tm);
}

void RtpTransceiver::OnVideoFirstFrameEncoded(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameEncoded  abs_tm=" << abs_tm;
  if (sender_) sender_->OnVideoFirstFrameEncoded(this, abs_tm);
}

void RtpTransceiver::OnVideoFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstPacketSent  ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  if (sender_) sender_->OnVideoFirstPacketSent(this, ssrc, abs_tm);
}

void RtpTransceiver::OnVideoFirstFrameSent(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameSent  ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  if (sender_) sender_->OnVideoFirstFrameSent(this, ssrc, abs_tm);
}

void RtpTransceiver::OnAudioFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent  ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  if (sender_) sender_->OnAudioFirstPacketSent(this, ssrc, abs_tm);
}

}  // namespace webrtc
