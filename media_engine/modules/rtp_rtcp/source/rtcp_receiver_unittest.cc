/*
 * Feeds RTCP packets to an RTCPReceiver and checks what comes out of it on two paths: callbacks
 * into gmock objects, and state read back through getters such as RTT(), NTP() and
 * NumSkippedPackets(). Packets are built with the rtcp classes and serialized, or written out as
 * raw bytes where the input has to be broken. The base fixture wires the receiver to its mocks
 * through config_, and a derived fixture rebuilds it with further observers for the application's
 * own packet types. Expectations have to be set before the packet goes in, because the callbacks
 * are expected during the IncomingPacket() call.
 */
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
#include "modules/rtp_rtcp/source/rtcp_packet/user_request.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/time_util.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Property;
using ::testing::SizeIs;

// Four distinct SSRCs let a test tell by value which stream a block is about: two belong to the
// receiver's own side, one is set as the remote, and kOtherSsrc is configured nowhere, so whatever
// names it should be ignored.
constexpr uint32_t kOwnSsrc = 0x10101010;
constexpr uint32_t kOwnRtxSsrc = 0x10101011;
constexpr uint32_t kRemoteSsrc = 0x20202020;
constexpr uint32_t kOtherSsrc = 0x30303030;

// The remote end's receiver report with one block about our stream.
std::unique_ptr<rtcp::ReceiverReport> ReportAboutOurStream() {
  auto rr = std::make_unique<rtcp::ReceiverReport>();
  rr->SetSenderSsrc(kRemoteSsrc);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kOwnSsrc);
  rr->AddReportBlock(block);
  return rr;
}

// Takes the place of the module given as the second constructor argument. The fixtures wrap it in
// NiceMock, so calls a test sets no expectation for pass silently; a test that wants silence has
// to say Times(0).
class MockOwner : public RTCPReceiver::ModuleRtpRtcp {
 public:
  MOCK_METHOD(void, OnRequestSendReport, (), (override));
  MOCK_METHOD(void, OnReceivedNack, (const std::vector<uint16_t>&), (override));
  MOCK_METHOD(void, OnReceivedRtcpReportBlocks, (const ReportBlockList&), (override));
  MOCK_METHOD(void, OnReceivedReliableRTCP,
              (const std::vector<rtcp::RTCPReliablePacket>&, const std::vector<rtcp::RTCPReliableAck>&),
              (override));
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
  // With no action set, gmock returns the default value of the type, so the receiver reads 0 here
  // in these tests.
  MOCK_METHOD(int64_t, LastProcessedRtt, (), (const, override));
};

class RtcpReceiverTest : public ::testing::Test {
 protected:
  // config_ has to be filled before the receiver is built from it. Tests that change config_ later
  // construct another receiver instead of relying on the existing one to notice.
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

  // Goes through the wire format on purpose: the packet is serialized and the receiver has to
  // parse the bytes again, so a test covers both directions. The buffer lives only until this
  // method returns.
  void Receive(const rtcp::RtcpPacket& packet) {
    rtc::Buffer buffer = packet.Build();
    receiver_->IncomingPacket(buffer.data(), buffer.size());
  }

  // The clock and the mocks are declared before receiver_, which holds pointers to them. Members
  // are destroyed in reverse order, so the receiver goes first; keep receiver_ last.
  SimulatedClock clock_;
  ::testing::NiceMock<MockOwner> owner_;
  ::testing::NiceMock<MockIntraFrame> intra_frame_;
  ::testing::NiceMock<MockBandwidth> bandwidth_;
  ::testing::NiceMock<MockFeedback> feedback_;
  ::testing::NiceMock<MockRttStats> rtt_stats_;
  RtpRtcp::Configuration config_;
  std::unique_ptr<RTCPReceiver> receiver_;
};

// Each input has to raise the skip counter by exactly one and must not reach the owner as a NACK
// or a report block.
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
  // The counter runs on across cases, so the baseline is read again after each one. A case that
  // counts wrongly then fails under its own name without making the following cases fail too.
  int64_t skipped = receiver_->NumSkippedPackets();
  for (const Case& c : cases) {
    receiver_->IncomingPacket(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(receiver_->NumSkippedPackets(), skipped + 1) << c.name;
    skipped = receiver_->NumSkippedPackets();
  }
  // An empty input with a null pointer counts as a skipped packet like the others and must not be
  // dereferenced.
  receiver_->IncomingPacket(nullptr, 0);
  EXPECT_EQ(receiver_->NumSkippedPackets(), skipped + 1);
}

