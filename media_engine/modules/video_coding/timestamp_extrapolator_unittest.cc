#include "modules/video_coding/timestamp_extrapolator.h"

#include <cstdlib>
#include <random>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(TimestampExtrapolatorTest, FollowsTheSendersClockThroughJitterSkewAndWrap) {
  struct Case {
    const char* name;
    double rate;        // Local ms per media ms (sender clock skew).
    double jitter_ms;   // Uniform arrival jitter.
    uint32_t first_ts;  // Near the 32-bit wrap for the last case.
  } cases[] = {
      {"steady", 1.0, 0.0, 1000},
      {"jitter", 1.0, 15.0, 1000},
      {"fast sender clock", 0.999, 5.0, 1000},
      {"slow sender clock", 1.001, 5.0, 1000},
      {"wrap", 1.0, 5.0, 0xFFFFFFFFu - 90 * 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0, c.jitter_ms);
    TimestampExtrapolator extrapolator(50000);
    EXPECT_EQ(extrapolator.ExtrapolateLocalTime(c.first_ts), -1);
    const int64_t start_ms = 50000;
    // 60 s at 30 fps.
    for (int i = 0; i < 1800; ++i) {
      const uint32_t ts = c.first_ts + static_cast<uint32_t>(i * 3000);
      const int64_t arrival = start_ms + static_cast<int64_t>(i * 33.333 * c.rate + jitter(random));
      extrapolator.Update(arrival, ts);
    }
    // One second ahead, the extrapolated time lies within the jitter band of the true one.
    const uint32_t future_ts = c.first_ts + 1830u * 3000u;
    const double expected = start_ms + 1830 * 33.333 * c.rate + c.jitter_ms / 2;
    EXPECT_NEAR(static_cast<double>(extrapolator.ExtrapolateLocalTime(future_ts)), expected, c.jitter_ms / 2 + 3);
  }
}

TEST(TimestampExtrapolatorTest, RestartsAfterAJumpOrASilence) {
  TimestampExtrapolator extrapolator(0);
  for (int i = 0; i < 100; ++i) extrapolator.Update(i * 33, static_cast<uint32_t>(i * 2970));
  // One outlier is ignored.
  extrapolator.Update(100 * 33, 90000u * 1000u);
  EXPECT_NEAR(static_cast<double>(extrapolator.ExtrapolateLocalTime(101 * 2970)), 101 * 33, 3);
  // Three in a row are a new timeline.
  for (int i = 0; i < 3; ++i) extrapolator.Update(3400 + i * 33, 90000u * 1000u + i * 2970);
  EXPECT_NEAR(static_cast<double>(extrapolator.ExtrapolateLocalTime(90000u * 1000u + 10 * 2970)), 3400 + 330, 5);
  // After 20 s of silence the old fit is forgotten.
  extrapolator.Update(30000, 12345);
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(12345 + 900), 30010);
}

}  // namespace
}  // namespace webrtc
