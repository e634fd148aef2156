// Sender and receiver reports and their report blocks (they share the block layout).

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"

namespace webrtc {
namespace rtcp {
namespace {

using ::testing::ElementsAreArray;

// clang-format off
const uint8_t kReportBlock[] = {
    0x23, 0x45, 0x67, 0x89,  // Source SSRC.
    0x55, 0xFF, 0xFF, 0xFE,  // Fraction lost 0x55, cumulative lost -2.
    0x00, 0x01, 0x00, 0x20,  // Extended highest sequence number.
    0x00, 0x00, 0x00, 0x33,  // Jitter.
    0x44, 0x33, 0x22, 0x11,  // Last SR.
    0x00, 0x00, 0x10, 0x00};  // Delay since last SR.

// Complete only with one block behind it: the count in 0x81 is 1, and length 0x0C means 13 words,
// so 52 bytes, of which these are the first 28.
const uint8_t kSenderReportHeader[] = {
    0x81, 0xC8, 0x00, 0x0C,
    0x12, 0x34, 0x56, 0x78,  // Sender SSRC.
    0x11, 0x22, 0x33, 0x44,  // NTP seconds.
    0x55, 0x66, 0x77, 0x88,  // NTP fractions.
    0x00, 0x00, 0x10, 0x00,  // RTP timestamp.
    0x00, 0x00, 0x00, 0x0A,  // Packet count.
    0x00, 0x00, 0x03, 0xE8};  // Octet count.
// clang-format on

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds the same values as kReportBlock, so either can serve as the expected side. The cumulative
// loss of -2 is FF FE's 24-bit form 0xFFFFFE on the wire. EXPECT is used because a fatal ASSERT
// needs a function returning void.
ReportBlock TestBlock() {
  ReportBlock block;
  block.SetMediaSsrc(0x23456789);
  block.SetFractionLost(0x55);
  EXPECT_TRUE(block.SetCumulativeLost(-2));
  block.SetExtHighestSeqNum(0x00010020);
  block.SetJitter(0x33);
  block.SetLastSr(0x44332211);
  block.SetDelayLastSr(0x1000);
  return block;
}

// Reading back -2 shows that the 24-bit loss field is sign-extended; without that it would come
// out as 16777214.
void ExpectTestBlock(const ReportBlock& block) {
  EXPECT_EQ(block.source_ssrc(), 0x23456789u);
  EXPECT_EQ(block.fraction_lost(), 0x55);
  EXPECT_EQ(block.cumulative_lost_signed(), -2);
  EXPECT_EQ(block.extended_high_seq_num(), 0x00010020u);
  EXPECT_EQ(block.jitter(), 0x33u);
  EXPECT_EQ(block.last_sr(), 0x44332211u);
  EXPECT_EQ(block.delay_since_last_sr(), 0x1000u);
}

const std::vector<uint8_t> kBlockBytes(kReportBlock, kReportBlock + sizeof(kReportBlock));

// The accepted range is -8388608 to 8388607, tried at both ends and one step beyond each.
TEST(RtcpReportBlockTest, CumulativeLostIsSigned24Bits) {
  ReportBlock block;
  EXPECT_TRUE(block.SetCumulativeLost(0x7FFFFF));
  EXPECT_TRUE(block.SetCumulativeLost(-0x800000));
  EXPECT_FALSE(block.SetCumulativeLost(0x800000));
  EXPECT_FALSE(block.SetCumulativeLost(-0x800001));
  // The two refused values left the last accepted one in place.
  EXPECT_EQ(block.cumulative_lost_signed(), -0x800000);
  EXPECT_FALSE(block.Parse(kReportBlock, ReportBlock::kLength - 1));
}

TEST(RtcpSenderReportTest, GoldenBytesBothWays) {
  SenderReport sr;
  sr.SetSenderSsrc(0x12345678);
  sr.SetNtp(NtpTime(0x11223344, 0x55667788));
  sr.SetRtpTimestamp(0x1000);
  sr.SetPacketCount(10);
  sr.SetOctetCount(1000);
  ASSERT_TRUE(sr.AddReportBlock(TestBlock()));
  const std::vector<uint8_t> expected =
      Concat(std::vector<uint8_t>(kSenderReportHeader, kSenderReportHeader + sizeof(kSenderReportHeader)),
             kBlockBytes);
  // The building side is compared with fixed bytes, not with the parser, so matching errors in
  // Create and Parse cannot cancel out.
  EXPECT_THAT(BuildBytes(sr), ElementsAreArray(expected));

  SenderReport parsed;
  ASSERT_TRUE(ParseSinglePacket(expected, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  EXPECT_EQ(parsed.ntp(), NtpTime(0x11223344, 0x55667788));
  EXPECT_EQ(parsed.rtp_timestamp(), 0x1000u);
  EXPECT_EQ(parsed.sender_packet_count(), 10u);
  EXPECT_EQ(parsed.sender_octet_count(), 1000u);
  ASSERT_EQ(parsed.report_blocks().size(), 1u);
  ExpectTestBlock(parsed.report_blocks()[0]);
}

// Both packets carry a length field that agrees with their size, so they pass ParseSinglePacket's
// own comparison and are refused by SenderReport::Parse.
TEST(RtcpSenderReportTest, RejectsPayloadShorterThanItsBlockCount) {
  std::vector<uint8_t> bytes(kSenderReportHeader, kSenderReportHeader + sizeof(kSenderReportHeader));
  // Length 6 means 7 words, the 28 bytes present. That leaves a 24-byte payload where a count of 1
  // needs 48.
  bytes[3] = 0x06;  // Length now covers no report block, the count still says 1.
  SenderReport parsed;
  EXPECT_FALSE(ParseSinglePacket(bytes, &parsed));
  bytes.resize(20);
  // With the count at 0 only the fixed part is required, yet 20 bytes leave a payload of 16
  // instead of 24.
  bytes[0] = 0x80;
  bytes[3] = 0x04;  // Sender info cut short.
  EXPECT_FALSE(ParseSinglePacket(bytes, &parsed));
}

TEST(RtcpReceiverReportTest, GoldenBytesBothWays) {
  ReceiverReport rr;
  rr.SetSenderSsrc(0x12345678);
  ASSERT_TRUE(rr.AddReportBlock(TestBlock()));
  // A receiver report has no sender info, so the block follows the SSRC directly: 8 + 24 = 32
  // bytes, 8 words, length field 7.
  const std::vector<uint8_t> expected = Concat({0x81, 0xC9, 0x00, 0x07, 0x12, 0x34, 0x56, 0x78}, kBlockBytes);
  EXPECT_THAT(BuildBytes(rr), ElementsAreArray(expected));

  ReceiverReport parsed;
  ASSERT_TRUE(ParseSinglePacket(expected, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x12345678u);
  ASSERT_EQ(parsed.report_blocks().size(), 1u);
  ExpectTestBlock(parsed.report_blocks()[0]);

  // A report without blocks is valid and still carries the sender SSRC, hence length 1.
  ReceiverReport empty;
  empty.SetSenderSsrc(1);
  EXPECT_THAT(BuildBytes(empty), ElementsAreArray({0x80, 0xC9, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}));
}

TEST(RtcpReceiverReportTest, LimitsAndTruncation) {
  ReceiverReport rr;
  // One block too many, so the first call must fail; removing one then hits the limit of 31
  // exactly.
  std::vector<ReportBlock> blocks(ReceiverReport::kMaxNumberOfReportBlocks + 1);
  EXPECT_FALSE(rr.SetReportBlocks(blocks));
  blocks.pop_back();
  EXPECT_TRUE(rr.SetReportBlocks(blocks));
  EXPECT_FALSE(rr.AddReportBlock(ReportBlock()));
  EXPECT_EQ(rr.report_blocks().size(), 31u);

  // The length field matches the 8 bytes, but the announced block is absent.
  std::vector<uint8_t> truncated = {0x81, 0xC9, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};
  ReceiverReport parsed;
  EXPECT_FALSE(ParseSinglePacket(truncated, &parsed));
  truncated = {0x80, 0xC9, 0x00, 0x00};  // Not even the sender SSRC.
  EXPECT_FALSE(ParseSinglePacket(truncated, &parsed));
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
