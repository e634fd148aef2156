/*
 * Builds an RTCPSender on a simulated clock and on a transport that stores each datagram, then
 * parses the stored bytes to check contents and block order. The fixture wires clock, transport,
 * report blocks and configuration into the sender. A test changes the sender or the feedback
 * state, calls SendRTCP() or another sending method, and looks at the newest datagram. Time moves
 * only when a test advances the clock, so due times and delays can be compared exactly or within
 * narrow bounds. Some tests alter the configuration and build another sender from it.
 */
#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/time_util.h"
#include "modules/rtp_rtcp/test/rtcp_packet_parser.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace rtcp_sender_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Two different values, so that a packet with the sender and media SSRC swapped fails its
// comparison.
constexpr uint32_t kSenderSsrc = 0x11111111;
constexpr uint32_t kRemoteSsrc = 0x22222222;

// A fixed set of report blocks standing in for the receive statistics.
class FixedReportBlocks : public ReceiveStatisticsProvider {
 public:
  std::vector<rtcp::ReportBlock> RtcpReportBlocks(size_t max_blocks) override {
    // The limit is applied to a copy, so a small limit in one report does not shorten the blocks
    // given to the next.
    std::vector<rtcp::ReportBlock> result = blocks;
    if (result.size() > max_blocks) result.resize(max_blocks);
    return result;
  }
  std::vector<rtcp::ReportBlock> blocks;
};

// The members that the configuration points to are declared before sender_, so they are destroyed
// after it. The configuration is itself a member, which lets a test change it and construct
// another sender with the same clock and transport.
class RtcpSenderTest : public ::testing::Test {
 protected:
  RtcpSenderTest() : clock_(1335900000) {
    config_.clock = &clock_;
    config_.outgoing_transport = &transport_;
    config_.receive_statistics = &statistics_;
    config_.local_media_ssrc = kSenderSsrc;
    sender_ = std::make_unique<RTCPSender>(config_);
    sender_->SetRemoteSSRC(kRemoteSsrc);
    // Switching RTCP on also schedules the first report, counted from the clock's present time.
    sender_->SetRTCPStatus(RtcpMode::kCompound);
  }

  // Returns a reference into the transport's list, so use it before the list is cleared or another
  // packet is captured. ASSERT macros need a void function. An empty list is therefore recorded as
  // a failure and the caller gets the static empty vector, which outlives the call.
  const std::vector<uint8_t>& LastRtcp() {
    EXPECT_FALSE(transport_.rtcp.empty());
    static const std::vector<uint8_t> kEmpty;
    return transport_.rtcp.empty() ? kEmpty : transport_.rtcp.back();
  }

  SimulatedClock clock_;
  test::CapturingTransport transport_;
  FixedReportBlocks statistics_;
  RtpRtcp::Configuration config_;
  std::unique_ptr<RTCPSender> sender_;
  RTCPSender::FeedbackState state_;
};

// While RTCP is off, reports and feedback are both refused with -1 and no report becomes due, so a
// caller that polls for due reports stays quiet.
TEST_F(RtcpSenderTest, NothingIsSentWhileOff) {
  sender_->SetRTCPStatus(RtcpMode::kOff);
  EXPECT_EQ(sender_->SendRTCP(state_, kRtcpReport), -1);
  EXPECT_EQ(sender_->SendRTCP(state_, kRtcpPli), -1);
  EXPECT_FALSE(sender_->TimeToSendRTCPReport());
  EXPECT_TRUE(transport_.rtcp.empty());
}

TEST_F(RtcpSenderTest, CompoundReportOfAReceiverIsRrThenSdes) {
  ASSERT_EQ(sender_->SetCNAME("peer@host"), 0);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  ASSERT_EQ(transport_.rtcp.size(), 1u);
  // Each pair is the packet type and the five-bit field in the header's first byte, which holds a
  // count or a format. Here 201 has 0 report blocks, as the statistics are empty, and 202 has 1
  // chunk.
  EXPECT_THAT(test::RtcpBlockTypes(LastRtcp()), ElementsAre(Pair(201, 0), Pair(202, 1)));
  auto sdes = test::FindRtcpBlock<rtcp::Sdes>(LastRtcp(), 202);
  ASSERT_TRUE(sdes);
  ASSERT_EQ(sdes->chunks().size(), 1u);
  EXPECT_EQ(sdes->chunks()[0].ssrc, kSenderSsrc);
  EXPECT_EQ(sdes->chunks()[0].cname, "peer@host");
}

