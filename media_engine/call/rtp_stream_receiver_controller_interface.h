// Hands out per-SSRC registrations with the call's RTP demultiplexer; a registration lasts as long as the
// returned object.
#ifndef CALL_RTP_STREAM_RECEIVER_CONTROLLER_INTERFACE_H_
#define CALL_RTP_STREAM_RECEIVER_CONTROLLER_INTERFACE_H_

#include <cstdint>
#include <memory>

#include "call/rtp_packet_sink_interface.h"

namespace webrtc {

class RtpStreamReceiverInterface {
 public:
  virtual ~RtpStreamReceiverInterface() = default;
};

class RtpStreamReceiverControllerInterface {
 public:
  virtual ~RtpStreamReceiverControllerInterface() = default;
  // Never null; when `ssrc` is already taken the registration is inert (logged) and packets keep going to
  // the first sink.
  virtual std::unique_ptr<RtpStreamReceiverInterface> CreateReceiver(uint32_t ssrc,
                                                                     RtpPacketSinkInterface* sink) = 0;
};

}  // namespace webrtc

#endif  // CALL_RTP_STREAM_RECEIVER_CONTROLLER_INTERFACE_H_
