// Goodbye, packet type 203 (RFC 3550 section 6.6).

#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_BYE_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_BYE_H_

#include <string>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

class Bye : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 203;

  Bye();
  ~Bye() override;

  // False for an empty source list or one, or a reason, running past the payload.
  bool Parse(const CommonHeader& packet);

  // The sources that leave besides the sender; false (unchanged) beyond 30.
  bool SetCsrcs(std::vector<uint32_t> csrcs);
  // Cut to 255 bytes.
  void SetReason(std::string reason);

  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  const std::string& reason() const { return reason_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

 private:
  static constexpr size_t kMaxNumberOfCsrcs = 0x1f - 1;  // The sender's SSRC takes one slot.

  std::vector<uint32_t> csrcs_;
  std::string reason_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_BYE_H_