TEST_F(RtcpSenderTest, SenderReportCarriesNowInNtpAndExtrapolatedRtpTime) {
  sender_->SetTimestampOffset(1000);
  sender_->SetRtpClockRate(96, 90000);
  // Ties RTP time 5000 to the present clock reading. The report extrapolates from this pair: 20 ms
  // later it must show 1000 + 5000 + 20 * 90 = 7800.
  sender_->SetLastRtpTime(5000, clock_.TimeInMilliseconds(), 96);
  clock_.AdvanceTimeMilliseconds(20);  // 1800 ticks at 90 kHz.
  // Sending status decides the report type: a sender gets a 200 block where a receiver gets 201.
  ASSERT_EQ(sender_->SetSendingStatus(state_, true), 0);
  // The packet and byte counts come from the state passed to SendRTCP(), so they must be filled in
  // before that call.
  state_.packets_sent = 12;
  state_.media_bytes_sent = 3400;
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  auto sr = test::FindRtcpBlock<rtcp::SenderReport>(LastRtcp(), 200);
  ASSERT_TRUE(sr);
  EXPECT_EQ(sr->sender_ssrc(), kSenderSsrc);
  EXPECT_EQ(sr->rtp_timestamp(), 1000u + 5000u + 1800u);
  EXPECT_EQ(static_cast<uint64_t>(sr->ntp()), static_cast<uint64_t>(clock_.CurrentNtpTime()));
  EXPECT_EQ(sr->sender_packet_count(), 12u);
  EXPECT_EQ(sr->sender_octet_count(), 3400u);
  EXPECT_EQ(test::RtcpBlockTypes(LastRtcp()).front().first, 200);
}

TEST_F(RtcpSenderTest, ReportBlocksCarryTheDelaySinceTheRemoteSenderReport) {
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kRemoteSsrc);
  block.SetFractionLost(10);
  statistics_.blocks = {block};
  // The arrival time is taken before the clock moves. The sender reports the present time minus
  // this one, 500 ms, which is 0.5 * 65536 = 32768 units. The tolerance of 2 leaves room for
  // rounding in the NTP fractions.
  NtpTime sr_arrival = clock_.CurrentNtpTime();
  state_.last_rr_ntp_secs = sr_arrival.seconds();
  state_.last_rr_ntp_frac = sr_arrival.fractions();
  // This value is echoed unchanged as last_sr, which lets the remote side match the block to its
  // own report.
  state_.remote_sr = 0x12345678;
  clock_.AdvanceTimeMilliseconds(500);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  auto rr = test::FindRtcpBlock<rtcp::ReceiverReport>(LastRtcp(), 201);
  ASSERT_TRUE(rr);
  ASSERT_EQ(rr->report_blocks().size(), 1u);
  const rtcp::ReportBlock& sent = rr->report_blocks()[0];
  EXPECT_EQ(sent.source_ssrc(), kRemoteSsrc);
  EXPECT_EQ(sent.fraction_lost(), 10);
  EXPECT_EQ(sent.last_sr(), 0x12345678u);
  // 500 ms in 1/65536 s.
  EXPECT_NEAR(sent.delay_since_last_sr(), 32768u, 2u);
}

