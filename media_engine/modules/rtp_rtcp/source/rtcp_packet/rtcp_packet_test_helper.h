// Shared helpers of the RTCP packet tests.

#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_TEST_HELPER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_TEST_HELPER_H_

#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"

namespace webrtc {
namespace rtcp {

inline std::vector<uint8_t> BuildBytes(const RtcpPacket& packet) {
  rtc::Buffer buffer = packet.Build();
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Parses `bytes` as a single packet of type T; false when the header or the packet does not parse, or the
// header does not cover all of `bytes`.
template <typename T>
bool ParseSinglePacket(const std::vector<uint8_t>& bytes, T* packet) {
  CommonHeader header;
  if (!header.Parse(bytes.data(), bytes.size()))
    return false;
  if (header.packet_size() != bytes.size())
    return false;
  return packet->Parse(header);
}

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_TEST_HELPER_H_
