/*
 * Tests the REMB codec against a golden packet in both directions, then looks at the edges of its
 * bitrate encoding. Malformed inputs are made by changing one byte of the golden packet, so each
 * case has a single cause for rejection.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace remb_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// clang-format off
const std::vector<uint8_t> kGolden = {
    0x8F, 0xCE, 0x00, 0x06,
    0x12, 0x34, 0x56, 0x78,  // Sender SSRC.
    0x00, 0x00, 0x00, 0x00,  // Media SSRC, unused.
    'R', 'E', 'M', 'B',
    0x02, 0x0B, 0xD0, 0x90,  // Two SSRCs; 250000 * 2^2 = 1 Mbit/s.
    0x11, 0x11, 0x11, 0x11,
    0x22, 0x22, 0x22, 0x22};
// clang-format on

TEST(RtcpRembTest, GoldenBytesBothWays) {
  Remb remb;
  remb.SetSenderSsrc(0x12345678);
  remb.SetBitrateBps(1000000);
  ASSERT_TRUE(remb.SetSsrcs({0x11111111, 0x22222222}));
  EXPECT_THAT(BuildBytes(remb), ElementsAreArray(kGolden));
  Remb parsed;
  ASSERT_TRUE(ParseSinglePacket(kGolden, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  EXPECT_EQ(parsed.bitrate_bps(), 1000000);
  EXPECT_THAT(parsed.ssrcs(), ElementsAre(0x11111111u, 0x22222222u));
}

// Rounding may only go down, and by less than one part in 2^17, because a shifted mantissa is at
// least 2^17. For 123456789 the mantissa is 241126 with exponent 9, which reads back as 123456512:
// a loss of 277 where 941 is allowed.
TEST(RtcpRembTest, BitrateKeepsEighteenSignificantBits) {
  for (int64_t bitrate : {int64_t{0}, int64_t{0x3FFFF}, int64_t{0x40000}, int64_t{123456789},
                          int64_t{1} << 40, (int64_t{0x3FFFF} << 45)}) {
    Remb remb;
    remb.SetBitrateBps(bitrate);
    Remb parsed;
    ASSERT_TRUE(ParseSinglePacket(BuildBytes(remb), &parsed)) << bitrate;
    EXPECT_LE(parsed.bitrate_bps(), bitrate);
    EXPECT_GE(parsed.bitrate_bps(), bitrate - (bitrate >> 17)) << bitrate;
  }
}

TEST(RtcpRembTest, RejectsMalformed) {
  struct Case {
    const char* what;
    size_t index;
    uint8_t value;
  };
  // Indexes count from the start of the packet, header included: 15 is the last identifier byte,
  // 16 the SSRC count, 17 the exponent with the top two mantissa bits.
  const Case kCases[] = {
      {"not REMB", 15, 'C'},
      {"more SSRCs announced than present", 16, 0x03},
      {"bitrate past 63 bits", 17, 0xBB},  // Exponent 46 with an 18-bit mantissa.
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> bytes = kGolden;
    bytes[c.index] = c.value;
    Remb parsed;
    EXPECT_FALSE(ParseSinglePacket(bytes, &parsed)) << c.what;
  }
  std::vector<uint8_t> largest = kGolden;
  // 0xB7 keeps the mantissa's top bits at 3 as in the golden packet, so only the exponent differs.
  // An 18-bit mantissa shifted by 45 stays below 2^63.
  largest[17] = 0xB7;  // Exponent 45 still fits.
  Remb parsed;
  ASSERT_TRUE(ParseSinglePacket(largest, &parsed));
  EXPECT_EQ(parsed.bitrate_bps(), int64_t{0x3D090} << 45);
  Remb remb;
  // One more than the 255 that the count byte can express.
  EXPECT_FALSE(remb.SetSsrcs(std::vector<uint32_t>(256)));
}

}  // namespace
}  // namespace remb_unittest
}  // namespace rtcp
}  // namespace webrtc
