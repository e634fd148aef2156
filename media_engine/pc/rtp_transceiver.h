// webrtc::RtpTransceiver: one m-line of a unified-plan session. It holds the sender and receiver, the mid
// and m-line index the negotiation gave it, the wanted and the negotiated direction, and whether it stopped.
#ifndef PC_RTP_TRANSCEIVER_H_
#define PC_RTP_TRANSCEIVER_H_

#include <functional>
#include <optional>
#include <string>

#include "api/rtp_transceiver_interface.h"
#include "media/base/first_frame_callback.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"

namespace webrtc {

// Every member is used on the signaling thread only; the peer connection marshals the public calls there.
class RtpTransceiver : public RtpTransceiverInterface,
                       public cricket::VideoFirstFrameReceivedCallback,
                       public cricket::AudioFirstFrameReceivedCallback,
                       public cricket::VideoFirstFrameSentCallback,
                       public cricket::AudioFirstFrameSentCallback {
 public:
  // `on_negotiation_needed` runs when the application changes the direction or stops the transceiver.
  static rtc::scoped_refptr<RtpTransceiver> Create(cricket::MediaType media_type,
                                                   rtc::scoped_refptr<RtpSender> sender,
                                                   rtc::scoped_refptr<RtpReceiver> receiver,
                                                   RtpTransceiverDirection direction,
                                                   std::function<void()> on_negotiation_needed);

  cricket::MediaType media_type() const override { return media_type_; }
  std::optional<std::string> mid() const override { return mid_; }
  rtc::scoped_refptr<RtpSenderInterface> sender() const override { return sender_; }
  rtc::scoped_refptr<RtpReceiverInterface> receiver() const override { return receiver_; }
  bool stopped() const override { return stopped_; }
  RtpTransceiverDirection direction() const override { return direction_; }
  RTCError SetDirectionWithError(RtpTransceiverDirection new_direction) override;
  std::optional<RtpTransceiverDirection> current_direction() const override { return current_direction_; }
  void Stop() override;

  RtpSender* internal_sender() const { return sender_.get(); }
  RtpReceiver* internal_receiver() const { return receiver_.get(); }

  void set_mid(const std::optional<std::string>& mid) { mid_ = mid; }
  std::optional<size_t> mline_index() const { return mline_index_; }
  void set_mline_index(std::optional<size_t> index) { mline_index_ = index; }
  void set_current_direction(RtpTransceiverDirection direction) { current_direction_ = direction; }
  // Made by AddTrack (may be reused by a later AddTrack of the same kind) rather than AddTransceiver.
  bool created_by_addtrack() const { return created_by_addtrack_; }
  void set_created_by_addtrack(bool v) { created_by_addtrack_ = v; }
  bool has_ever_been_used_to_send() const { return has_ever_been_used_to_send_; }
  void set_has_ever_been_used_to_send() { has_ever_been_used_to_send_ = true; }
  // The received media's first-frame milestones from the channel (signaling thread): logged and handed to
  // the receiver.
  void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  // The sent media's milestones from the channel (signaling thread): logged and handed to the sender.
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override;
  void OnVideoFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  // Stops without asking for negotiation: a rejected m-line or a closed connection.
  void StopInternal();
  // Whether the last OnTrack-worthy direction has been reported (a=sendrecv/sendonly from the remote).
  bool fired_receive() const { return fired_receive_; }
  void set_fired_receive(bool v) { fired_receive_ = v; }

 protected:
  RtpTransceiver(cricket::MediaType media_type, rtc::scoped_refptr<RtpSender> sender,
                 rtc::scoped_refptr<RtpReceiver> receiver, RtpTransceiverDirection direction,
                 std::function<void()> on_negotiation_needed);
  ~RtpTransceiver() override;

 private:
  const cricket::MediaType media_type_;
  const rtc::scoped_refptr<RtpSender> sender_;
  const rtc::scoped_refptr<RtpReceiver> receiver_;
  std::function<void()> on_negotiation_needed_;
  std::optional<std::string> mid_;
  std::optional<size_t> mline_index_;
  RtpTransceiverDirection direction_;
  std::optional<RtpTransceiverDirection> current_direction_;
  bool stopped_ = false;
  bool created_by_addtrack_ = false;
  bool has_ever_been_used_to_send_ = false;
  bool fired_receive_ = false;
};

}  // namespace webrtc

#endif  // PC_RTP_TRANSCEIVER_H_
