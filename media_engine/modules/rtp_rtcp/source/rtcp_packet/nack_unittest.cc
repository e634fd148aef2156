/*
 * Tests NACK packing through the bytes it produces and the ids recovered from them. A golden
 * packet is checked in both directions, and further cases cover the sequence number wrap,
 * splitting over several datagrams, and payloads without a whole item. The helpers build or parse
 * one packet, whereas the split test calls Build() itself to collect each datagram.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace nack_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// clang-format off
const std::vector<uint8_t> kGolden = {
    0x81, 0xCD, 0x00, 0x05,
    0x12, 0x34, 0x56, 0x78,  // Sender SSRC.
    0x23, 0x45, 0x67, 0x89,  // Media SSRC.
    0x00, 0x01, 0x80, 0x03,  // 1, and 2, 3, 17 in the mask.
    0x00, 0x12, 0x00, 0x00,  // 18: seventeen after 1, past the mask.
    0x00, 0x64, 0x00, 0x00};  // 100.
// clang-format on

TEST(RtcpNackTest, GoldenBytesBothWays) {
  Nack nack;
  nack.SetSenderSsrc(0x12345678);
  nack.SetMediaSsrc(0x23456789);
  nack.SetPacketIds({1, 2, 3, 17, 18, 100});
  EXPECT_THAT(BuildBytes(nack), ElementsAreArray(kGolden));

  Nack parsed;
  ASSERT_TRUE(ParseSinglePacket(kGolden, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  EXPECT_EQ(parsed.media_ssrc(), 0x23456789u);
  EXPECT_THAT(parsed.packet_ids(), ElementsAre(1, 2, 3, 17, 18, 100));
}

// All four ids share one item: the 16 bytes are header 4, SSRCs 8 and item 4. The first id 0xFFFE
// is 65534, and mask 0x07 marks 65535, 0 and 1.
TEST(RtcpNackTest, PacksAcrossTheSequenceNumberWrap) {
  Nack nack;
  nack.SetPacketIds({65534, 65535, 0, 1});
  const std::vector<uint8_t> bytes = BuildBytes(nack);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()), ElementsAre(0xFF, 0xFE, 0x00, 0x07));
  Nack parsed;
  ASSERT_TRUE(ParseSinglePacket(bytes, &parsed));
  EXPECT_THAT(parsed.packet_ids(), ElementsAre(65534, 65535, 0, 1));
}

// The ids lie more than 16 apart, so each needs its own item and a single packet would take 24
// bytes. A limit of 20 gives datagrams of 20 and 16 bytes, and both must repeat the SSRCs. One
// item needs 16 bytes, so 15 fails.
TEST(RtcpNackTest, SplitsIntoSeveralPacketsWhenTooLong) {
  Nack nack;
  nack.SetSenderSsrc(1);
  nack.SetMediaSsrc(2);
  nack.SetPacketIds({10, 100, 1000});  // Three items.
  std::vector<std::vector<uint8_t>> sent;
  // Room for the header and two items per datagram.
  ASSERT_TRUE(nack.Build(20, [&](rtc::ArrayView<const uint8_t> packet) {
    sent.emplace_back(packet.begin(), packet.end());
  }));
  ASSERT_EQ(sent.size(), 2u);
  std::vector<uint16_t> ids;
  for (const auto& bytes : sent) {
    Nack parsed;
    ASSERT_TRUE(ParseSinglePacket(bytes, &parsed));
    EXPECT_EQ(parsed.media_ssrc(), 2u);
    ids.insert(ids.end(), parsed.packet_ids().begin(), parsed.packet_ids().end());
  }
  EXPECT_THAT(ids, ElementsAre(10, 100, 1000));
  // Not even one item fits.
  EXPECT_FALSE(nack.Build(15, [](rtc::ArrayView<const uint8_t>) {}));
}

// The first payload is just the two SSRCs. In the second, the last byte declares 2 bytes of
// padding, so 10 of the 12 payload bytes remain, below the 12 that one item requires.
TEST(RtcpNackTest, RejectsPacketWithoutItems) {
  Nack parsed;
  EXPECT_FALSE(ParseSinglePacket({0x81, 0xCD, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2}, &parsed));
  // Padding leaves half an item.
  EXPECT_FALSE(ParseSinglePacket({0xA1, 0xCD, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 2}, &parsed));
}

}  // namespace
}  // namespace nack_unittest
}  // namespace rtcp
}  // namespace webrtc