// Blocks are handled as they are reached: a bad header ends the parsing, but the PLI in front of
// it has already been accepted and is still reported.
TEST_F(RtcpReceiverTest, ValidBlocksBeforeABrokenOneStillCount) {
  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kOwnSsrc);
  rtc::Buffer buffer = pli.Build();
  // The built packet is copied into a vector so that stray bytes can be added behind it.
  std::vector<uint8_t> bytes(buffer.data(), buffer.data() + buffer.size());
  // Followed by a header claiming more than there is.
  bytes.insert(bytes.end(), {0x80, 0xC9, 0x00, 0x09});
  EXPECT_CALL(intra_frame_, OnReceivedIntraFrameRequest(kOwnSsrc));
  receiver_->IncomingPacket(bytes.data(), bytes.size());
  // An absolute count works here because this is the first input the fresh receiver gets.
  EXPECT_EQ(receiver_->NumSkippedPackets(), 1);
}

TEST_F(RtcpReceiverTest, RoundTripFromReportBlockAboutOurSenderReport) {
  // Our SR left at T; the remote held it 100 ms and its RR arrives at T + 150 ms: 50 ms round trip.
  const uint32_t sent_sr = CompactNtp(clock_.CurrentNtpTime());
  clock_.AdvanceTimeMilliseconds(150);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kOwnSsrc);
  block.SetLastSr(sent_sr);
  // The delay uses the same unit of 1/65536 second, so 100000 us becomes about 6554. The receiver
  // can then work out arrival minus last SR minus delay, 150 - 100 = 50 ms.
  block.SetDelayLastSr(SaturatedUsToCompactNtp(100000));
  block.SetFractionLost(25);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(block);

  // The block itself carries only the SSRC it is about; sender_ssrc has to be filled in from the
  // header of the enclosing report.
  EXPECT_CALL(owner_, OnReceivedRtcpReportBlocks(ElementsAre(AllOf(
                          Field(&RTCPReportBlock::source_ssrc, kOwnSsrc), Field(&RTCPReportBlock::fraction_lost, 25),
                          Field(&RTCPReportBlock::sender_ssrc, kRemoteSsrc)))));
  // One millisecond either way is allowed because both times are rounded to compact NTP units and
  // then back to milliseconds.
  EXPECT_CALL(rtt_stats_, OnRttUpdate(::testing::AllOf(::testing::Ge(49), ::testing::Le(51))));
  EXPECT_CALL(bandwidth_, OnReceivedRtcpReceiverReport(SizeIs(1), ::testing::Ge(49), _));
  Receive(rr);

  int64_t last = 0, avg = 0, min = 0, max = 0;
  // RTT() returns 0 on success and -1 when it has nothing for that SSRC. The lookup is by the SSRC
  // of the report's sender, not by our own stream.
  ASSERT_EQ(receiver_->RTT(kRemoteSsrc, &last, &avg, &min, &max), 0);
  EXPECT_NEAR(last, 50, 1);
  EXPECT_EQ(receiver_->RTT(kOtherSsrc, &last, nullptr, nullptr, nullptr), -1);
  std::vector<RTCPReportBlock> blocks;
  receiver_->StatisticsReceived(&blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].fraction_lost, 25);
}

// One report carries a block about a foreign stream and one about our RTX stream. ElementsAre with
// a single matcher demands a list of exactly one, so the foreign block must be filtered out and
// not merely passed along.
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
  // NTP() returns false until a sender report from the configured remote SSRC has arrived. The
  // report from kOtherSsrc below must leave that unchanged.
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
  // The clock is not advanced in this test, so the current time still equals the arrival time.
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

  // The copy keeps the three packet ids, so the media SSRC is the only difference that can explain
  // why it is ignored.
  rtcp::Nack not_ours = nack;
  not_ours.SetMediaSsrc(kOtherSsrc);
  // gmock tries the newest matching expectation first, so from here on any NACK callback fails the
  // test, although the earlier expectation remains in place.
  EXPECT_CALL(owner_, OnReceivedNack(_)).Times(0);
  Receive(not_ours);
  // The counters cover only NACKs for our stream: one packet asking for three sequence numbers.
  // Had the second been counted, they would read 2 and 6.
  EXPECT_EQ(receiver_->GetPacketTypeCounter().nack_packets, 1u);
  EXPECT_EQ(receiver_->GetPacketTypeCounter().nack_requests, 3u);
}

