/*
 * Builds a compound of four different packets and reads it back through CommonHeader, once as a
 * single datagram and once split by a size limit. TestCompound supplies the same content to both
 * tests, and TypesIn reduces a datagram to its packet types so that order and grouping can be
 * compared.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/compound_packet.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace webrtc {
namespace rtcp {
namespace {

// The order of the Append calls fixes the type sequence 201, 202, 206, 205 that the tests expect.
std::unique_ptr<CompoundPacket> TestCompound() {
  auto compound = std::make_unique<CompoundPacket>();
  auto rr = std::make_unique<ReceiverReport>();
  rr->SetSenderSsrc(1);
  ReportBlock block;
  block.SetMediaSsrc(2);
  rr->AddReportBlock(block);
  compound->Append(std::move(rr));
  auto sdes = std::make_unique<Sdes>();
  sdes->AddCName(1, "cname");
  compound->Append(std::move(sdes));
  auto remb = std::make_unique<Remb>();
  remb->SetSenderSsrc(1);
  remb->SetBitrateBps(500000);
  remb->SetSsrcs({2});
  compound->Append(std::move(remb));
  auto feedback = std::make_unique<TransportFeedback>();
  feedback->SetSenderSsrc(1);
  feedback->SetMediaSsrc(2);
  feedback->SetBase(7, 0);
  feedback->AddReceivedPacket(7, 1000);
  compound->Append(std::move(feedback));
  return compound;
}

// Walks the datagram header by header, each NextPacket() giving the start of the following one.
std::vector<uint8_t> TypesIn(rtc::ArrayView<const uint8_t> datagram) {
  std::vector<uint8_t> types;
  CommonHeader header;
  const uint8_t* p = datagram.data();
  const uint8_t* end = datagram.data() + datagram.size();
  while (p < end) {
    EXPECT_TRUE(header.Parse(p, end - p));
    types.push_back(header.type());
    p = header.NextPacket();
  }
  // Ending exactly here shows that the packet lengths add up to the datagram, with no stray bytes.
  EXPECT_EQ(p, end);
  return types;
}

TEST(RtcpCompoundPacketTest, BuildsBackToBackAndParsesBack) {
  auto compound = TestCompound();
  rtc::Buffer bytes = compound->Build();
  EXPECT_EQ(bytes.size(), compound->BlockLength());
  EXPECT_EQ(TypesIn(bytes), (std::vector<uint8_t>{201, 202, 206, 205}));

  CommonHeader header;
  ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()));
  const uint8_t* next = header.NextPacket();
  ReceiverReport rr;
  ASSERT_TRUE(rr.Parse(header));
  EXPECT_EQ(rr.report_blocks()[0].source_ssrc(), 2u);
  // The header now describes the SDES packet; the report was parsed from it before this call
  // overwrote its fields.
  ASSERT_TRUE(header.Parse(next, bytes.data() + bytes.size() - next));
  Sdes sdes;
  ASSERT_TRUE(sdes.Parse(header));
  EXPECT_EQ(sdes.chunks()[0].cname, "cname");
}

// With a limit of 50, 32 + 16 = 48 fits but another 24 would make 72, so the REMB opens a second
// datagram, which ends at 48 as well. With a limit of 30 even the first packet, at 32 bytes, is
// too long.
TEST(RtcpCompoundPacketTest, SplitsAtPacketBoundariesWhenTooLong) {
  auto compound = TestCompound();
  // RR 32 + SDES 16 fit the first datagram; REMB 24 + feedback 24 the second.
  std::vector<std::vector<uint8_t>> types;
  ASSERT_TRUE(compound->Build(50, [&](rtc::ArrayView<const uint8_t> datagram) {
    EXPECT_LE(datagram.size(), 50u);
    types.push_back(TypesIn(datagram));
  }));
  EXPECT_EQ(types, (std::vector<std::vector<uint8_t>>{{201, 202}, {206, 205}}));
  // A single packet longer than the limit can't be sent.
  EXPECT_FALSE(compound->Build(30, [](rtc::ArrayView<const uint8_t>) {}));
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
