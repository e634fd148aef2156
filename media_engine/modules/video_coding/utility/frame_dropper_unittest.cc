#include "modules/video_coding/utility/frame_dropper.h"

#include <algorithm>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

constexpr double kKbps = 300;
constexpr double kFps = 30;
constexpr double kAverageBytes = kKbps * 1000 / 8 / kFps;  // 1250

// Runs `frames` intervals with frames of `size_factor` × the average; returns how many were kept.
int RunFrames(FrameDropper* dropper, double size_factor, int frames) {
  int kept = 0;
  for (int i = 0; i < frames; ++i) {
    dropper->Leak(kFps);
    if (dropper->DropFrame()) continue;
    dropper->Fill(static_cast<size_t>(size_factor * kAverageBytes), true);
    ++kept;
  }
  return kept;
}

struct OvershootCase {
  double size_factor;
  double expected_kept_ratio;
};

class FrameDropperOvershootTest : public ::testing::TestWithParam<OvershootCase> {};

// Whatever the encoder overshoots by, what is kept averages to the target rate.
TEST_P(FrameDropperOvershootTest, KeptFramesAverageTheTargetRate) {
  FrameDropper dropper;
  dropper.SetRates(kKbps, kFps);
  const int kept = RunFrames(&dropper, GetParam().size_factor, 600);
  EXPECT_NEAR(kept / 600.0, GetParam().expected_kept_ratio, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameDropperOvershootTest,
                         ::testing::Values(OvershootCase{0.5, 1.0}, OvershootCase{1.0, 1.0},
                                           OvershootCase{2.0, 0.5}, OvershootCase{4.0, 0.25}));

TEST(FrameDropperTest, OneLargeKeyFrameCostsAFewFramesNotABurst) {
  FrameDropper dropper;
  dropper.SetRates(kKbps, kFps);
  dropper.Leak(kFps);
  ASSERT_FALSE(dropper.DropFrame());
  dropper.Fill(static_cast<size_t>(6 * kAverageBytes), false);
  int dropped = 0;
  int longest_run = 0;
  int run = 0;
  for (int i = 0; i < 60; ++i) {
    dropper.Leak(kFps);
    if (dropper.DropFrame()) {
      ++dropped;
      longest_run = std::max(longest_run, ++run);
      continue;
    }
    run = 0;
    dropper.Fill(static_cast<size_t>(0.9 * kAverageBytes), true);
  }
  // The key frame's 5 extra frames' worth is paid back: some drops, spread out, then none.
  EXPECT_GE(dropped, 2);
  EXPECT_LE(dropped, 30);
  EXPECT_LE(longest_run, 3);
  EXPECT_EQ(RunFrames(&dropper, 0.9, 60), 60);
}

TEST(FrameDropperTest, DisabledNeverDropsAndZeroRateAlwaysDrops) {
  FrameDropper disabled;
  disabled.SetRates(kKbps, kFps);
  disabled.Enable(false);
  EXPECT_EQ(RunFrames(&disabled, 10.0, 100), 100);

  FrameDropper zero;
  zero.SetRates(0, kFps);
  EXPECT_EQ(RunFrames(&zero, 1.0, 10), 0);
}

TEST(FrameDropperTest, RateCutTakesEffectAtOnce) {
  FrameDropper dropper;
  dropper.SetRates(3000, kFps);
  RunFrames(&dropper, 1.0, 30);  // Frames of 1250 bytes: a tenth of this rate, all kept.
  dropper.SetRates(kKbps / 2, kFps);
  // Now twice the new average: about half kept from the start, not a burst later.
  EXPECT_NEAR(RunFrames(&dropper, 1.0, 60), 30, 3);
}

}  // namespace
}  // namespace webrtc