// The same PLI travels alone in reduced-size mode but behind a receiver report in compound mode. A
// report asked for in reduced-size mode lacks the SDES that a compound one carries.
TEST_F(RtcpSenderTest, FeedbackAloneInReducedSizeModeAndWithAReportInCompoundMode) {
  struct Case {
    RtcpMode mode;
    RTCPPacketType type;
    std::vector<std::pair<uint8_t, uint8_t>> expected;
  } cases[] = {
      {RtcpMode::kReducedSize, kRtcpPli, {{206, 1}}},
      {RtcpMode::kReducedSize, kRtcpFir, {{206, 4}}},
      {RtcpMode::kCompound, kRtcpPli, {{201, 0}, {206, 1}}},
      {RtcpMode::kReducedSize, kRtcpReport, {{201, 0}}},
  };
  for (const Case& c : cases) {
    // One sender serves all cases, so the list is emptied to let the size check below count this
    // case's datagrams only.
    transport_.rtcp.clear();
    sender_->SetRTCPStatus(c.mode);
    ASSERT_EQ(sender_->SendRTCP(state_, c.type), 0);
    ASSERT_EQ(transport_.rtcp.size(), 1u);
    EXPECT_EQ(test::RtcpBlockTypes(transport_.rtcp[0]), c.expected) << static_cast<int>(c.mode) << " " << c.type;
  }
}

TEST_F(RtcpSenderTest, NackPliAndFirAddressTheRemoteStreamAndAreCounted) {
  // In a NACK item one packet number is followed by a 16-bit mask for the next 16 numbers.
  // Starting from 0, the numbers 1 and 16 are the two ends of that mask, while 65535 lies outside
  // it and needs an item of its own.
  const uint16_t kList[] = {0, 1, 16, 65535};
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpNack, 4, kList), 0);
  auto nack = test::FindRtcpBlock<rtcp::Nack>(LastRtcp(), 205, 1);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->media_ssrc(), kRemoteSsrc);
  EXPECT_EQ(nack->sender_ssrc(), kSenderSsrc);
  EXPECT_THAT(nack->packet_ids(), ElementsAre(0, 1, 16, 65535));
  // Repeats only 0 and 1. The request total below therefore becomes 4 + 2 = 6 while the unique
  // count stays at 4.
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpNack, 2, kList), 0);

  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpFir), 0);
  auto fir1 = test::FindRtcpBlock<rtcp::Fir>(LastRtcp(), 206, 4);
  // Both requests are kept in parsed form so that their numbers can be compared. The number has 8
  // bits, hence the cast below, which lets 255 be followed by 0.
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpFir), 0);
  auto fir2 = test::FindRtcpBlock<rtcp::Fir>(LastRtcp(), 206, 4);
  ASSERT_TRUE(fir1 && fir2);
  ASSERT_EQ(fir1->requests().size(), 1u);
  EXPECT_EQ(fir1->requests()[0].ssrc, kRemoteSsrc);
  // A new request, a new sequence number.
  EXPECT_EQ(static_cast<uint8_t>(fir1->requests()[0].seq_nr + 1), fir2->requests()[0].seq_nr);

  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpPli), 0);
  auto pli = test::FindRtcpBlock<rtcp::Pli>(LastRtcp(), 206, 1);
  ASSERT_TRUE(pli);
  EXPECT_EQ(pli->media_ssrc(), kRemoteSsrc);

  RtcpPacketTypeCounter counter = sender_->GetPacketTypeCounter();
  EXPECT_EQ(counter.nack_packets, 2u);
  EXPECT_EQ(counter.nack_requests, 6u);
  EXPECT_EQ(counter.unique_nack_requests, 4u);
  EXPECT_EQ(counter.fir_packets, 2u);
  EXPECT_EQ(counter.pli_packets, 1u);
}

TEST_F(RtcpSenderTest, RembStaysInEveryReportUntilUnset) {
  // The estimate is state held by the sender, not a one-time message. Two reports in a row must
  // carry it, and only UnsetRemb() ends that.
  sender_->SetRemb(300000, {kRemoteSsrc});
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    auto remb = test::FindRtcpBlock<rtcp::Remb>(LastRtcp(), 206, 15);
    ASSERT_TRUE(remb) << i;
    EXPECT_EQ(remb->bitrate_bps(), 300000);
    EXPECT_THAT(remb->ssrcs(), ElementsAre(kRemoteSsrc));
  }
  sender_->UnsetRemb();
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  EXPECT_FALSE(test::FindRtcpBlock<rtcp::Remb>(LastRtcp(), 206, 15));
}