TEST_F(RtcpReceiverTest, ReceiveOnlyModulesIgnoreNacks) {
  // The fixture's receiver already exists, so the changed setting goes to a second receiver built
  // here. Both share owner_, but only the new one is given the packet.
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

  // Two calls from four packets: the PLI for our stream and the first FIR. The PLI for another
  // stream and the repeated FIR add none.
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
  // REMB sends the bitrate as an 18-bit mantissa and an exponent, so large values lose their low
  // bits. 1234567 needs a shift of 3, which leaves 154320 * 8 = 1234560; the range allows for this
  // loss.
  EXPECT_CALL(bandwidth_, OnReceivedEstimatedBitrate(::testing::AllOf(::testing::Ge(1234000u), ::testing::Le(1234567u))));
  Receive(remb);

  rtcp::TransportFeedback feedback;
  feedback.SetSenderSsrc(kRemoteSsrc);
  feedback.SetMediaSsrc(kOwnSsrc);
  feedback.SetBase(10, 5000000);
  // Sequence number 11 is left out, so the feedback describes a gap between 10 and 12.
  feedback.AddReceivedPacket(10, 5000000);
  feedback.AddReceivedPacket(12, 5004000);
  EXPECT_CALL(feedback_, OnTransportFeedback(Property(&rtcp::TransportFeedback::GetBaseSequence, 10)));
  Receive(feedback);
}

TEST_F(RtcpReceiverTest, CompoundPacketIsHandledBlockByBlock) {
  rtcp::CompoundPacket compound;
  // The receiver report comes first, as RTCP asks of a compound packet. Append() is given
  // ownership, so the pointers must not be used after the moves below.
  auto rr = ReportAboutOurStream();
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
  // The SDES block triggers no expected callback; a skip count of zero is what shows that it was
  // recognized.
  EXPECT_EQ(receiver_->NumSkippedPackets(), 0);
  EXPECT_GT(receiver_->LastReceivedReportBlockMs(), 0);
}

// One object implements all six observer interfaces, so a single pointer serves for each of the
// config fields set in MakeReceiver().
class MockOwnRtcpObservers : public RtcpFecBurstLossLengthObserver,
                             public RtcpRemoteRecentRtpQualityObserver,
                             public SendSideBweFeedbackObserver,
                             public MultiStreamSourceBrObserver,
                             public RtcpUserRequestAckObserver,
                             public RtcpCSSRequestObserver {
 public:
  MOCK_METHOD(void, OnRemoteBurstLossLength, (uint64_t), (override));
  MOCK_METHOD(void, OnRemoteRecentRtpQuality, (uint64_t), (override));
  MOCK_METHOD(void, OnSendSideBweFeedback, (uint32_t, uint16_t, uint8_t, uint16_t), (override));
  MOCK_METHOD(void, OnMultiStreamSourceBrUpdate, (int, int, MultiStreamSourceBitrates), (override));
  MOCK_METHOD(void, OnRtcpUserRequestAck, (uint32_t, uint16_t, uint16_t), (override));
  MOCK_METHOD(void, OnRtcpCSSRequest, (uint32_t, uint32_t, bool), (override));
};

class RtcpReceiverOwnPacketsTest : public RtcpReceiverTest {
 protected:
  // Must run before a test sends anything, because the receiver built by the base fixture knows
  // none of these observers. The replacement starts with fresh state, which is why the remote SSRC
  // has to be set again.
  void MakeReceiver(bool burst_loss_fec) {
    config_.burst_loss_length_observer = &own_;
    config_.recent_rtp_quality_observer = &own_;
    config_.send_side_bwe_feedback_observer = &own_;
    config_.multi_stream_source_br_observer = &own_;
    config_.user_request_ack_observer = &own_;
    config_.css_request_observer = &own_;
    config_.enable_audio_burst_loss_fec = burst_loss_fec;
    receiver_ = std::make_unique<RTCPReceiver>(config_, &owner_);
    receiver_->SetRemoteSSRC(kRemoteSsrc);
  }
  // For bytes that the packet classes would not produce, such as truncated blocks.
  void ReceiveBytes(const std::vector<uint8_t>& bytes) { receiver_->IncomingPacket(bytes.data(), bytes.size()); }

  ::testing::StrictMock<MockOwnRtcpObservers> own_;
};

