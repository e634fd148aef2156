#include "modules/video_coding/timing.h"

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

TEST(VCMTimingTest, RenderTimeFollowsTheDelayWithinThePlayoutLimits) {
  SimulatedClock clock(1000 * 1000);  // 1000 ms.
  VCMTiming timing(&clock);
  uint32_t ts = 90000;
  timing.IncomingTimestamp(ts, clock.TimeInMilliseconds());
  // No jitter yet: render at arrival plus nothing.
  EXPECT_EQ(timing.RenderTimeMs(ts, clock.TimeInMilliseconds()), 1000);
  EXPECT_EQ(timing.MaxWaitingTime(1000, 1000), -10);  // The render delay.
  timing.SetJitterDelay(60);
  EXPECT_EQ(timing.TargetVideoDelay(), 70);
  // The first jitter delay becomes the current delay at once.
  EXPECT_EQ(timing.RenderTimeMs(ts, 1000), 1060);
  EXPECT_EQ(timing.MaxWaitingTime(1060, 1000), 50);

  struct Case {
    int min_playout, max_playout;
    int64_t expected;  // Render time of the same frame.
  } cases[] = {{0, 5000, 1060}, {200, 5000, 1200}, {0, 30, 1030}, {0, 0, 0}};
  for (const Case& c : cases) {
    timing.set_min_playout_delay(c.min_playout);
    timing.set_max_playout_delay(c.max_playout);
    EXPECT_EQ(timing.RenderTimeMs(ts, 1000), c.expected) << c.min_playout << "/" << c.max_playout;
  }
}

TEST(VCMTimingTest, CurrentDelayMovesTowardTheTargetAtLimitedSpeed) {
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  timing.SetJitterDelay(20);
  uint32_t ts = 0;
  timing.UpdateCurrentDelay(ts);
  int max_decode, current, target, jitter, min_playout, render;
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(current, 20);
  // Target 510: one second of media moves the current delay by at most 100 ms.
  timing.SetJitterDelay(500);
  ts += 90000;
  timing.UpdateCurrentDelay(ts);
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(target, 510);
  EXPECT_EQ(current, 120);
  // Decoding that started late makes room at once, up to the target.
  timing.UpdateCurrentDelay(/*render_time_ms=*/1000, /*actual_decode_time_ms=*/1090);
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(current, 220);
  timing.UpdateCurrentDelay(1000, 5000);
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(current, 510);
}

TEST(VCMTimingTest, RequiredDecodeTimeIsThe95thPercentileOfTheLastTenSeconds) {
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 0);
  for (int i = 0; i < 100; ++i) timing.StopDecodeTimer(i < 95 ? 5 : 40, i * 33);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 40);
  for (int i = 0; i < 100; ++i) timing.StopDecodeTimer(5, 3300 + i * 33);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 5);
  // Old samples leave the window.
  timing.StopDecodeTimer(12, 30000);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 12);
  timing.StopDecodeTimer(-3, 30001);  // Nonsense is ignored.
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 12);
}

}  // namespace
}  // namespace webrtc
