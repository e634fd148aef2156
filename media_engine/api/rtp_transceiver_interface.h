// A transceiver: one m-line of a unified-plan session, pairing a sender and a receiver under one mid.
#ifndef API_RTP_TRANSCEIVER_INTERFACE_H_
#define API_RTP_TRANSCEIVER_INTERFACE_H_

#include <optional>
#include <string>
#include <vector>

#include "api/media_types.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_direction.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

struct RtpTransceiverInit {
  RtpTransceiverInit() = default;
  RtpTransceiverInit(const RtpTransceiverInit&) = default;
  RtpTransceiverInit& operator=(const RtpTransceiverInit&) = default;
  ~RtpTransceiverInit() = default;

  RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
  // Streams of the sender's a=msid lines.
  std::vector<std::string> stream_ids;
  // Several encodings make a simulcast sender (a=rid / a=simulcast); empty means one encoding.
  std::vector<RtpEncodingParameters> send_encodings;
};

class RtpTransceiverInterface : public rtc::RefCountInterface {
 public:
  virtual cricket::MediaType media_type() const = 0;
  // Set once the transceiver is associated with an m-line by a local or remote description.
  virtual std::optional<std::string> mid() const = 0;
  virtual rtc::scoped_refptr<RtpSenderInterface> sender() const = 0;
  virtual rtc::scoped_refptr<RtpReceiverInterface> receiver() const = 0;
  // Stopped transceivers send and receive nothing; their m-line may be reused by a later offer.
  virtual bool stopped() const = 0;
  virtual RtpTransceiverDirection direction() const = 0;
  // INVALID_STATE when stopped; a change marks negotiation as needed.
  virtual RTCError SetDirectionWithError(RtpTransceiverDirection new_direction) = 0;
  virtual void SetDirection(RtpTransceiverDirection new_direction) { SetDirectionWithError(new_direction); }
  // The direction the last answer set; none before one was applied.
  virtual std::optional<RtpTransceiverDirection> current_direction() const = 0;
  // Stops at once: the m-line is rejected in the next offer or answer.
  virtual void Stop() = 0;

 protected:
  ~RtpTransceiverInterface() override = default;
};

}  // namespace webrtc

#endif  // API_RTP_TRANSCEIVER_INTERFACE_H_
