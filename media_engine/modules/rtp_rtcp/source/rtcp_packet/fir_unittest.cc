/*
 * Checks the FIR codec in both directions against one fixed byte image: two requests are
 * serialised and compared, then the same bytes are parsed into a fresh object. A second test feeds
 * in packets without a complete request entry and expects parsing to fail.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace {

using ::testing::ElementsAreArray;

TEST(RtcpFirTest, GoldenBytesBothWays) {
  Fir fir;
  fir.SetSenderSsrc(0x12345678);
  fir.AddRequestTo(0x23456789, 5);
  fir.AddRequestTo(0x34567890, 255);
  // clang-format off
  const std::vector<uint8_t> expected = {
      0x84, 0xCE, 0x00, 0x06,
      0x12, 0x34, 0x56, 0x78,
      0x00, 0x00, 0x00, 0x00,  // Media SSRC is not used by FIR.
      0x23, 0x45, 0x67, 0x89, 0x05, 0x00, 0x00, 0x00,
      0x34, 0x56, 0x78, 0x90, 0xFF, 0x00, 0x00, 0x00};
  // clang-format on
  EXPECT_THAT(BuildBytes(fir), ElementsAreArray(expected));
  Fir parsed;
  ASSERT_TRUE(ParseSinglePacket(expected, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  ASSERT_EQ(parsed.requests().size(), 2u);
  EXPECT_EQ(parsed.requests()[0].ssrc, 0x23456789u);
  EXPECT_EQ(parsed.requests()[0].seq_nr, 5);
  EXPECT_EQ(parsed.requests()[1].seq_nr, 255);
}

// An entry takes 8 bytes after the 8 bytes of SSRCs. The first packet has none; the second
// declares 3 words, or 12 payload bytes, which leaves only 4 of the 8.
TEST(RtcpFirTest, RejectsMissingOrPartialEntries) {
  Fir parsed;
  EXPECT_FALSE(ParseSinglePacket({0x84, 0xCE, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 0}, &parsed));
  EXPECT_FALSE(ParseSinglePacket({0x84, 0xCE, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}, &parsed));
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
