#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/compound_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/time_util.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Property;
using ::testing::SizeIs;

constexpr uint32_t kOwnSsrc = 0x10101010;
constexpr uint32_t kOwnRtxSsrc = 0x10101011;
constexpr uint32_t kRemoteSsrc = 0x20202020;
constexpr uint32_t kOtherSsrc = 0x30303030;

class MockOwner : public RTCPReceiver::ModuleRtpRtcp {
 public:
  MOCK_METHOD(void, OnRequestSendReport, (), (override));
  MOCK_METHOD(void, OnReceivedNack, (const std::vector<uint16_t>&), (override));
  MOCK_METHOD(void, OnReceivedRtcpReportBlocks, (const ReportBlockList&), (override));
};
class MockIntraFrame : public RtcpIntraFrameObserver {
 public:
  MOCK_METHOD(void, OnReceivedIntraFrameRequest, (uint32_t), (override));
};
class MockBandwidth : public RtcpBandwidthObserver {
 public:
  MOCK_METHOD(void, OnReceivedEstimatedBitrate, (uint32_t), (override));
  MOCK_METHOD(void, OnReceivedRtcpReceiverReport, (const ReportBlockList&, int64_t, int64_t), (override));
};
class MockFeedback : public TransportFeedbackObserver {
 public:
  MOCK_METHOD(void, OnAddPacket, (const RtpPacketSendInfo&), (override));
  MOCK_METHOD(void, OnTransportFeedback, (const rtcp::TransportFeedback&), (override));
};
class MockRttStats : public RtcpRttStats {
 public:
  MOCK_METHOD(void, OnRttUpdate, (int64_t), (override));
  MOCK_METHOD(int64_t, LastProcessedRtt, (), (const, override));
};

class RtcpReceiverTest : public ::testing::Test {
 protected:
  RtcpReceiverTest() : clock_(1335900000) {
    config_.clock = &clock_;
    config_.local_media_ssrc = kOwnSsrc;
    config_.rtx_send_ssrc = kOwnRtxSsrc;
    config_.intra_frame_callback = &intra_frame_;
    config_.bandwidth_callback = &bandwidth_;
    config_.transport_feedback_callback = &feedback_;
    config_.rtt_stats = &rtt_stats_;
    receiver_ = std::make_unique<RTCPReceiver>(config_, &owner_);
    receiver_->SetRemoteSSRC(kRemoteSsrc);
  }

  void Receive(const rtcp::RtcpPacket& packet) {
    rtc::Buffer buffer = packet.Build();
    receiver_->IncomingPacket(buffer.data(), buffer.size());
  }

  SimulatedClock clock_;
  ::testing::NiceMock<MockOwner> owner_;
  ::testing::NiceMock<MockIntraFrame> intra_frame_;
  ::testing::NiceMock<MockBandwidth> bandwidth_;
  ::testing::NiceMock<MockFeedback> feedback_;
  ::testing::NiceMock<MockRttStats> rtt_stats_;
  RtpRtcp::Configuration config_;
  std::unique_ptr<RTCPReceiver> receiver_;
};

TEST_F(RtcpReceiverTest, MalformedInputIsDroppedAndCounted) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"too short for a header", {0x80, 0xC9, 0x00}},
      {"version 1", {0x40, 0xC9, 0x00, 0x01, 0x20, 0x20, 0x20, 0x20}},
      {"length beyond the data", {0x80, 0xC9, 0x00, 0x07, 0x20, 0x20, 0x20, 0x20}},
      {"RR whose count needs more blocks than it has", {0x81, 0xC9, 0x00, 0x01, 0x20, 0x20, 0x20, 0x20}},
      {"unknown packet type", {0x80, 0xD2, 0x00, 0x01, 0x20, 0x20, 0x20, 0x20}},
      {"NACK without an item", {0x81, 0xCD, 0x00, 0x02, 0x20, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10}},
  };
  EXPECT_CALL(owner_, OnReceivedNack(_)).Times(0);
  EXPECT_CALL(owner_, OnReceivedRtcpReportBlocks(_)).Times(0);
  int64_t skipped = receiver_->NumSkippedPackets();
  for (const Case& c : cases) {
    receiver_->IncomingPacket(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(receiver_->NumSkippedPackets(), skipped + 1) << c.name;
    skipped = receiver_->NumSkippedPackets();
  }
  receiver_->IncomingPacket(nullptr, 0);
  EXPECT_EQ(receiver_->NumSkippedPackets(), skipped + 1);
}

