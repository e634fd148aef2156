/*
 * Checks SDES building and parsing against packets written out by hand. The golden cases compare
 * what AddCName and Build produce with fixed bytes, then parse those same bytes back, so a mistake
 * shared by both directions still shows. The other tests give the parser items it has to skip or
 * chunks it has to refuse, and take AddCName to its length and count limits.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace {

using ::testing::ElementsAreArray;

TEST(RtcpSdesTest, GoldenBytesBothWays) {
  struct Case {
    std::string cname;
    std::vector<uint8_t> bytes;
  };
  const Case kCases[] = {
      // Item of 5 bytes: three zero bytes end the list.
      {"abc", {0x81, 0xCA, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04, 0x01, 0x03, 'a', 'b', 'c', 0, 0, 0}},
      // Item of 4 bytes: a whole zero word ends the list.
      {"ab", {0x81, 0xCA, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 'a', 'b', 0, 0, 0, 0}},
      // Empty CNAME: two bytes of item, two zero bytes.
      {"", {0x81, 0xCA, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0, 0}},
  };
  for (const Case& c : kCases) {
    Sdes sdes;
    ASSERT_TRUE(sdes.AddCName(0x01020304, c.cname));
    EXPECT_THAT(BuildBytes(sdes), ElementsAreArray(c.bytes)) << c.cname;
    Sdes parsed;
    ASSERT_TRUE(ParseSinglePacket(c.bytes, &parsed)) << c.cname;
    ASSERT_EQ(parsed.chunks().size(), 1u);
    EXPECT_EQ(parsed.chunks()[0].ssrc, 0x01020304u);
    EXPECT_EQ(parsed.chunks()[0].cname, c.cname);
    // The length is recomputed from the kept chunk: for "abc" it is 4 bytes of header plus 4 + 2 +
    // 3 + 1 = 10 rounded up to 12, so 16.
    EXPECT_EQ(parsed.BlockLength(), c.bytes.size());
  }
}

TEST(RtcpSdesTest, SkipsOtherItemsAndChunksWithoutCname) {
  // Chunk 1: a NOTE item (7), then CNAME "x". Chunk 2: only a TOOL item (6).
  const std::vector<uint8_t> bytes = {0x82, 0xCA, 0x00, 0x05,                 //
                                      0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 'n', 0x01, 0x01, 'x', 0, 0,
                                      0x00, 0x00, 0x00, 0x02, 0x06, 0x01, 't', 0};
  Sdes parsed;
  ASSERT_TRUE(ParseSinglePacket(bytes, &parsed));
  // The header announces two chunks, but the one with SSRC 2 has no CNAME and is dropped after
  // being walked.
  ASSERT_EQ(parsed.chunks().size(), 1u);
  EXPECT_EQ(parsed.chunks()[0].ssrc, 1u);
  EXPECT_EQ(parsed.chunks()[0].cname, "x");
}

TEST(RtcpSdesTest, RejectsMalformedChunks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each length field covers exactly its bytes, so the size comparison in ParseSinglePacket passes
  // and the refusal comes from Sdes::Parse.
  const Case kCases[] = {
      {"item text past the end", {0x81, 0xCA, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0x09, 'a', 'b'}},
      {"no terminator", {0x81, 0xCA, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0x02, 'a', 'b'}},
      {"more chunks announced than present", {0x82, 0xCA, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0x00, 0, 0}},
      {"two CNAMEs in a chunk", {0x81, 0xCA, 0x00, 0x03, 0, 0, 0, 1, 0x01, 0x01, 'a', 0x01, 0x01, 'b', 0, 0}},
  };
  for (const Case& c : kCases) {
    Sdes parsed;
    EXPECT_FALSE(ParseSinglePacket(c.bytes, &parsed)) << c.what;
  }
}

TEST(RtcpSdesTest, Limits) {
  Sdes sdes;
  EXPECT_FALSE(sdes.AddCName(1, std::string(256, 'a')));
  EXPECT_TRUE(sdes.AddCName(1, std::string(255, 'a')));
  // Starts at 1 because the 255-byte CNAME already holds a slot; 30 more make 31.
  for (uint32_t i = 1; i < Sdes::kMaxNumberOfChunks; ++i)
    EXPECT_TRUE(sdes.AddCName(i, "c"));
  EXPECT_FALSE(sdes.AddCName(99, "c"));
  Sdes parsed;
  ASSERT_TRUE(ParseSinglePacket(BuildBytes(sdes), &parsed));
  EXPECT_EQ(parsed.chunks().size(), Sdes::kMaxNumberOfChunks);
  EXPECT_EQ(parsed.chunks()[0].cname.size(), 255u);
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
