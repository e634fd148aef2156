#include "modules/video_coding/jitter_estimator.h"

#include <random>

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Feeds 30 fps frames of `size` bytes whose delay is `slope` ms per byte of size change plus noise.
int RunStream(double noise_std_ms, double slope, int key_every, int frames = 600) {
  SimulatedClock clock(0);
  VCMJitterEstimator estimator(&clock);
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, noise_std_ms);
  int previous_size = 1000;
  for (int i = 0; i < frames; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    const int size = (key_every > 0 && i % key_every == 0) ? 20000 : 1000;
    const double delay = slope * (size - previous_size) + (noise_std_ms > 0 ? noise(random) : 0.0);
    estimator.UpdateEstimate(static_cast<int64_t>(delay), static_cast<uint32_t>(size));
    previous_size = size;
  }
  return estimator.GetJitterEstimate(1.0, std::nullopt);
}

TEST(VCMJitterEstimatorTest, EstimateFollowsNoiseAndFrameSizes) {
  struct Case {
    const char* name;
    double noise;
    double slope;
    int key_every;
    int min, max;
  } cases[] = {
      {"steady", 0, 0, 0, 1, 5},
      {"noise 10 ms", 10, 0, 0, 15, 35},
      {"noise 40 ms", 40, 0, 0, 70, 130},
      // A 19 kB key frame on a 64 B/ms link needs about 300 ms more.
      {"large frames on a slow link", 2, 1.0 / 64, 30, 150, 400},
  };
  for (const Case& c : cases) {
    const int estimate = RunStream(c.noise, c.slope, c.key_every);
    EXPECT_GE(estimate, c.min) << c.name;
    EXPECT_LE(estimate, c.max) << c.name;
  }
}

TEST(VCMJitterEstimatorTest, RoundTripCountsOnceFramesNeedRetransmission) {
  SimulatedClock clock(0);
  VCMJitterEstimator estimator(&clock);
  for (int i = 0; i < 100; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    estimator.UpdateEstimate(0, 1000);
  }
  const int base = estimator.GetJitterEstimate(1.0, std::nullopt);
  estimator.UpdateRtt(200);
  estimator.FrameNacked();
  estimator.FrameNacked();
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), base);  // Below the NACK limit.
  estimator.FrameNacked();
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), base + 200);
  EXPECT_EQ(estimator.GetJitterEstimate(0.5, std::nullopt), base + 100);
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, 50.0), base + 50);
  // A minute without retransmissions forgets them.
  clock.AdvanceTimeMilliseconds(61000);
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), base);
}

TEST(VCMJitterEstimatorTest, OutliersAndResetsDoNotStick) {
  SimulatedClock clock(0);
  VCMJitterEstimator estimator(&clock);
  for (int i = 0; i < 300; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    // One 2 s stall among steady frames.
    estimator.UpdateEstimate(i == 150 ? 2000 : 0, 1000);
  }
  EXPECT_LT(estimator.GetJitterEstimate(1.0, std::nullopt), 50);
  estimator.UpdateEstimate(0, 0);  // An empty frame says nothing.
  estimator.Reset();
  EXPECT_LE(estimator.GetJitterEstimate(1.0, std::nullopt), 10);
}

}  // namespace
}  // namespace webrtc
