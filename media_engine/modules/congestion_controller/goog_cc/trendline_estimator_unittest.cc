#include "modules/congestion_controller/goog_cc/trendline_estimator.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

struct TrendCase {
  const char* name;
  double extra_delay_per_group_ms;  // one-way delay added per 5 ms group
  BandwidthUsage expected;
};

class TrendlineTest : public ::testing::TestWithParam<TrendCase> {};

// Feeds 100 groups, 5 ms apart at the sender, whose arrival spacing differs by a fixed amount.
TEST_P(TrendlineTest, DetectsTheDelayTrend) {
  TrendlineEstimator estimator;
  const double send_delta_ms = 5;
  int64_t send_time_ms = 0;
  int64_t arrival_time_ms = 1000;
  double arrival_exact_ms = 1000;
  BandwidthUsage last = BandwidthUsage::kBwNormal;
  bool seen_expected = false;
  for (int i = 0; i < 100; ++i) {
    const double recv_delta_ms = send_delta_ms + GetParam().extra_delay_per_group_ms;
    send_time_ms += 5;
    arrival_exact_ms += recv_delta_ms;
    arrival_time_ms = static_cast<int64_t>(arrival_exact_ms);
    estimator.Update(recv_delta_ms, send_delta_ms, send_time_ms, arrival_time_ms, 1200, true);
    last = estimator.State();
    if (last == GetParam().expected)
      seen_expected = true;
    // A steady path must never be called overused or underused.
    if (GetParam().expected == BandwidthUsage::kBwNormal) {
      ASSERT_EQ(last, BandwidthUsage::kBwNormal) << "at group " << i;
    }
  }
  EXPECT_TRUE(seen_expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, TrendlineTest,
                         ::testing::Values(TrendCase{"steady", 0.0, BandwidthUsage::kBwNormal},
                                           TrendCase{"queue_grows", 1.5, BandwidthUsage::kBwOverusing},
                                           TrendCase{"queue_drains", -1.5, BandwidthUsage::kBwUnderusing}),
                         [](const ::testing::TestParamInfo<TrendCase>& info) { return info.param.name; });

TEST(TrendlineEstimatorTest, IgnoresUpdatesWithoutDeltas) {
  TrendlineEstimator estimator;
  for (int i = 0; i < 100; ++i)
    estimator.Update(50, 5, i * 5, 1000 + i * 50, 1200, false);
  EXPECT_EQ(estimator.State(), BandwidthUsage::kBwNormal);
  EXPECT_EQ(estimator.trend(), 0);
}

TEST(TrendlineEstimatorTest, ThresholdAdaptsWithinBounds) {
  TrendlineEstimator estimator;
  // Noise-free steady input pulls the threshold down to its floor, never below.
  for (int i = 0; i < 2000; ++i)
    estimator.Update(5, 5, i * 5, 1000 + i * 5, 1200, true);
  EXPECT_GE(estimator.threshold(), 6.0);
  EXPECT_LT(estimator.threshold(), 12.5);
}

}  // namespace
}  // namespace webrtc
