#include "modules/video_coding/utility/framerate_limiter.h"

#include <cmath>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

// Frames kept of `seconds` of input at `input_fps` (with `jitter_us` alternately early and late).
int Kept(FramerateLimiter* limiter, double input_fps, double seconds, int64_t jitter_us = 0) {
  int kept = 0;
  const int frames = static_cast<int>(input_fps * seconds);
  for (int i = 0; i < frames; ++i) {
    const int64_t t = 1000000 + static_cast<int64_t>(std::llround(i * 1e6 / input_fps)) + (i % 2 ? jitter_us : -jitter_us);
    if (!limiter->ShouldDrop(t)) ++kept;
  }
  return kept;
}

TEST(FramerateLimiterTest, KeepsTheLimitOnAverage) {
  struct Case {
    double input;
    double limit;
    int64_t jitter_us;
    int want_per_10s;
  };
  const Case cases[] = {
      {30, 0, 0, 300},     // no limit
      {30, 60, 0, 300},    // above the input: nothing dropped
      {30, 30, 3000, 300}, // at the input, with capture jitter
      {30, 15, 0, 150},
      {30, 20, 0, 200},
      {30, 20, 4000, 200},
      {60, 7.5, 0, 75},
      {30, 1, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " fps held to " << c.limit << ", jitter " << c.jitter_us);
    FramerateLimiter limiter;
    limiter.SetMaxFramerate(c.limit);
    EXPECT_NEAR(Kept(&limiter, c.input, 10, c.jitter_us), c.want_per_10s, 2);
  }
}

TEST(FramerateLimiterTest, AfterAGapOrAResetTheNextFrameIsKept) {
  FramerateLimiter limiter;
  limiter.SetMaxFramerate(10);
  EXPECT_FALSE(limiter.ShouldDrop(0));
  EXPECT_TRUE(limiter.ShouldDrop(30000));
  // A pause of the source: no burst of frames to catch up afterwards.
  EXPECT_FALSE(limiter.ShouldDrop(5000000));
  EXPECT_TRUE(limiter.ShouldDrop(5033000));
  EXPECT_TRUE(limiter.ShouldDrop(5066000));
  EXPECT_FALSE(limiter.ShouldDrop(5100000));
  limiter.Reset();
  EXPECT_FALSE(limiter.ShouldDrop(5110000));
  // Time that went back (a new source) starts anew too.
  EXPECT_FALSE(limiter.ShouldDrop(100));
}

}  // namespace
}  // namespace webrtc
