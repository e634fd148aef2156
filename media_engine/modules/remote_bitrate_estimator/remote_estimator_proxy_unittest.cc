/*
 * Drives a RemoteEstimatorProxy with hand-made arrivals and checks the transport feedback it emits
 * and the period it asks for. The fixture feeds packets through Incoming(); Process() then makes
 * the proxy call a lambda that stores each reparsed message in feedbacks_, which the tests read.
 * Arrival times are passed explicitly, so only the period test moves the simulated clock. A
 * parameterized test checks bitrate against interval without sending anything.
 */
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"

#include <gtest/gtest.h>

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x11223344;

class RemoteEstimatorProxyTest : public ::testing::Test {
 protected:
  RemoteEstimatorProxyTest()
      : clock_(Timestamp::Millis(100000)),
        proxy_(&clock_, [this](std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) {
          for (auto& packet : packets) {
            // Serialized and parsed again: what a real receiver of our RTCP would see.
            const rtc::Buffer bytes = packet->Build();
            auto parsed = rtcp::TransportFeedback::ParseFrom(bytes.data(), bytes.size());
            EXPECT_TRUE(parsed);
            if (parsed)
              feedbacks_.push_back(std::move(*parsed));
          }
          return true;
        }) {}

  void Incoming(uint16_t seq, int64_t arrival_ms, bool with_seq = true) {
    RTPHeader header;
    header.ssrc = kMediaSsrc;
    header.extension.hasTransportSequenceNumber = with_seq;
    header.extension.transportSequenceNumber = seq;
    proxy_.IncomingPacket(arrival_ms, 1000, header);
  }

  // Received sequence numbers and their arrival times (ms, relative to the first) of a feedback.
  static std::vector<std::pair<uint16_t, int64_t>> Arrivals(const rtcp::TransportFeedback& fb) {
    std::vector<std::pair<uint16_t, int64_t>> result;
    // Each delta counts from the previous received packet, so the sum must run over them in order;
    // lost packets are not in the list.
    int64_t time_us = fb.GetBaseTimeUs();
    for (const auto& packet : fb.GetReceivedPackets()) {
      time_us += packet.delta_us();
      result.push_back({packet.sequence_number(), time_us / 1000});
    }
    return result;
  }

  // Declared before proxy_, which is given its address: members are destroyed in reverse order, so
  // the clock outlives the proxy.
  SimulatedClock clock_;
  RemoteEstimatorProxy proxy_;
  std::vector<rtcp::TransportFeedback> feedbacks_;
};

TEST_F(RemoteEstimatorProxyTest, ReportsArrivalsAndLosses) {
  Incoming(10, 100000);
  Incoming(11, 100003);
  // 12 lost.
  Incoming(13, 100010);
  // Were the later time taken, the gap from 10 to 11 would read 20 ms instead of the 3 ms checked
  // below.
  Incoming(11, 100020);  // a duplicate keeps its first arrival
  proxy_.Process();
  ASSERT_EQ(feedbacks_.size(), 1u);
  const rtcp::TransportFeedback& fb = feedbacks_[0];
  EXPECT_EQ(fb.media_ssrc(), kMediaSsrc);
  EXPECT_EQ(fb.GetBaseSequence(), 10);
  // Four statuses cover 10 to 13 with the lost 12 included, while only three packets have an
  // arrival.
  EXPECT_EQ(fb.GetPacketStatusCount(), 4u);
  const auto arrivals = Arrivals(fb);
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_EQ(arrivals[0].first, 10);
  EXPECT_EQ(arrivals[1].first, 11);
  EXPECT_EQ(arrivals[2].first, 13);
  EXPECT_EQ(arrivals[1].second - arrivals[0].second, 3);
  EXPECT_EQ(arrivals[2].second - arrivals[0].second, 10);

  // Nothing new: no feedback. New packets: the next one starts after the last reported.
  proxy_.Process();
  EXPECT_EQ(feedbacks_.size(), 1u);
  Incoming(14, 100030);
  proxy_.Process();
  ASSERT_EQ(feedbacks_.size(), 2u);
  EXPECT_EQ(feedbacks_[1].GetBaseSequence(), 14);
  EXPECT_EQ(feedbacks_[1].GetFeedbackSequenceNumber(), feedbacks_[0].GetFeedbackSequenceNumber() + 1);
}

TEST_F(RemoteEstimatorProxyTest, SequenceNumbersWrap) {
  Incoming(65534, 100000);
  Incoming(65535, 100001);
  // After unwrapping, 0 and 1 sort behind 65535, so all four fit one feedback that starts at
  // 65534.
  Incoming(0, 100002);
  Incoming(1, 100003);
  proxy_.Process();
  ASSERT_EQ(feedbacks_.size(), 1u);
  EXPECT_EQ(feedbacks_[0].GetBaseSequence(), 65534);
  EXPECT_EQ(feedbacks_[0].GetPacketStatusCount(), 4u);
  EXPECT_EQ(Arrivals(feedbacks_[0]).size(), 4u);
}

TEST_F(RemoteEstimatorProxyTest, IgnoresPacketsWithoutSequenceNumberOrTime) {
  Incoming(5, 100000, /*with_seq=*/false);
  Incoming(6, -1);
  proxy_.Process();
  EXPECT_TRUE(feedbacks_.empty());
}

TEST_F(RemoteEstimatorProxyTest, LongGapSplitsIntoSeveralFeedbacks) {
  // Two arrivals 10 s apart do not fit the 16-bit delta of one feedback.
  Incoming(1, 100000);
  // Deltas are signed 16-bit counts of 250 us, so one reaches about 8.2 s at most; 10 s would need
  // 40000 counts, above 32767.
  Incoming(2, 110000);
  proxy_.Process();
  ASSERT_EQ(feedbacks_.size(), 2u);
  EXPECT_EQ(feedbacks_[0].GetBaseSequence(), 1);
  EXPECT_EQ(feedbacks_[1].GetBaseSequence(), 2);
}

TEST_F(RemoteEstimatorProxyTest, ProcessPeriod) {
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 0);
  proxy_.Process();
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), RemoteEstimatorProxy::kDefaultSendIntervalMs);
  clock_.AdvanceTimeMilliseconds(40);
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 60);
  proxy_.SetSendPeriodicFeedback(false);
  EXPECT_GT(proxy_.TimeUntilNextProcess(), 1000000);
}

struct IntervalCase {
  int bitrate_bps;
  int64_t expected_interval_ms;
};

class FeedbackIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

// Feedback takes about 5% of the stream's rate, within 50-250 ms.
TEST_P(FeedbackIntervalTest, FollowsBitrate) {
  SimulatedClock clock(Timestamp::Millis(1));
  // The null sender is never called, since the test does not run Process().
  RemoteEstimatorProxy proxy(&clock, nullptr);
  proxy.OnBitrateChanged(GetParam().bitrate_bps);
  EXPECT_EQ(proxy.send_interval_ms(), GetParam().expected_interval_ms);
}

// At 100000 bps, 5% is 5000 bps, and 109 ms of that is about 545 bits, or 68 bytes per feedback.
// The same size would take about 1090 ms at 10000 bps and 11 ms at 1000000 bps, so those two land
// on the limits.
INSTANTIATE_TEST_SUITE_P(Bitrates, FeedbackIntervalTest,
                         ::testing::Values(IntervalCase{10000, 250}, IntervalCase{100000, 109}, IntervalCase{1000000, 50},
                                           IntervalCase{0, 250}));

}  // namespace
}  // namespace webrtc
