/*
 * Runs the adapter through send and feedback rounds and checks what the network controller would
 * read: per-packet results, data in flight and failed lookups. The fixture's Send registers a
 * packet and at once reports it as sent by the socket, so its bytes count as outstanding. Feedback
 * builds an RTCP message in memory, which the tests pass straight to the adapter. Each test gets a
 * fresh adapter, so sequence unwrapping and the receive-time base start anew.
 */
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"

#include <gtest/gtest.h>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace webrtc {
namespace {

// Added to each packet's length when it is tracked, so a default packet of 1000 bytes counts as
// 1028.
constexpr size_t kOverhead = 28;

class TransportFeedbackAdapterTest : public ::testing::Test {
 protected:
  // Adds and sends packet `seq` of `size` bytes at `send_ms`.
  void Send(uint16_t seq, int64_t send_ms, size_t size = 1000, int cluster = PacedPacketInfo::kNotAProbe) {
    RtpPacketSendInfo info;
    info.transport_sequence_number = seq;
    info.ssrc = 1;
    info.length = size;
    info.packet_type = RtpPacketMediaType::kVideo;
    info.pacing_info.probe_cluster_id = cluster;
    adapter_.AddPacket(info, kOverhead, Timestamp::Millis(send_ms));
    rtc::SentPacket sent(seq, send_ms);
    sent.info.included_in_feedback = true;
    // Each Send overwrites this, so a test must check it before sending the next packet.
    last_sent_ = adapter_.ProcessSentPacket(sent);
  }

  // A feedback starting at `base`; arrivals as (seq, arrival us).
  static rtcp::TransportFeedback Feedback(uint16_t base, int64_t base_time_us,
                                          const std::vector<std::pair<uint16_t, int64_t>>& arrivals) {
    rtcp::TransportFeedback fb;
    // The base has to be set first, because arrivals are encoded relative to it; a sequence number
    // skipped between two arrivals is reported as lost.
    fb.SetBase(base, base_time_us);
    for (const auto& [seq, us] : arrivals)
      EXPECT_TRUE(fb.AddReceivedPacket(seq, us));
    return fb;
  }

  TransportFeedbackAdapter adapter_;
  std::optional<SentPacket> last_sent_;
};

TEST_F(TransportFeedbackAdapterTest, MatchesFeedbackToSentPackets) {
  Send(1, 1000, 1000, 4);
  ASSERT_TRUE(last_sent_);
  EXPECT_EQ(last_sent_->size.bytes(), 1000 + 28);
  EXPECT_EQ(last_sent_->pacing_info.probe_cluster_id, 4);
  Send(2, 1010);
  Send(3, 1020);
  EXPECT_EQ(adapter_.GetOutstandingData().bytes(), 3 * 1028);

  // 1 and 3 arrived 15 ms apart; 2 was lost.
  const auto fb = Feedback(1, 64000000, {{1, 64000000}, {3, 64015000}});
  auto msg = adapter_.ProcessTransportFeedback(fb, Timestamp::Millis(1100));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->feedback_time.ms(), 1100);
  EXPECT_EQ(msg->prior_in_flight.bytes(), 3 * 1028);
  // The feedback covers everything up to 3, so lost packet 2 leaves the in-flight total together
  // with 1 and 3.
  EXPECT_EQ(msg->data_in_flight.bytes(), 0);
  ASSERT_EQ(msg->packet_feedbacks.size(), 3u);
  EXPECT_TRUE(msg->packet_feedbacks[0].IsReceived());
  EXPECT_FALSE(msg->packet_feedbacks[1].IsReceived());
  EXPECT_TRUE(msg->packet_feedbacks[2].IsReceived());
  EXPECT_EQ(msg->packet_feedbacks[0].sent_packet.send_time.ms(), 1000);
  // Only the difference is checked, since receive times are mapped onto the local clock: 64015000
  // - 64000000 us is 15 ms.
  EXPECT_EQ((msg->packet_feedbacks[2].receive_time - msg->packet_feedbacks[0].receive_time).ms(), 15);
  EXPECT_EQ(msg->LostWithSendInfo().size(), 1u);
  EXPECT_EQ(adapter_.GetOutstandingData().bytes(), 0);
}

