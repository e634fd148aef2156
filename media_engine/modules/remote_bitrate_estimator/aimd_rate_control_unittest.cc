/*
 * Checks the rate controller by feeding it chosen detector states and throughputs and reading the
 * estimate back. Time is simulated from kStart, so results do not depend on the wall clock. All
 * tests but the last set a start bitrate, because without one a normal or underuse update leaves
 * the estimate uninitialised during the first seconds.
 */
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace aimd_rate_control_unittest {
namespace {

constexpr Timestamp kStart = Timestamp::Seconds(10);

TEST(AimdRateControlTest, OveruseBacksOffToFractionOfThroughput) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(DataRate::BitsPerSec(2000000));
  const DataRate result =
      aimd.Update(BandwidthUsage::kBwOverusing, DataRate::BitsPerSec(1000000), kStart);
  // 0.85 * 1000000. The halving threshold is then 425000 bps, which is why 400000 below permits
  // another decrease and 800000 does not.
  EXPECT_EQ(result.bps(), 850000);
  // Within one response time no second decrease is due, unless throughput collapses.
  EXPECT_FALSE(aimd.TimeToReduceFurther(kStart + TimeDelta::Millis(5), DataRate::BitsPerSec(800000)));
  EXPECT_TRUE(aimd.TimeToReduceFurther(kStart + TimeDelta::Millis(5), DataRate::BitsPerSec(400000)));
  // The default RTT of 200 ms is also the upper limit of the reduction interval.
  EXPECT_TRUE(aimd.TimeToReduceFurther(kStart + TimeDelta::Millis(200), DataRate::BitsPerSec(800000)));
}

TEST(AimdRateControlTest, MultiplicativeIncreaseFarFromCapacity) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(DataRate::BitsPerSec(300000));
  Timestamp now = kStart;
  // Moves the controller from hold to increase. No time has elapsed, so only the 1 kbps minimum
  // step applies: 301000 bps. Ten steps of 100 ms then multiply it by 1.08 to about 325080, inside
  // the tolerance.
  aimd.Update(BandwidthUsage::kBwNormal, DataRate::BitsPerSec(300000), now);
  // One second of normal state with ample throughput: about +8%.
  for (int i = 0; i < 10; ++i) {
    now += TimeDelta::Millis(100);
    aimd.Update(BandwidthUsage::kBwNormal, DataRate::BitsPerSec(1000000), now);
  }
  EXPECT_NEAR(aimd.LatestEstimate().bps(), 324000, 1500);
}

TEST(AimdRateControlTest, IncreaseLimitedByThroughput) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(DataRate::BitsPerSec(1000000));
  Timestamp now = kStart;
  for (int i = 0; i < 100; ++i) {
    now += TimeDelta::Millis(100);
    aimd.Update(BandwidthUsage::kBwNormal, DataRate::BitsPerSec(200000), now);
  }
  // Never grows while 1.5 x throughput + 10 kbps (310 kbps) is below the estimate.
  EXPECT_EQ(aimd.LatestEstimate().bps(), 1000000);
}

TEST(AimdRateControlTest, AdditiveIncreaseNearKnownCapacity) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(DataRate::BitsPerSec(5000000));
  aimd.SetRtt(TimeDelta::Millis(100));
  Timestamp now = kStart;
  // Sets the capacity estimate to 5000 kbps and the rate to 4.25 Mbps.
  aimd.Update(BandwidthUsage::kBwOverusing, DataRate::BitsPerSec(5000000), now);  // capacity ~5 Mbps
  const DataRate after_decrease = aimd.LatestEstimate();
  now += TimeDelta::Millis(100);
  aimd.Update(BandwidthUsage::kBwNormal, DataRate::BitsPerSec(4500000), now);
  for (int i = 0; i < 10; ++i) {
    now += TimeDelta::Millis(100);
    // 4500 kbps stays under the upper bound of about 5134, so the capacity estimate survives and
    // growth remains additive.
    aimd.Update(BandwidthUsage::kBwNormal, DataRate::BitsPerSec(4500000), now);
  }
  // Additive: about one packet per response time (200 ms) per second, far less than 8%.
  const int64_t increase = aimd.LatestEstimate().bps() - after_decrease.bps();
  EXPECT_GT(increase, 0);
  EXPECT_LT(increase, after_decrease.bps() * 0.08 / 2);
  // Throughput equalled the estimate at the overuse, so no decrease was recorded and the period is
  // the 3 s default.
  EXPECT_GE(aimd.GetExpectedBandwidthPeriod(), TimeDelta::Seconds(2));
  EXPECT_LE(aimd.GetExpectedBandwidthPeriod(), TimeDelta::Seconds(50));
}

TEST(AimdRateControlTest, UnderuseHolds) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(DataRate::BitsPerSec(500000));
  Timestamp now = kStart;
  for (int i = 0; i < 20; ++i) {
    now += TimeDelta::Millis(100);
    // Each underuse keeps the state at hold, so elapsed time adds nothing.
    aimd.Update(BandwidthUsage::kBwUnderusing, DataRate::BitsPerSec(500000), now);
  }
  EXPECT_EQ(aimd.LatestEstimate().bps(), 500000);
}

TEST(AimdRateControlTest, NoEstimateUntilInitialised) {
  AimdRateControl aimd;
  EXPECT_FALSE(aimd.ValidEstimate());
  // Only records when the first throughput was seen; adopting it would take more than 5 s.
  aimd.Update(BandwidthUsage::kBwNormal, DataRate::BitsPerSec(500000), kStart);
  EXPECT_FALSE(aimd.ValidEstimate());
  // An overuse initialises it from the throughput.
  aimd.Update(BandwidthUsage::kBwOverusing, DataRate::BitsPerSec(500000), kStart + TimeDelta::Millis(10));
  EXPECT_TRUE(aimd.ValidEstimate());
  // 0.85 * 500000, applied because it lies below the initial 30 Mbps.
  EXPECT_EQ(aimd.LatestEstimate().bps(), 425000);
}

}  // namespace
}  // namespace aimd_rate_control_unittest
}  // namespace webrtc
