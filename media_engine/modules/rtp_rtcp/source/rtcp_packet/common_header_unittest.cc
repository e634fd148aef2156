/*
 * Exercises header parsing alone: stepping through two joined packets, removing padding, and
 * refusing headers that break a rule.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace rtcp {
namespace {

TEST(RtcpCommonHeaderTest, ParsesHeaderAndWalksCompound) {
  // An RR with one word of payload, then a PLI.
  const uint8_t kCompound[] = {0x80, 0xC9, 0x00, 0x01, 1, 2, 3, 4,
                               0x81, 0xCE, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2};
  CommonHeader header;
  ASSERT_TRUE(header.Parse(kCompound, sizeof(kCompound)));
  EXPECT_EQ(header.type(), 201);
  EXPECT_EQ(header.count(), 0);
  EXPECT_EQ(header.payload_size_bytes(), 4u);
  EXPECT_EQ(header.packet_size(), 8u);
  const uint8_t* next = header.NextPacket();
  // The size passed is what remains after the first packet, 20 - 8 = 12 bytes, which the second
  // one fills exactly.
  ASSERT_TRUE(header.Parse(next, kCompound + sizeof(kCompound) - next));
  EXPECT_EQ(header.type(), 206);
  EXPECT_EQ(header.fmt(), 1);
  EXPECT_EQ(header.payload_size_bytes(), 8u);
  EXPECT_EQ(header.NextPacket(), kCompound + sizeof(kCompound));
}

// 0xA0 is version 2 with the padding bit set. The final 3 cuts the payload from 8 to 5 bytes, yet
// packet_size() stays 12 so that the next packet is still found.
TEST(RtcpCommonHeaderTest, PaddingIsTakenOffThePayload) {
  const uint8_t kPadded[] = {0xA0, 0xCC, 0x00, 0x02, 1, 2, 3, 4, 0, 0, 0, 3};
  CommonHeader header;
  ASSERT_TRUE(header.Parse(kPadded, sizeof(kPadded)));
  EXPECT_EQ(header.payload_size_bytes(), 5u);
  EXPECT_EQ(header.packet_size(), sizeof(kPadded));
}

// The cases follow the order of the checks in Parse. In the last one the padding claims 5 bytes of
// a 4-byte payload; a claim of 4 would pass and leave the payload empty.
TEST(RtcpCommonHeaderTest, RejectsMalformedHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case kCases[] = {
      {"too short", {0x80, 0xC9, 0x00}},
      {"version 1", {0x40, 0xC9, 0x00, 0x00}},
      {"version 3", {0xC0, 0xC9, 0x00, 0x00}},
      {"length past the end", {0x80, 0xC9, 0x00, 0x02, 1, 2, 3, 4}},
      {"padding without payload", {0xA0, 0xC9, 0x00, 0x00}},
      {"padding count zero", {0xA0, 0xC9, 0x00, 0x01, 1, 2, 3, 0}},
      {"padding longer than payload", {0xA0, 0xC9, 0x00, 0x01, 1, 2, 3, 5}},
  };
  for (const Case& c : kCases) {
    CommonHeader header;
    EXPECT_FALSE(header.Parse(c.bytes.data(), c.bytes.size())) << c.what;
  }
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
