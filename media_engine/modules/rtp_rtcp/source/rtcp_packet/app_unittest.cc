/*
 * Checks the APP packet against fixed wire bytes in both directions, and checks which payload
 * sizes Parse accepts.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/app.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace {

using ::testing::ElementsAreArray;

TEST(RtcpAppTest, GoldenBytesBothWays) {
  const uint8_t kData[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03, 0x01};
  App app;
  app.SetSenderSsrc(0x12345678);
  app.SetSubType(20);
  app.SetName(App::NameToInt("zrtc"));
  app.SetData(kData, sizeof(kData));
  // 0x94 is version 2 (0x80) with sub-type 20 (0x14), 0xCC is type 204, and length 4 stands for 20
  // bytes in all.
  const std::vector<uint8_t> expected = {0x94, 0xCC, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78, 0x7A, 0x72,
                                         0x74, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03, 0x01};
  EXPECT_THAT(BuildBytes(app), ElementsAreArray(expected));

  App parsed;
  ASSERT_TRUE(ParseSinglePacket(expected, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  EXPECT_EQ(parsed.sub_type(), 20);
  EXPECT_EQ(parsed.name(), 0x7A727463u);
  EXPECT_THAT(std::vector<uint8_t>(parsed.data(), parsed.data() + parsed.data_size()), ElementsAreArray(kData));

  // A copy owns its data.
  App copy(parsed);
  // Emptying the source would show up in the copy if the two shared a buffer.
  parsed.SetData(nullptr, 0);
  EXPECT_EQ(copy.data_size(), 8u);
  EXPECT_EQ(copy.data()[7], 0x01);
}

// In the padded case length 3 means 12 bytes after the header; the last byte gives one byte of
// padding, so 11 remain, enough for SSRC and name but not a multiple of 4.
TEST(RtcpAppTest, RejectsShortOrUnalignedPayload) {
  App parsed;
  // Sender SSRC without a name.
  EXPECT_FALSE(ParseSinglePacket({0x80, 0xCC, 0x00, 0x01, 0, 0, 0, 1}, &parsed));
  // Padding leaves 11 payload bytes.
  EXPECT_FALSE(ParseSinglePacket({0xA0, 0xCC, 0x00, 0x03, 0, 0, 0, 1, 'z', 'r', 't', 'c', 0, 0, 0, 1}, &parsed));
  // Name only, no data: valid.
  ASSERT_TRUE(ParseSinglePacket({0x8A, 0xCC, 0x00, 0x02, 0, 0, 0, 1, 'g', 'o', 'o', 'g'}, &parsed));
  // The low five bits of 0x8A are 10.
  EXPECT_EQ(parsed.sub_type(), 10);
  EXPECT_EQ(parsed.data_size(), 0u);
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
