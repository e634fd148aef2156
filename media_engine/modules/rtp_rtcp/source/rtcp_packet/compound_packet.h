// Several RTCP packets built back to back into one datagram (RFC 3550 section 6.1).

#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMPOUND_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMPOUND_PACKET_H_

#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {

// Holds RTCP packets and acts as one packet itself, so that the building code of the base class
// works on the whole group. Append takes ownership, and the order of the calls is the order on the
// wire. It can't be copied, as it owns its parts through unique_ptr.
class CompoundPacket : public RtcpPacket {
 public:
  CompoundPacket();
  CompoundPacket(const CompoundPacket&) = delete;
  CompoundPacket& operator=(const CompoundPacket&) = delete;
  ~CompoundPacket() override;

  void Append(std::unique_ptr<RtcpPacket> packet);
  bool empty() const { return appended_packets_.empty(); }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

 private:
  std::vector<std::unique_ptr<RtcpPacket>> appended_packets_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMPOUND_PACKET_H_
