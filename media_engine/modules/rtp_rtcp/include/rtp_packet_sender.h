// Where an RTP sender hands packets that should leave paced (the pacer implements it).
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_

#include <memory>
#include <vector>

namespace webrtc {

class RtpPacketToSend;

class RtpPacketSender {
 public:
  virtual ~RtpPacketSender() = default;
  // The packets go out later through RtpRtcp::TrySendPacket() of the module that made them.
  virtual void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_
