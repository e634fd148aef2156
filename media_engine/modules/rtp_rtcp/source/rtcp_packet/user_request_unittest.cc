/*
 * Checks user_request.h against hand-written wire images. Packets are built through BuildBytes and
 * compared byte by byte, and images are fed back through ParseSinglePacket to check the accessors.
 * The refusal cases alter one property of a valid packet at a time, so that each one reaches a
 * different check.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/user_request.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace user_request_unittest {

using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

// In each image 0x81 is RTCP version 2 with a count of 1, 0xDD is type 221, and the next two bytes
// give the length in 32-bit words minus one. The set_layer packet has 16 bytes, so 16 / 4 - 1 = 3;
// the others have 12 bytes, so 2.
TEST(UserRequestTest, GoldenBytes) {
  UserRequestLayer layer(7);
  layer.AddEntry(1, 2);
  UserPauseOrResume pause(true, 7);
  pause.AddEntry(1);
  UserPauseOrResume resume(false, 7);
  resume.AddEntry(1);
  UserRequestAck ack(0x0102, 7);
  const struct {
    const char* name;
    const RtcpPacket* packet;
    Bytes bytes;
  } kCases[] = {
      {"set_layer", &layer, {0x81, 0xDD, 0x00, 0x03, 0x03, 0x01, 0x00, 0x07, 0, 0, 0, 1, 0, 2, 0, 0}},
      {"pause", &pause, {0x81, 0xDD, 0x00, 0x02, 0x04, 0x01, 0x00, 0x07, 0, 0, 0, 1}},
      {"resume", &resume, {0x81, 0xDD, 0x00, 0x02, 0x05, 0x01, 0x00, 0x07, 0, 0, 0, 1}},
      {"ack", &ack, {0x81, 0xDD, 0x00, 0x02, 0x01, 0x01, 0x01, 0x02, 0x00, 0x07, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(BuildBytes(*c.packet), ElementsAreArray(c.bytes));
  }
  UserRequestAck parsed;
  // Index 3 is the ack entry of kCases, so a case inserted before it must move this index too.
  ASSERT_TRUE(ParseSinglePacket(kCases[3].bytes, &parsed));
  EXPECT_EQ(parsed.sequence(), 0x0102);
  EXPECT_EQ(parsed.acked_sequence(), 7);
  EXPECT_STREQ(UserRequest::TypeName(3), "set_layer");
  EXPECT_STREQ(UserRequest::TypeName(200), "unknown");
}

// Every packet here has a length field that agrees with its byte count, so the refusal has to come
// from the request's own rules and not from the common header.
TEST(UserRequestTest, AckNeedsItsFourByteBlock) {
  UserRequestAck parsed;
  EXPECT_FALSE(ParseSinglePacket({0x81, 0xDD, 0x00, 0x01, 0x01, 0x01, 0x00, 0x07}, &parsed)) << "no block";
  EXPECT_FALSE(ParseSinglePacket({0x81, 0xDD, 0x00, 0x03, 0x01, 0x01, 0x00, 0x07, 0, 1, 0, 0, 0, 0, 0, 0}, &parsed))
      << "8-byte block";
  EXPECT_FALSE(ParseSinglePacket({0x81, 0xDD, 0x00, 0x00}, &parsed)) << "no fixed part";
  EXPECT_FALSE(ParseSinglePacket({0x81, 0xDD, 0x00, 0x02, 0x03, 0x01, 0x00, 0x07, 0, 1, 0, 0}, &parsed))
      << "not an ack";
}

TEST(RemoteSimulcastControlTest, GoldenBytesAndBounds) {
  RemoteSimulcastControl control;
  control.SetSenderSsrc(0x01020304);
  control.AddEntry(0xAABBCCDD, 0x05, false);
  control.AddEntry(0x11111111, 0x00, true);
  // 24 bytes: common header 4, sender SSRC 4 and two 8-byte entries, hence length 24 / 4 - 1 = 5.
  // The 0x82 holds the count of 2, and 0x80 in the second entry is the flag for a layer set nobody
  // subscribes to.
  const Bytes kBytes = {0x82, 0xDC, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD,
                        0x00, 0x05, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x80, 0x00, 0x00, 0x00};
  EXPECT_THAT(BuildBytes(control), ElementsAreArray(kBytes));

  RemoteSimulcastControl parsed;
  ASSERT_TRUE(ParseSinglePacket(kBytes, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x01020304u);
  ASSERT_EQ(parsed.entries().size(), 2u);
  EXPECT_EQ(parsed.entries()[0].media_ssrc, 0xAABBCCDDu);
  EXPECT_EQ(parsed.entries()[0].layers, 5u);
  EXPECT_FALSE(parsed.entries()[0].nobody_subscribes);
  EXPECT_TRUE(parsed.entries()[1].nobody_subscribes);

  // Count 2, one entry's bytes.
  Bytes short_packet(kBytes.begin(), kBytes.begin() + 16);
  // The length is corrected to 16 / 4 - 1 = 3 so that the common header still matches the buffer.
  // The count stays 2, which needs 4 + 2 * 8 = 20 payload bytes where only 12 are left.
  short_packet[3] = 0x03;
  RemoteSimulcastControl refused;
  EXPECT_FALSE(ParseSinglePacket(short_packet, &refused));
  EXPECT_TRUE(refused.entries().empty());
}

}  // namespace user_request_unittest
}  // namespace rtcp
}  // namespace webrtc
