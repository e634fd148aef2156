// Receives demultiplexed RTP packets.
#ifndef CALL_RTP_PACKET_SINK_INTERFACE_H_
#define CALL_RTP_PACKET_SINK_INTERFACE_H_

namespace webrtc {

class RtpPacketReceived;

class RtpPacketSinkInterface {
 public:
  virtual ~RtpPacketSinkInterface() = default;
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;
};

}  // namespace webrtc

#endif  // CALL_RTP_PACKET_SINK_INTERFACE_H_
