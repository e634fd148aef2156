/*
 * Checks the BYE packet against fixed byte strings in both directions, then feeds it malformed
 * input and values beyond the limits of its setters.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// 0x81 is version 2 with one source. The length field counts words less one, so 12 bytes give 2,
// and the 24 bytes of the second packet give 5.
TEST(RtcpByeTest, GoldenBytesBothWays) {
  Bye bye;
  bye.SetSenderSsrc(0x12345678);
  bye.SetReason("bye");
  const std::vector<uint8_t> with_reason = {0x81, 0xCB, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x03, 'b', 'y', 'e'};
  EXPECT_THAT(BuildBytes(bye), ElementsAreArray(with_reason));
  Bye parsed;
  ASSERT_TRUE(ParseSinglePacket(with_reason, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  EXPECT_EQ(parsed.reason(), "bye");

  Bye with_csrcs;
  with_csrcs.SetSenderSsrc(9);
  ASSERT_TRUE(with_csrcs.SetCsrcs({1, 2}));
  with_csrcs.SetReason("ciao");  // Four bytes of text: the length byte pushes it into a second word.
  const std::vector<uint8_t> expected = {0x83, 0xCB, 0x00, 0x05, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2,
                                         0x04, 'c',  'i',  'a',  'o', 0, 0, 0};
  EXPECT_THAT(BuildBytes(with_csrcs), ElementsAreArray(expected));
  // Reuses the object that still holds "bye", so this also shows that Parse replaces earlier
  // contents.
  ASSERT_TRUE(ParseSinglePacket(expected, &parsed));
  EXPECT_THAT(parsed.csrcs(), ElementsAre(1u, 2u));
  EXPECT_EQ(parsed.reason(), "ciao");
}

// The second case promises two sources (8 bytes) but carries 4; the third claims 9 bytes of text
// where 3 remain.
TEST(RtcpByeTest, RejectsMalformed) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case kCases[] = {
      {"no source", {0x80, 0xCB, 0x00, 0x00}},
      {"sources past the end", {0x82, 0xCB, 0x00, 0x01, 0, 0, 0, 1}},
      {"reason past the end", {0x81, 0xCB, 0x00, 0x02, 0, 0, 0, 1, 0x09, 'a', 'b', 'c'}},
  };
  for (const Case& c : kCases) {
    Bye parsed;
    EXPECT_FALSE(ParseSinglePacket(c.bytes, &parsed)) << c.what;
  }
  Bye bye;
  // One more than the 30 that fit beside the sender in a 5-bit count.
  EXPECT_FALSE(bye.SetCsrcs(std::vector<uint32_t>(31)));
  bye.SetReason(std::string(300, 'r'));
  EXPECT_EQ(bye.reason().size(), 255u);
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