TEST_F(RtcpSenderTest, ApplicationDataIsCheckedAndSentOnce) {
  const uint8_t kData[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(sender_->SetApplicationSpecificData(3, 0x7A727463, kData, 6), -1);  // Not whole words.
  EXPECT_EQ(sender_->SetApplicationSpecificData(32, 0x7A727463, kData, 8), -1);  // Sub-type has 5 bits.
  // Sub-type 3 fits in 5 bits and 8 bytes make two whole words, so this call is accepted. The data
  // waits in the sender until a report takes it along.
  ASSERT_EQ(sender_->SetApplicationSpecificData(3, 0x7A727463, kData, 8), 0);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  auto app = test::FindRtcpBlock<rtcp::App>(LastRtcp(), 204);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->sub_type(), 3);
  EXPECT_EQ(app->name(), 0x7A727463u);
  EXPECT_EQ(std::vector<uint8_t>(app->data(), app->data() + app->data_size()),
            std::vector<uint8_t>(kData, kData + 8));
  // The first report used up the data, so the second must have no such block.
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  EXPECT_FALSE(test::FindRtcpBlock<rtcp::App>(LastRtcp(), 204));
}

TEST_F(RtcpSenderTest, StoppingSendsAByeLast) {
  ASSERT_EQ(sender_->SetSendingStatus(state_, true), 0);
  // Starting to send puts nothing on the wire; only the change back to not sending does.
  EXPECT_TRUE(transport_.rtcp.empty());
  // The stop itself triggers the packet, with no call to SendRTCP(). The BYE has to close the
  // datagram, behind the report.
  ASSERT_EQ(sender_->SetSendingStatus(state_, false), 0);
  ASSERT_EQ(transport_.rtcp.size(), 1u);
  auto types = test::RtcpBlockTypes(LastRtcp());
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back().first, 203);
  auto bye = test::FindRtcpBlock<rtcp::Bye>(LastRtcp(), 203);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->sender_ssrc(), kSenderSsrc);
}

TEST_F(RtcpSenderTest, ReportIntervalIsRandomisedAroundTheConfiguredOne) {
  const int64_t start = clock_.TimeInMilliseconds();
  // The first report comes after half an interval (set when RTCP was switched on).
  EXPECT_EQ(sender_->NextReportTimeMsForTesting(), start + RTCPSender::kDefaultVideoReportIntervalMs / 2);
  // A set drops duplicates, so its size shows how many different intervals were drawn. More than
  // 10 out of 50 is enough to tell a random interval from a fixed one.
  std::set<int64_t> intervals;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    // The clock stands still in this loop, so each result is the interval just drawn, which must
    // lie between half and one and a half times the configured one.
    int64_t interval = sender_->NextReportTimeMsForTesting() - clock_.TimeInMilliseconds();
    EXPECT_GE(interval, RTCPSender::kDefaultVideoReportIntervalMs / 2);
    EXPECT_LE(interval, RTCPSender::kDefaultVideoReportIntervalMs * 3 / 2);
    intervals.insert(interval);
  }
  EXPECT_GT(intervals.size(), 10u);
  EXPECT_FALSE(sender_->TimeToSendRTCPReport());
  // Advancing by the longest possible interval makes the report due whatever value was drawn last.
  clock_.AdvanceTimeMilliseconds(RTCPSender::kDefaultVideoReportIntervalMs * 3 / 2);
  EXPECT_TRUE(sender_->TimeToSendRTCPReport());
}

TEST_F(RtcpSenderTest, AudioStreamsReportEveryFiveSecondsOnAverage) {
  config_.audio = true;
  // The audio flag is passed in at construction, so a new sender is needed. As with video, its
  // first report is due after half of the interval, here the audio one.
  RTCPSender audio_sender(config_);
  audio_sender.SetRTCPStatus(RtcpMode::kCompound);
  EXPECT_EQ(audio_sender.NextReportTimeMsForTesting(),
            clock_.TimeInMilliseconds() + RTCPSender::kDefaultAudioReportIntervalMs / 2);
}

