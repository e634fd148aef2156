#include "modules/congestion_controller/goog_cc/probe_bitrate_estimator.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

constexpr int kClusterId = 3;

PacketResult Probe(int64_t send_ms, int64_t recv_ms, int size = 1000, int min_probes = 5, int min_bytes = 5000) {
  PacketResult result;
  result.sent_packet.send_time = Timestamp::Millis(send_ms);
  result.receive_time = Timestamp::Millis(recv_ms);
  result.sent_packet.size = DataSize::Bytes(size);
  result.sent_packet.pacing_info = PacedPacketInfo(kClusterId, min_probes, min_bytes);
  return result;
}

struct ClusterCase {
  const char* name;
  int send_spacing_ms;
  int recv_spacing_ms;
  int packets;
  int64_t expected_bps;  // -1: no estimate
};

class ProbeEstimatorTest : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ProbeEstimatorTest, EstimatesClusterRate) {
  ProbeBitrateEstimator estimator;
  std::optional<DataRate> estimate;
  for (int i = 0; i < GetParam().packets; ++i) {
    estimate = estimator.HandleProbeAndEstimateBitrate(
        Probe(i * GetParam().send_spacing_ms, 100 + i * GetParam().recv_spacing_ms));
  }
  if (GetParam().expected_bps < 0) {
    EXPECT_FALSE(estimate);
    EXPECT_FALSE(estimator.FetchAndResetLastEstimatedBitrate());
    return;
  }
  ASSERT_TRUE(estimate);
  EXPECT_NEAR(estimate->bps(), GetParam().expected_bps, GetParam().expected_bps * 0.01);
  EXPECT_TRUE(estimator.FetchAndResetLastEstimatedBitrate());
  EXPECT_FALSE(estimator.FetchAndResetLastEstimatedBitrate());
}

INSTANTIATE_TEST_SUITE_P(
    Clusters, ProbeEstimatorTest,
    ::testing::Values(
        // 4000 bytes over 40 ms on both sides: 800 kbps.
        ClusterCase{"unsaturated", 10, 10, 5, 800000},
        // Received at half the rate: the path limited it; 95% of the receive rate.
        ClusterCase{"path_limited", 10, 15, 5, static_cast<int64_t>(0.95 * 4000 * 8 / 0.060)},
        // Received faster than sent (receive-side bunching): the send rate bounds it.
        ClusterCase{"bunched", 10, 8, 5, 800000},
        // Sent more than twice as fast as received: no valid measurement.
        ClusterCase{"ratio_too_high", 10, 25, 5, -1},
        // Three packets are below 80% of the five asked for.
        ClusterCase{"too_few", 10, 10, 3, -1}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return info.param.name; });

TEST(ProbeBitrateEstimatorTest, IgnoresNonProbesAndLostPackets) {
  ProbeBitrateEstimator estimator;
  PacketResult not_probe = Probe(0, 10);
  not_probe.sent_packet.pacing_info = PacedPacketInfo();
  EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(not_probe));
  PacketResult lost = Probe(0, 10);
  lost.receive_time = Timestamp::PlusInfinity();
  EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(lost));
}

// Every stream probe has cluster id 0. Two of them one after the other are measured each on its own: the next
// one is told by its rate, or, at the same rate, by being sent more than a second after the first one began.
struct StreamProbeCase {
  const char* name;
  int second_rate_bps;      // the second probe's asked rate (the first asks for 400 kbit/s)
  int64_t second_start_ms;  // when it is sent
  int second_spacing_ms;    // between its 1000-byte packets on both sides
  int64_t expected_bps;     // the second probe's measured rate
};

class StreamProbeEstimatorTest : public ::testing::TestWithParam<StreamProbeCase> {};

TEST_P(StreamProbeEstimatorTest, EachStreamProbeIsMeasuredOnItsOwn) {
  const StreamProbeCase& c = GetParam();
  auto stream_probe = [](int64_t send_ms, int rate_bps) {
    PacketResult packet = Probe(send_ms, send_ms + 40);
    packet.sent_packet.pacing_info = PacedPacketInfo(kStreamProbeClusterId, 5, 750);
    packet.sent_packet.pacing_info.send_bitrate_bps = rate_bps;
    return packet;
  };
  ProbeBitrateEstimator estimator;
  std::optional<DataRate> estimate;
  for (int i = 0; i < 5; ++i) estimate = estimator.HandleProbeAndEstimateBitrate(stream_probe(i * 20, 400000));
  ASSERT_TRUE(estimate);
  EXPECT_NEAR(estimate->bps(), 400000, 4000);
  for (int i = 0; i < 5; ++i) {
    estimate = estimator.HandleProbeAndEstimateBitrate(
        stream_probe(c.second_start_ms + i * c.second_spacing_ms, c.second_rate_bps));
    if (i < 3) EXPECT_FALSE(estimate) << "a new probe needs its own packets, " << i;
  }
  ASSERT_TRUE(estimate);
  EXPECT_NEAR(estimate->bps(), c.expected_bps, c.expected_bps * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Probes, StreamProbeEstimatorTest,
                         ::testing::Values(StreamProbeCase{"next_estimate", 800000, 300, 10, 800000},
                                           StreamProbeCase{"next_round_same_rate", 400000, 1010, 20, 400000},
                                           StreamProbeCase{"next_round_other_rate", 50000, 500, 160, 50000}),
                         [](const ::testing::TestParamInfo<StreamProbeCase>& info) { return info.param.name; });

TEST(ProbeBitrateEstimatorTest, ZeroSendIntervalIsInvalid) {
  ProbeBitrateEstimator estimator;
  std::optional<DataRate> estimate;
  for (int i = 0; i < 5; ++i)
    estimate = estimator.HandleProbeAndEstimateBitrate(Probe(0, 100 + i * 10));
  EXPECT_FALSE(estimate);
}

}  // namespace
}  // namespace webrtc
