#include "rtc_base/rate_statistics.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(RateStatisticsTest, NoRateBeforeEnoughData) {
  RateStatistics stats(1000, 8000.0f);
  EXPECT_FALSE(stats.Rate(0));
  stats.Update(100, 0);
  EXPECT_FALSE(stats.Rate(0));  // One sample in a 1 ms window says nothing.
}

TEST(RateStatisticsTest, SteadyRateOverFullWindow) {
  RateStatistics stats(1000, 8000.0f);
  // 100 bytes every 10 ms = 80 kbit/s.
  for (int64_t t = 0; t < 3000; t += 10) stats.Update(100, t);
  std::optional<int64_t> rate = stats.Rate(2999);
  ASSERT_TRUE(rate);
  EXPECT_NEAR(*rate, 80000, 1000);
}

TEST(RateStatisticsTest, OldSamplesLeaveTheWindow) {
  RateStatistics stats(1000, 8000.0f);
  for (int64_t t = 0; t < 1000; t += 10) stats.Update(100, t);
  ASSERT_TRUE(stats.Rate(999));
  // Two seconds of silence later nothing is left.
  EXPECT_FALSE(stats.Rate(3000));
}

TEST(RateStatisticsTest, SmallerWindow) {
  RateStatistics stats(1000, 8000.0f);
  for (int64_t t = 0; t < 1000; t += 10) stats.Update(t < 500 ? 0 : 100, t);
  EXPECT_FALSE(stats.SetWindowSize(2000, 999));
  ASSERT_TRUE(stats.SetWindowSize(500, 999));
  // Only the busy half counts: 100 bytes / 10 ms.
  EXPECT_NEAR(*stats.Rate(999), 80000, 2000);
}

}  // namespace
}  // namespace webrtc