TEST_F(RtcpSenderTest, TransportFeedbackAndCombinedPacketsLeaveAtOnce) {
  rtcp::TransportFeedback feedback;
  feedback.SetMediaSsrc(kRemoteSsrc);
  feedback.SetBase(100, 1000000);
  ASSERT_TRUE(feedback.AddReceivedPacket(100, 1000000));
  // Number 101 is left out, so the feedback also has a gap to describe.
  ASSERT_TRUE(feedback.AddReceivedPacket(102, 1002000));
  // Compound mode is on, yet the feedback goes out without a report in front of it.
  EXPECT_TRUE(sender_->SendFeedbackPacket(feedback));
  EXPECT_THAT(test::RtcpBlockTypes(LastRtcp()), ElementsAre(Pair(205, 15)));

  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  // No sender SSRC is set here; the sender must fill in its own, as checked at the end.
  auto pli = std::make_unique<rtcp::Pli>();
  pli->SetMediaSsrc(kRemoteSsrc);
  packets.push_back(std::move(pli));
  // The list owns its packets, so it gets a copy of the local feedback object.
  packets.push_back(std::make_unique<rtcp::TransportFeedback>(feedback));
  // Ownership moves to the sender, which writes the blocks into one datagram in list order.
  sender_->SendCombinedRtcpPacket(std::move(packets));
  EXPECT_THAT(test::RtcpBlockTypes(LastRtcp()), ElementsAre(Pair(206, 1), Pair(205, 15)));
  auto sent_pli = test::FindRtcpBlock<rtcp::Pli>(LastRtcp(), 206, 1);
  ASSERT_TRUE(sent_pli);
  EXPECT_EQ(sent_pli->sender_ssrc(), kSenderSsrc);
}

// The block of type 221 in a datagram, as bytes.
std::vector<uint8_t> UserRequestBlock(const std::vector<uint8_t>& datagram) {
  rtcp::CommonHeader header;
  // The step to the next block relies on the header parsed in the loop body. A failed parse
  // therefore has to leave the loop before NextPacket() is called. The result is empty if no such
  // block is found.
  for (const uint8_t* p = datagram.data(); p < datagram.data() + datagram.size(); p = header.NextPacket()) {
    if (!header.Parse(p, datagram.data() + datagram.size() - p)) break;
    if (header.type() == 221) return std::vector<uint8_t>(p, p + header.packet_size());
  }
  return {};
}

TEST_F(RtcpSenderTest, UserRequestsRideOnTheNextReportNewestOnly) {
  // Each case gives a request, whether it alone makes a report due, and the exact bytes expected.
  // A layer request is urgent, while a pause waits for the regular report.
  const struct {
    const char* name;
    std::function<void()> request;
    bool report_due_at_once;
    std::vector<uint8_t> block;
  } kCases[] = {
      {"set_layer 2, sequence 7", [&] { sender_->SendUserRequestLayer(2, 7); }, true,
       {0x81, 0xDD, 0x00, 0x03, 0x03, 0x01, 0x00, 0x07, 0x22, 0x22, 0x22, 0x22, 0x00, 0x02, 0x00, 0x00}},
      {"pause, sequence 8", [&] { sender_->SendUserPauseOrResume(true, 8); }, false,
       {0x81, 0xDD, 0x00, 0x02, 0x04, 0x01, 0x00, 0x08, 0x22, 0x22, 0x22, 0x22}},
      {"layer then resume: only the resume", [&] {
         // The sender holds one pending request, so the resume replaces the layer request. The
         // report stays due at once, since the layer request had already brought it forward.
         sender_->SendUserRequestLayer(1, 9);
         sender_->SendUserPauseOrResume(false, 10);
       }, true, {0x81, 0xDD, 0x00, 0x02, 0x05, 0x01, 0x00, 0x0A, 0x22, 0x22, 0x22, 0x22}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);  // the regular report moves into the future
    c.request();
    // The clock has not moved since the last report, so only the request can have made another one
    // due.
    EXPECT_EQ(sender_->TimeToSendRTCPReport(), c.report_due_at_once);
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    EXPECT_EQ(UserRequestBlock(LastRtcp()), c.block);
    EXPECT_EQ(test::RtcpBlockTypes(LastRtcp()).front().first, 201) << "the report comes first";
    // One-shot: the next report has none.
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    EXPECT_TRUE(UserRequestBlock(LastRtcp()).empty());
  }
}

