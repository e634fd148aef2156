#include "modules/congestion_controller/goog_cc/send_side_bandwidth_estimation.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

constexpr DataRate kStart = DataRate::BitsPerSec(1000000);

// An estimator past its start phase (so loss drives it), near 1 Mbps.
class SendSideBweTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bwe_.SetBitrates(kStart, DataRate::BitsPerSec(10000), DataRate::BitsPerSec(10000000), now_);
    bwe_.UpdatePacketsLost(0, 100, now_);
    Advance(TimeDelta::Seconds(3));
    base_ = bwe_.target_rate();
  }
  void Advance(TimeDelta delta) { now_ += delta; }

  Timestamp now_ = Timestamp::Seconds(100);
  SendSideBandwidthEstimation bwe_;
  DataRate base_ = DataRate::Zero();
};

struct LossCase {
  const char* name;
  int lost;  // of 100
  double min_ratio;
  double max_ratio;
};

class SendSideBweLossTest : public SendSideBweTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(SendSideBweLossTest, ReactsToLoss) {
  bwe_.UpdatePacketsLost(GetParam().lost, 100, now_);
  const double ratio = bwe_.target_rate().bps<double>() / base_.bps<double>();
  EXPECT_GE(ratio, GetParam().min_ratio);
  EXPECT_LE(ratio, GetParam().max_ratio);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, SendSideBweLossTest,
    ::testing::Values(
        // Low loss: +8% over the last second's minimum (plus 1 kbps).
        LossCase{"none", 0, 1.08, 1.082}, LossCase{"low", 1, 1.08, 1.082},
        // Moderate loss holds.
        LossCase{"moderate", 5, 1.0, 1.0},
        // High loss: times (512 - 256 * loss) / 512, i.e. 1 - loss / 2.
        LossCase{"high", 20, 0.89, 0.91}, LossCase{"heavy", 50, 0.74, 0.76}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

TEST_F(SendSideBweTest, DecreasesAtMostOncePerInterval) {
  bwe_.UpdateRtt(TimeDelta::Millis(100), now_);
  bwe_.UpdatePacketsLost(30, 100, now_);
  const DataRate after_first = bwe_.target_rate();
  EXPECT_LT(after_first, base_);
  // 300 ms + rtt must pass before the next decrease.
  Advance(TimeDelta::Millis(350));
  bwe_.UpdatePacketsLost(30, 100, now_);
  EXPECT_EQ(bwe_.target_rate(), after_first);
  Advance(TimeDelta::Millis(100));
  bwe_.UpdatePacketsLost(30, 100, now_);
  EXPECT_LT(bwe_.target_rate(), after_first);
}

TEST_F(SendSideBweTest, CappedByDelayBasedAndReceiverEstimates) {
  bwe_.UpdateDelayBasedEstimate(now_, DataRate::BitsPerSec(600000));
  EXPECT_EQ(bwe_.target_rate().bps(), 600000);
  bwe_.UpdateReceiverEstimate(now_, DataRate::BitsPerSec(400000));
  EXPECT_EQ(bwe_.target_rate().bps(), 400000);
  // Low loss cannot lift it above the caps.
  Advance(TimeDelta::Seconds(1));
  bwe_.UpdatePacketsLost(0, 100, now_);
  EXPECT_EQ(bwe_.target_rate().bps(), 400000);
}

TEST_F(SendSideBweTest, NeverBelowConfiguredMin) {
  for (int i = 0; i < 100; ++i) {
    Advance(TimeDelta::Seconds(1));
    bwe_.UpdatePacketsLost(100, 100, now_);
  }
  EXPECT_EQ(bwe_.target_rate().bps(), 10000);
}

TEST(SendSideBandwidthEstimationTest, FollowsDelayBasedUpwardsInStartPhase) {
  SendSideBandwidthEstimation bwe;
  const Timestamp now = Timestamp::Seconds(1);
  bwe.SetBitrates(DataRate::BitsPerSec(300000), DataRate::BitsPerSec(10000), DataRate::BitsPerSec(10000000), now);
  bwe.UpdateDelayBasedEstimate(now, DataRate::BitsPerSec(900000));
  bwe.UpdateEstimate(now + TimeDelta::Millis(100));
  EXPECT_EQ(bwe.target_rate().bps(), 900000);
}

TEST(SendSideBandwidthEstimationTest, TooFewPacketsAreAccumulated) {
  SendSideBandwidthEstimation bwe;
  Timestamp now = Timestamp::Seconds(1);
  bwe.SetBitrates(DataRate::BitsPerSec(1000000), DataRate::BitsPerSec(10000), DataRate::BitsPerSec(10000000), now);
  now += TimeDelta::Seconds(5);
  // 10 of 10 lost is not yet a report: fewer than 20 packets.
  bwe.UpdatePacketsLost(10, 10, now);
  EXPECT_EQ(bwe.fraction_loss(), 0);
  bwe.UpdatePacketsLost(0, 10, now);
  EXPECT_EQ(bwe.fraction_loss(), 128);
}

// The loss-based estimate is kept (its trend state reaches the allocator) but does not cap the target: held
// low after a starved start, it kept a loaded room call's video paused.
TEST_F(SendSideBweTest, LossBasedEstimateIsKeptWithoutCappingAndTheLossRuleRuns) {
  const DataRate start = bwe_.target_rate();
  bwe_.UpdateLossBasedEstimate(now_, DataRate::BitsPerSec(60000));
  EXPECT_EQ(bwe_.loss_based_limit(), DataRate::BitsPerSec(60000));
  EXPECT_EQ(bwe_.target_rate(), start);
  // Heavy loss takes off half the loss.
  bwe_.UpdatePacketsLost(128, 256, now_);
  const DataRate lowered = bwe_.target_rate();
  EXPECT_NEAR(lowered.bps(), start.bps() * 0.75, 1.0);
  // The delay-based estimate only caps, it never raises the target.
  bwe_.UpdateDelayBasedEstimate(now_, DataRate::BitsPerSec(start.bps() * 3));
  EXPECT_EQ(bwe_.target_rate(), lowered);
  // Zero means no estimate.
  bwe_.UpdateLossBasedEstimate(now_, DataRate::Zero());
  EXPECT_TRUE(bwe_.loss_based_limit().IsPlusInfinity());
}

}  // namespace
}  // namespace webrtc
