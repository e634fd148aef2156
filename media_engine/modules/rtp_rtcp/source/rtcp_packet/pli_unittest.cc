/*
 * Checks that a PLI serialises to a fixed 12-byte packet, that those bytes parse back to the same
 * SSRCs, and that a truncated packet is refused.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace {

using ::testing::ElementsAreArray;

TEST(RtcpPliTest, GoldenBytesBothWays) {
  Pli pli;
  pli.SetSenderSsrc(0x12345678);
  pli.SetMediaSsrc(0x23456789);
  const std::vector<uint8_t> expected = {0x81, 0xCE, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x23, 0x45, 0x67, 0x89};
  EXPECT_THAT(BuildBytes(pli), ElementsAreArray(expected));
  Pli parsed;
  ASSERT_TRUE(ParseSinglePacket(expected, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  EXPECT_EQ(parsed.media_ssrc(), 0x23456789u);
  // A length of 1 word leaves a 4-byte payload, which has room for the sender SSRC only.
  EXPECT_FALSE(ParseSinglePacket({0x81, 0xCE, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}, &parsed));
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
