#include "rtc_base/rate_limiter.h"

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

TEST(RateLimiterTest, UnlimitedUntilAMaximumIsSet) {
  SimulatedClock clock(1000000);
  RateLimiter limiter(&clock, 1000);
  EXPECT_TRUE(limiter.TryUseRate(1000000));
}

TEST(RateLimiterTest, RefusesBeyondBudgetAndRecoversAsTheWindowSlides) {
  SimulatedClock clock(1000000);
  RateLimiter limiter(&clock, 1000);
  limiter.SetMaxRate(80000);  // 10000 bytes per second.
  EXPECT_TRUE(limiter.TryUseRate(6000));
  clock.AdvanceTimeMilliseconds(500);
  EXPECT_TRUE(limiter.TryUseRate(4000));
  EXPECT_FALSE(limiter.TryUseRate(1));  // A refused try uses nothing...
  clock.AdvanceTimeMilliseconds(499);
  EXPECT_FALSE(limiter.TryUseRate(1));
  clock.AdvanceTimeMilliseconds(1);  // ...and once the first use left the window, there is room again.
  EXPECT_TRUE(limiter.TryUseRate(6000));
  EXPECT_FALSE(limiter.TryUseRate(1));
}

TEST(RateLimiterTest, WindowSize) {
  SimulatedClock clock(1000000);
  RateLimiter limiter(&clock, 1000);
  EXPECT_FALSE(limiter.SetWindowSize(0));
  EXPECT_FALSE(limiter.SetWindowSize(1001));
  ASSERT_TRUE(limiter.SetWindowSize(500));
  limiter.SetMaxRate(80000);  // 5000 bytes per half second.
  EXPECT_TRUE(limiter.TryUseRate(5000));
  EXPECT_FALSE(limiter.TryUseRate(1));
  clock.AdvanceTimeMilliseconds(500);
  EXPECT_TRUE(limiter.TryUseRate(5000));
}

}  // namespace
}  // namespace webrtc