TEST_F(RtcpReceiverTest, ValidBlocksBeforeABrokenOneStillCount) {
  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kOwnSsrc);
  rtc::Buffer buffer = pli.Build();
  std::vector<uint8_t> bytes(buffer.data(), buffer.data() + buffer.size());
  // Followed by a header claiming more than there is.
  bytes.insert(bytes.end(), {0x80, 0xC9, 0x00, 0x09});
  EXPECT_CALL(intra_frame_, OnReceivedIntraFrameRequest(kOwnSsrc));
  receiver_->IncomingPacket(bytes.data(), bytes.size());
  EXPECT_EQ(receiver_->NumSkippedPackets(), 1);
}

TEST_F(RtcpReceiverTest, RoundTripFromReportBlockAboutOurSenderReport) {
  // Our SR left at T; the remote held it 100 ms and its RR arrives at T + 150 ms: 50 ms round trip.
  const uint32_t sent_sr = CompactNtp(clock_.CurrentNtpTime());
  clock_.AdvanceTimeMilliseconds(150);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kOwnSsrc);
  block.SetLastSr(sent_sr);
  block.SetDelayLastSr(SaturatedUsToCompactNtp(100000));
  block.SetFractionLost(25);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(block);

  EXPECT_CALL(owner_, OnReceivedRtcpReportBlocks(ElementsAre(AllOf(
                          Field(&RTCPReportBlock::source_ssrc, kOwnSsrc), Field(&RTCPReportBlock::fraction_lost, 25),
                          Field(&RTCPReportBlock::sender_ssrc, kRemoteSsrc)))));
  EXPECT_CALL(rtt_stats_, OnRttUpdate(::testing::AllOf(::testing::Ge(49), ::testing::Le(51))));
  EXPECT_CALL(bandwidth_, OnReceivedRtcpReceiverReport(SizeIs(1), ::testing::Ge(49), _));
  Receive(rr);

  int64_t last = 0, avg = 0, min = 0, max = 0;
  ASSERT_EQ(receiver_->RTT(kRemoteSsrc, &last, &avg, &min, &max), 0);
  EXPECT_NEAR(last, 50, 1);
  EXPECT_EQ(receiver_->RTT(kOtherSsrc, &last, nullptr, nullptr, nullptr), -1);
  std::vector<RTCPReportBlock> blocks;
  receiver_->StatisticsReceived(&blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].fraction_lost, 25);
}

TEST_F(RtcpReceiverTest, BlocksAboutOtherStreamsAreIgnoredAndRtxBlocksKept) {
  rtcp::ReportBlock other;
  other.SetMediaSsrc(kOtherSsrc);
  rtcp::ReportBlock rtx;
  rtx.SetMediaSsrc(kOwnRtxSsrc);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(other);
  rr.AddReportBlock(rtx);
  EXPECT_CALL(owner_, OnReceivedRtcpReportBlocks(ElementsAre(Field(&RTCPReportBlock::source_ssrc, kOwnRtxSsrc))));
  Receive(rr);
  // No SR was referenced: no round trip.
  EXPECT_EQ(receiver_->RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(RtcpReceiverTest, SenderReportOfTheRemoteStreamIsKept) {
  uint32_t ntp_secs = 0, ntp_frac = 0, arrival_secs = 0, arrival_frac = 0, rtp = 0;
  EXPECT_FALSE(receiver_->NTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp));
  rtcp::SenderReport from_other;
  from_other.SetSenderSsrc(kOtherSsrc);
  from_other.SetRtpTimestamp(1);
  Receive(from_other);
  EXPECT_FALSE(receiver_->NTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp));

  rtcp::SenderReport sr;
  sr.SetSenderSsrc(kRemoteSsrc);
  sr.SetNtp(NtpTime(0x01020304, 0x05060708));
  sr.SetRtpTimestamp(0xABCDEF01);
  Receive(sr);
  ASSERT_TRUE(receiver_->NTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp));
  EXPECT_EQ(ntp_secs, 0x01020304u);
  EXPECT_EQ(ntp_frac, 0x05060708u);
  EXPECT_EQ(rtp, 0xABCDEF01u);
  EXPECT_EQ(arrival_secs, clock_.CurrentNtpTime().seconds());

  // BYE forgets it.
  rtcp::Bye bye;
  bye.SetSenderSsrc(kRemoteSsrc);
  Receive(bye);
  EXPECT_FALSE(receiver_->NTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp));
}