TEST_F(TransportFeedbackAdapterTest, LaterFeedbackMovesByReferenceTimeDelta) {
  Send(1, 1000);
  Send(2, 1200);
  auto first = adapter_.ProcessTransportFeedback(Feedback(1, 64000000, {{1, 64000000}}), Timestamp::Millis(1100));
  ASSERT_TRUE(first);
  // The second reference time is 192 ms later (in 64 ms units), its packet 5 ms after it.
  auto second = adapter_.ProcessTransportFeedback(Feedback(2, 64192000, {{2, 64197000}}), Timestamp::Millis(1300));
  ASSERT_TRUE(second);
  // 192 ms between the reference times plus the 5 ms arrival offset gives 197; the 200 ms between
  // the two feedbacks reaching us (1100 to 1300) plays no part.
  EXPECT_EQ((second->packet_feedbacks[0].receive_time - first->packet_feedbacks[0].receive_time).ms(), 197);
}

TEST_F(TransportFeedbackAdapterTest, UnknownAndUnsentPackets) {
  Send(5, 1000);
  // 6 is added but the socket has not reported it sent.
  RtpPacketSendInfo info;
  info.transport_sequence_number = 6;
  info.length = 500;
  adapter_.AddPacket(info, kOverhead, Timestamp::Millis(1001));
  // 3 and 4 were never sent by us.
  auto msg = adapter_.ProcessTransportFeedback(Feedback(3, 0, {{3, 0}, {4, 1000}, {5, 2000}, {6, 3000}}),
                                               Timestamp::Millis(1100));
  ASSERT_TRUE(msg);
  // Only 5 yields a result. 3 and 4 fail the lookup, while 6 is known but unsent, so it is left
  // out without counting as a failed lookup.
  ASSERT_EQ(msg->packet_feedbacks.size(), 1u);
  EXPECT_EQ(msg->packet_feedbacks[0].sent_packet.sequence_number, 5);
  EXPECT_EQ(adapter_.failed_lookups(), 2u);
  EXPECT_EQ(msg->sendless_arrival_times.size(), 2u);
}

TEST_F(TransportFeedbackAdapterTest, FeedbackOfOnlyUnknownPacketsYieldsNothing) {
  EXPECT_FALSE(adapter_.ProcessTransportFeedback(Feedback(100, 0, {{100, 0}}), Timestamp::Millis(10)));
  rtcp::TransportFeedback empty;
  EXPECT_FALSE(adapter_.ProcessTransportFeedback(empty, Timestamp::Millis(10)));
}

TEST_F(TransportFeedbackAdapterTest, SocketRetryIsAccountedOnce) {
  Send(1, 1000);
  ASSERT_TRUE(last_sent_);
  rtc::SentPacket again(1, 1005);
  again.info.included_in_feedback = true;
  // A second report for the same packet returns nothing and leaves 1028 bytes in flight rather
  // than 2056.
  EXPECT_FALSE(adapter_.ProcessSentPacket(again));
  EXPECT_EQ(adapter_.GetOutstandingData().bytes(), 1028);
}

TEST_F(TransportFeedbackAdapterTest, SequenceNumbersWrap) {
  Send(65535, 1000);
  Send(0, 1001);
  Send(1, 1002);
  auto msg = adapter_.ProcessTransportFeedback(Feedback(65535, 0, {{65535, 0}, {0, 1000}, {1, 2000}}),
                                               Timestamp::Millis(1100));
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->packet_feedbacks.size(), 3u);
  // The numbers unwrap to 65535, 65536 and 65537, so the order holds; the raw values 65535 and 1
  // would fail here.
  EXPECT_LT(msg->packet_feedbacks[0].sent_packet.sequence_number, msg->packet_feedbacks[2].sent_packet.sequence_number);
  EXPECT_EQ(adapter_.GetOutstandingData().bytes(), 0);
}

TEST_F(TransportFeedbackAdapterTest, LateReportOfLostPacket) {
  Send(1, 1000);
  Send(2, 1001);
  auto first = adapter_.ProcessTransportFeedback(Feedback(1, 0, {{1, 0}}), Timestamp::Millis(1100));
  ASSERT_TRUE(first);
  // The first feedback ends at 1, so packet 2 gets no result yet, neither received nor lost.
  EXPECT_EQ(first->packet_feedbacks.size(), 1u);
  // 2 arrives in a later feedback, after all.
  auto second = adapter_.ProcessTransportFeedback(Feedback(2, 0, {{2, 1000}}), Timestamp::Millis(1200));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->packet_feedbacks.size(), 1u);
  EXPECT_TRUE(second->packet_feedbacks[0].IsReceived());
  EXPECT_EQ(adapter_.GetOutstandingData().bytes(), 0);
}

}  // namespace
}  // namespace webrtc