// A receiver report, then every packet of ours in one compound: each block reaches its observer and the
// report block still counts.
TEST_F(RtcpReceiverOwnPacketsTest, CompoundWithOwnPacketsReachesEveryObserver) {
  MakeReceiver(/*burst_loss_fec=*/true);
  rtcp::CompoundPacket compound;
  auto rr = ReportAboutOurStream();
  compound.Append(std::move(rr));
  auto burst = std::make_unique<rtcp::RemoteBurstLossLengthEstimate>();
  burst->SetValue(rtcp::RemoteBurstLossLengthEstimate::MakeWord(kOwnSsrc, 1, 3, 1));
  compound.Append(std::move(burst));
  auto quality = std::make_unique<rtcp::RemoteRecentRtpQualityStats>();
  // The value sits in bits 48 and up, with the SSRC in the low 32 bits. The 64-bit type is needed
  // because shifting a plain int by 48 is undefined.
  quality->SetValue(uint64_t{40} << 48 | kOwnSsrc);
  compound.Append(std::move(quality));
  auto bwe = std::make_unique<rtcp::SendSideBweFeedback>();
  // This one packet feeds two callbacks: OnSendSideBweFeedback() gets estimate, round trip, loss
  // and sequence, while OnMultiStreamSourceBrUpdate() gets loss, round trip and the bitrates, so
  // 40 and 12 change places.
  rtcp::SendSideBweFeedback::SendSideBwe content;
  content.sendside_bwe = 800000;
  content.tcc_rtt = 40;
  content.fraction_loss = 12;
  content.sequence = 9;
  content.bitrates[kRemoteSsrc] = {{100000, 200000}};
  bwe->SetContent(content);
  compound.Append(std::move(bwe));
  auto reliable = std::make_unique<rtcp::RTCPReliablePacket>(
      0, rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo, std::vector<uint8_t>{1, 2, 3});
  reliable->SetSenderSsrc(kRemoteSsrc);
  compound.Append(std::move(reliable));
  auto ack = std::make_unique<rtcp::RTCPReliableAck>(4, rtcp::RTCPReliableType::kSimulcastStreams);
  // Unlike the reliable packet above, which carries the remote SSRC, the acknowledgement carries
  // our own, as it answers something sent on our stream.
  ack->SetSenderSsrc(kOwnSsrc);
  compound.Append(std::move(ack));
  auto css = std::make_unique<rtcp::RemoteSimulcastControl>();
  css->SetSenderSsrc(kRemoteSsrc);
  // Only the entry for our SSRC may lead to a callback. The strict mock would fail the test if
  // this foreign entry were reported too.
  css->AddEntry(kOtherSsrc, 0x01, false);
  css->AddEntry(kOwnSsrc, 0x05, false);
  compound.Append(std::move(css));
  compound.Append(std::make_unique<rtcp::UserRequestAck>(3, 17));

  ::testing::InSequence in_order;
  // While parsing (under the receiver's lock); the rest after the whole compound.
  EXPECT_CALL(own_, OnRtcpCSSRequest(kOwnSsrc, 5u, false));
  // InSequence makes the order of these statements the required order of calls. It is not the
  // order of the blocks: the quality word was appended before the bandwidth feedback but is
  // delivered after it.
  EXPECT_CALL(owner_, OnReceivedRtcpReportBlocks(SizeIs(1)));
  EXPECT_CALL(own_, OnRemoteBurstLossLength(rtcp::RemoteBurstLossLengthEstimate::MakeWord(kOwnSsrc, 1, 3, 1)));
  EXPECT_CALL(own_, OnSendSideBweFeedback(800000u, 40, 12, 9));
  EXPECT_CALL(own_, OnMultiStreamSourceBrUpdate(
                        12, 40, ElementsAre(::testing::Pair(kRemoteSsrc, ElementsAre(ElementsAre(100000u, 200000u))))));
  EXPECT_CALL(own_, OnRemoteRecentRtpQuality(uint64_t{40} << 48 | kOwnSsrc));
  EXPECT_CALL(own_, OnRtcpUserRequestAck(0u, 17, 111));
  EXPECT_CALL(owner_, OnReceivedReliableRTCP(ElementsAre(Property(&rtcp::RTCPReliablePacket::sequence, 0u)),
                                             ElementsAre(Property(&rtcp::RTCPReliableAck::sequence, 4u))));
  Receive(compound);
  EXPECT_EQ(receiver_->NumSkippedPackets(), 0);
}