TEST_F(RtcpReceiverTest, NacksForOurStreamReachTheSender) {
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kOwnSsrc);
  nack.SetPacketIds(std::vector<uint16_t>{10, 11, 30});
  EXPECT_CALL(owner_, OnReceivedNack(ElementsAre(10, 11, 30)));
  Receive(nack);

  rtcp::Nack not_ours = nack;
  not_ours.SetMediaSsrc(kOtherSsrc);
  EXPECT_CALL(owner_, OnReceivedNack(_)).Times(0);
  Receive(not_ours);
  EXPECT_EQ(receiver_->GetPacketTypeCounter().nack_packets, 1u);
  EXPECT_EQ(receiver_->GetPacketTypeCounter().nack_requests, 3u);
}

TEST_F(RtcpReceiverTest, ReceiveOnlyModulesIgnoreNacks) {
  config_.receiver_only = true;
  RTCPReceiver receive_only(config_, &owner_);
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kOwnSsrc);
  nack.SetPacketIds(std::vector<uint16_t>{1});
  rtc::Buffer buffer = nack.Build();
  EXPECT_CALL(owner_, OnReceivedNack(_)).Times(0);
  receive_only.IncomingPacket(buffer.data(), buffer.size());
}

TEST_F(RtcpReceiverTest, KeyFrameRequestsPliAndNewFirOnly) {
  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kOwnSsrc);
  rtcp::Pli pli_other = pli;
  pli_other.SetMediaSsrc(kOtherSsrc);
  rtcp::Fir fir;
  fir.SetSenderSsrc(kRemoteSsrc);
  fir.AddRequestTo(kOwnSsrc, 7);

  EXPECT_CALL(intra_frame_, OnReceivedIntraFrameRequest(kOwnSsrc)).Times(2);
  Receive(pli);
  Receive(pli_other);
  Receive(fir);
  Receive(fir);  // A repeat of request 7 asks for nothing new.
  EXPECT_EQ(receiver_->GetPacketTypeCounter().pli_packets, 1u);
}

TEST_F(RtcpReceiverTest, RembAndTransportFeedbackReachTheirObservers) {
  rtcp::Remb remb;
  remb.SetSenderSsrc(kRemoteSsrc);
  remb.SetBitrateBps(1234567);
  remb.SetSsrcs({kOwnSsrc});
  EXPECT_CALL(bandwidth_, OnReceivedEstimatedBitrate(::testing::AllOf(::testing::Ge(1234000u), ::testing::Le(1234567u))));
  Receive(remb);

  rtcp::TransportFeedback feedback;
  feedback.SetSenderSsrc(kRemoteSsrc);
  feedback.SetMediaSsrc(kOwnSsrc);
  feedback.SetBase(10, 5000000);
  feedback.AddReceivedPacket(10, 5000000);
  feedback.AddReceivedPacket(12, 5004000);
  EXPECT_CALL(feedback_, OnTransportFeedback(Property(&rtcp::TransportFeedback::GetBaseSequence, 10)));
  Receive(feedback);
}

TEST_F(RtcpReceiverTest, CompoundPacketIsHandledBlockByBlock) {
  rtcp::CompoundPacket compound;
  auto rr = std::make_unique<rtcp::ReceiverReport>();
  rr->SetSenderSsrc(kRemoteSsrc);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kOwnSsrc);
  rr->AddReportBlock(block);
  auto sdes = std::make_unique<rtcp::Sdes>();
  sdes->AddCName(kRemoteSsrc, "remote");
  auto pli = std::make_unique<rtcp::Pli>();
  pli->SetSenderSsrc(kRemoteSsrc);
  pli->SetMediaSsrc(kOwnSsrc);
  compound.Append(std::move(rr));
  compound.Append(std::move(sdes));
  compound.Append(std::move(pli));
  EXPECT_CALL(owner_, OnReceivedRtcpReportBlocks(SizeIs(1)));
  EXPECT_CALL(intra_frame_, OnReceivedIntraFrameRequest(kOwnSsrc));
  Receive(compound);
  EXPECT_EQ(receiver_->NumSkippedPackets(), 0);
  EXPECT_GT(receiver_->LastReceivedReportBlockMs(), 0);
}

}  // namespace
}  // namespace webrtc