TEST_F(RtcpSenderTest, ReliablePayloadsRideOnReportsAndOnTheirOwn) {
  // With a remote SSRC the channel speaks for it.
  sender_->AddReliablePayload(rtcp::RTCPReliableType::kSimulcastStreams, std::vector<uint8_t>{0, 0});
  // The payload needs no call of its own while reports flow; this one carries it as its last
  // block.
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  auto reliable = test::FindRtcpBlock<rtcp::App>(LastRtcp(), 204);
  ASSERT_TRUE(reliable);
  EXPECT_EQ(reliable->sub_type(), rtcp::kZrtcReliablePacket);
  EXPECT_EQ(reliable->sender_ssrc(), kRemoteSsrc);
  EXPECT_EQ(test::RtcpBlockTypes(LastRtcp()).back().first, 204) << "after the other packets";

  // Not due again before 1.2 x the initial 1000 ms; then alone, without a report.
  EXPECT_FALSE(sender_->SendReliableDue());
  clock_.AdvanceTimeMilliseconds(1201);
  // The count is taken first so that the check below proves exactly one more datagram.
  const size_t sent = transport_.rtcp.size();
  EXPECT_TRUE(sender_->SendReliableDue());
  ASSERT_EQ(transport_.rtcp.size(), sent + 1);
  // The second number of the pair is the APP sub-type, and no 201 stands before it.
  EXPECT_EQ(test::RtcpBlockTypes(LastRtcp()), (std::vector<std::pair<uint8_t, uint8_t>>{{204, 15}}));
}

// Returns a fixed size and counts the calls, so that a test can tell whether the sender consulted
// it at all.
class FixedJitterBuffer : public RTCPJBSizeInterface {
 public:
  JitterBufferSize GetJitterBufferSize() override {
    ++asked;
    return size;
  }
  const char* JitterBufferKind() const override { return "Audio"; }
  JitterBufferSize size;
  int asked = 0;
};

// Sub-types 10 and 11 carry their value little-endian, the jitter buffer's SSRC in the name field.
TEST_F(RtcpSenderTest, JitterBufferAndReceiveLossReportsAreLittleEndian) {
  FixedJitterBuffer jitter_buffer;
  // The first value must come back in the name field and the second as the data: 1001 is 0x03E9,
  // so the low byte 0xE9 leads. The block has four data bytes, with no room for the third value.
  jitter_buffer.size = {0x33445566, 1001, 9};
  config_.jitter_buffer_size_source = &jitter_buffer;
  // The source is part of the configuration given to the constructor, so the fixture's sender is
  // replaced.
  sender_ = std::make_unique<RTCPSender>(config_);
  sender_->SetRTCPStatus(RtcpMode::kCompound);
  // Parses the newest datagram afresh on each call, so call it again after each send.
  auto app_of_last = [&] { return test::FindRtcpBlock<rtcp::App>(LastRtcp(), 204); };

  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  auto app = app_of_last();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->sub_type(), 10);
  EXPECT_EQ(app->name(), 0x33445566u);
  EXPECT_EQ(std::vector<uint8_t>(app->data(), app->data() + app->data_size()),
            (std::vector<uint8_t>{0xE9, 0x03, 0x00, 0x00}));

  // A pending receive-loss value goes first, alone; the jitter buffer is not asked meanwhile.
  sender_->OnTransportRecvLoss(0x01020304);
  // Read after the first report, so that an equal count later means the second report did not ask.
  const int asked = jitter_buffer.asked;
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  app = app_of_last();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->sub_type(), 11);
  // A loss value belongs to no single stream, so the name field is zero.
  EXPECT_EQ(app->name(), 0u);
  EXPECT_EQ(std::vector<uint8_t>(app->data(), app->data() + app->data_size()),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(jitter_buffer.asked, asked);

  // While media is sent, no jitter-buffer report.
  sender_->SetSendingStatus(state_, true);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  // Both sources are silent now: the loss value went out with the previous report, and sending
  // holds back the jitter buffer.
  EXPECT_FALSE(app_of_last());
}

}  // namespace
}  // namespace rtcp_sender_unittest
}  // namespace webrtc
