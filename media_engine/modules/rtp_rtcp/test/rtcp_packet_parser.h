// Test helper: splits captured RTCP datagrams into their blocks and parses the ones a test looks at.
#ifndef MODULES_RTP_RTCP_TEST_RTCP_PACKET_PARSER_H_
#define MODULES_RTP_RTCP_TEST_RTCP_PACKET_PARSER_H_

#include <stdint.h>

#include <optional>
#include <utility>
#include <vector>

#include "api/call/transport.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"

namespace webrtc {
namespace test {

// (packet type, format or count) of each block of one datagram, in order; empty when it does not parse.
inline std::vector<std::pair<uint8_t, uint8_t>> RtcpBlockTypes(const std::vector<uint8_t>& datagram) {
  std::vector<std::pair<uint8_t, uint8_t>> types;
  rtcp::CommonHeader header;
  const uint8_t* end = datagram.data() + datagram.size();
  for (const uint8_t* p = datagram.data(); p < end; p = header.NextPacket()) {
    if (!header.Parse(p, end - p)) return {};
    types.emplace_back(header.type(), header.fmt());
  }
  return types;
}

// The first block of type `type` (and format `fmt`, when given) parsed as `Packet`.
template <typename Packet>
std::optional<Packet> FindRtcpBlock(const std::vector<uint8_t>& datagram, uint8_t type,
                                    std::optional<uint8_t> fmt = std::nullopt) {
  rtcp::CommonHeader header;
  const uint8_t* end = datagram.data() + datagram.size();
  for (const uint8_t* p = datagram.data(); p < end; p = header.NextPacket()) {
    if (!header.Parse(p, end - p)) return std::nullopt;
    if (header.type() == type && (!fmt || header.fmt() == *fmt)) {
      Packet packet;
      if (packet.Parse(header)) return packet;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A transport that keeps what it is given.
class CapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    rtp.emplace_back(packet, packet + length);
    rtp_options.push_back(options);
    return !fail_rtp;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    rtcp.emplace_back(packet, packet + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<PacketOptions> rtp_options;
  std::vector<std::vector<uint8_t>> rtcp;
  bool fail_rtp = false;
};

}  // namespace test
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_TEST_RTCP_PACKET_PARSER_H_
