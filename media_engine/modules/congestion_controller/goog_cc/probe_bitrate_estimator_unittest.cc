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

TEST(ProbeBitrateEstimatorTest, ZeroSendIntervalIsInvalid) {
  ProbeBitrateEstimator estimator;
  std::optional<DataRate> estimate;
  for (int i = 0; i < 5; ++i)
    estimate = estimator.HandleProbeAndEstimateBitrate(Probe(0, 100 + i * 10));
  EXPECT_FALSE(estimate);
}

}  // namespace
}  // namespace webrtc
