/*
 * Checks the RTP/RTCP split at its boundary values, then reads header fields from hand-built
 * packets, both through the free functions and through RtpHeaderParser.
 */
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {
namespace {

// The rows sit on both sides of the reserved range: 0xBF masks to 63 and 0xC0 to 64, while 0xDF
// masks to 95 and 0x60 is 96.
TEST(RtpUtilityTest, TellsRtpFromRtcp) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool rtp;
    bool rtcp;
  };
  const std::vector<uint8_t> rest(10, 0);
  // Two chosen bytes plus ten zeros make 12, exactly the smallest RTP packet, so the size check
  // cannot decide these rows.
  auto packet = [&](uint8_t b0, uint8_t b1) {
    std::vector<uint8_t> p = {b0, b1};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  };
  const Case kCases[] = {
      {packet(0x80, 0x60), true, false},   // PT 96.
      {packet(0x80, 0xE0), true, false},   // PT 96 with marker.
      {packet(0x80, 0xC8), false, true},   // SR.
      {packet(0x81, 0xCD), false, true},   // RTPFB.
      {packet(0x80, 0xDF), false, true},   // 223, last RTCP type.
      {packet(0x80, 0xBF), true, false},   // PT 63 with marker.
      {packet(0x80, 0xC0), false, true},   // 192, first RTCP type.
      {packet(0x40, 0x60), false, false},  // Version 1.
      {{0x80, 0xC8, 0x00}, false, false},  // Too short for either.
      {{0x80, 0xC8, 0x00, 0x01}, false, true},
  };
  for (const Case& c : kCases) {
    // The first two bytes are printed in decimal to identify the failing row.
    EXPECT_EQ(IsRtpPacket(c.bytes), c.rtp) << int(c.bytes[0]) << " " << int(c.bytes[1]);
    EXPECT_EQ(IsRtcpPacket(c.bytes), c.rtcp) << int(c.bytes[0]) << " " << int(c.bytes[1]);
  }
}

TEST(RtpUtilityTest, ReadsHeaderFields) {
  // 0x90 is version 2 with the extension bit. 0xBEDE starts one-byte extensions with one 32-bit
  // word of data; 0x31 means id 3 with 2 bytes, here 7, and a padding byte follows. The header is
  // 12 + 4 + 4 = 20 bytes.
  const uint8_t kPacket[] = {0x90, 0x60, 0x01, 0x02, 0, 0, 0, 9, 0xAA, 0xBB, 0xCC, 0xDD,
                             0xBE, 0xDE, 0x00, 0x01, 0x31, 0x00, 0x07, 0x00};
  EXPECT_EQ(ParseRtpSsrc(kPacket), 0xAABBCCDDu);
  EXPECT_EQ(ParseRtpSequenceNumber(kPacket), 0x0102);
  // One byte short of the fixed header, so 0 is returned although the SSRC begins inside the view.
  EXPECT_EQ(ParseRtpSsrc(rtc::ArrayView<const uint8_t>(kPacket, 11)), 0u);
  const uint8_t kRtcp[] = {0x80, 0xC9, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(ParseRtcpSenderSsrc(kRtcp), 0x11223344u);

  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(3);
  RTPHeader header;
  RtpUtility::RtpHeaderParser parser(kPacket, sizeof(kPacket));
  EXPECT_FALSE(parser.RTCP());
  ASSERT_TRUE(parser.Parse(&header, &map));
  EXPECT_EQ(header.sequenceNumber, 0x0102);
  EXPECT_EQ(header.timestamp, 9u);
  EXPECT_EQ(header.headerLength, 20u);
  EXPECT_TRUE(header.extension.hasTransportSequenceNumber);
  EXPECT_EQ(header.extension.transportSequenceNumber, 7);

  // The cut at 17 bytes leaves the fixed header whole but ends inside the extension data, so Parse
  // must fail.
  RtpUtility::RtpHeaderParser truncated(kPacket, 17);
  EXPECT_FALSE(truncated.Parse(&header, &map));
  RtpUtility::RtpHeaderParser rtcp(kRtcp, sizeof(kRtcp));
  EXPECT_TRUE(rtcp.RTCP());
  ASSERT_TRUE(rtcp.ParseRtcp(&header));
  EXPECT_EQ(header.payloadType, 0xC9);
  EXPECT_EQ(header.ssrc, 0x11223344u);
}

}  // namespace
}  // namespace webrtc
