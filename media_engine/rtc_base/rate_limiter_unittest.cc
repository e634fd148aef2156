#include "rtc_base/rate_limiter.h"

#include <limits>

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

TEST(RateLimiterTest, AcceptedAndRefusedRatesFollowTheWindowApart) {
  SimulatedClock clock(1000000);
  RetransmissionRateLimiter limiter(&clock, 1000);
  EXPECT_FALSE(limiter.AcceptedRate());
  EXPECT_FALSE(limiter.RefusedRate());
  limiter.SetMaxRate(80000);  // 10000 bytes a second.
  EXPECT_TRUE(limiter.TryUseRate(8000));
  EXPECT_FALSE(limiter.TryUseRate(3000));
  EXPECT_FALSE(limiter.TryUseRate(2500));
  EXPECT_EQ(64000u, limiter.AcceptedRate());
  EXPECT_EQ(44000u, limiter.RefusedRate());
  clock.AdvanceTimeMilliseconds(600);
  EXPECT_TRUE(limiter.TryUseRate(2000));  // Refused bytes took none of the budget.
  EXPECT_EQ(80000u, limiter.AcceptedRate());
  clock.AdvanceTimeMilliseconds(400);  // The first second's bytes leave the window.
  EXPECT_EQ(16000u, limiter.AcceptedRate());
  EXPECT_FALSE(limiter.RefusedRate());
  // The largest value lifts the limit again.
  limiter.SetMaxRate(std::numeric_limits<uint32_t>::max());
  EXPECT_TRUE(limiter.TryUseRate(1000000));
  EXPECT_FALSE(limiter.RefusedRate());
}

}  // namespace
}  // namespace webrtc