TEST_F(RtcpReceiverOwnPacketsTest, BurstLossWordNeedsItsSwitch) {
  // The observer is registered here as well, so only the switch can account for the missing call.
  MakeReceiver(/*burst_loss_fec=*/false);
  rtcp::RemoteBurstLossLengthEstimate burst;
  burst.SetValue(1);
  Receive(burst);  // StrictMock: no call.
}

// Broken blocks of ours are skipped one by one; the report block after them still counts.
TEST_F(RtcpReceiverOwnPacketsTest, BadOwnBlocksAreSkippedNotPartlyDelivered) {
  MakeReceiver(/*burst_loss_fec=*/true);
  // Builds an application block by hand. The length field counts 32-bit words minus one: 12 data
  // bytes give (8 + 12) / 4 = 5, which stands for 24 bytes in all. The data size must be a
  // multiple of 4, or the division drops the rest, and sub_type must stay below 32 to keep out of
  // the upper header bits.
  auto zrtc = [](uint8_t sub_type, uint32_t ssrc, std::vector<uint8_t> data) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(0x80 | sub_type), 204, 0,
                                static_cast<uint8_t>((8 + data.size()) / 4), static_cast<uint8_t>(ssrc >> 24),
                                static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
                                static_cast<uint8_t>(ssrc), 'z', 'r', 't', 'c'};
    out.insert(out.end(), data.begin(), data.end());
    return out;
  };
  // `skipped` is the expected rise of the counter, not a verdict on the block. The reliable cases
  // expect 0 and still must not be delivered; their check is the Times(0) below.
  const struct {
    const char* name;
    std::vector<uint8_t> block;
    int skipped;
  } kCases[] = {
      {"burst loss of 12 bytes", zrtc(20, kRemoteSsrc, std::vector<uint8_t>(12, 1)), 1},
      {"quality of 4 bytes", zrtc(19, kRemoteSsrc, {0, 0, 0, 1}), 1},
      {"estimate with a record past the end", zrtc(18, kRemoteSsrc, {1, 0, 1, 0, 1, 0, 1, 0, 3, 0, 0, 0}), 1},
      {"unknown sub-type", zrtc(25, kRemoteSsrc, {}), 1},
      {"reliable packet of 4 bytes", zrtc(15, kRemoteSsrc, {0, 0, 0, 1}), 0},
      {"reliable ack of 12 bytes", zrtc(16, kRemoteSsrc, std::vector<uint8_t>(12, 0)), 0},
      {"reliable packet from a foreign SSRC", zrtc(15, kOtherSsrc, {0, 0, 0, 1, 2, 0, 0, 0}), 0},
      {"user request without its fixed part", {0x81, 0xDD, 0x00, 0x00}, 1},
      {"ack without its block", {0x81, 0xDD, 0x00, 0x01, 0x01, 0x01, 0x00, 0x07}, 1},
      {"ack with an absurd length", {0x81, 0xDD, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x07}, 1},
      {"set_layer from the server is ignored", {0x81, 0xDD, 0x00, 0x03, 3, 1, 0, 7, 0, 0, 0, 1, 0, 2, 0, 0}, 0},
      {"simulcast control, count 2, one entry",
       {0x82, 0xDC, 0x00, 0x03, 0x20, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10, 0x00, 0x05, 0x00, 0x00}, 1},
  };
  // Serialized once and appended to each case, so a report arriving shows that parsing resumed at
  // the right byte after the bad block.
  rtc::Buffer rr_bytes = ReportAboutOurStream()->Build();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> compound = c.block;
    compound.insert(compound.end(), rr_bytes.data(), rr_bytes.data() + rr_bytes.size());
    const int64_t skipped = receiver_->NumSkippedPackets();
    EXPECT_CALL(owner_, OnReceivedReliableRTCP(_, _)).Times(0);
    // An absurd length cannot be delimited: the report after it is lost with it.
    EXPECT_CALL(owner_, OnReceivedRtcpReportBlocks(SizeIs(1))).Times(c.block[2] == 0xFF ? 0 : 1);
    ReceiveBytes(compound);
    // Compares the rise only, since one receiver serves all cases. The owner's expectations are
    // then verified and cleared in each round; otherwise they would pile up and a failure would
    // lose its case name.
    EXPECT_EQ(receiver_->NumSkippedPackets() - skipped, c.skipped);
    ::testing::Mock::VerifyAndClearExpectations(&owner_);
  }
}

}  // namespace
}  // namespace webrtc
