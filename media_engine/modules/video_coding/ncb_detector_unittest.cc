#include "modules/video_coding/ncb_detector.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace ncb_detector_unittest {
namespace {

NetworkJitterStats Record(int jitter95) {
  NetworkJitterStats stats;
  stats.packet_count = 100;
  stats.jitter95 = static_cast<uint16_t>(jitter95);
  return stats;
}

// One record of 100 ms per 2 s window and 1000 ms in the window of every fifth, from t = 2 s.
struct Periodic {
  explicit Periodic(NcbDetector* detector) : detector(detector) {}
  // Feeds windows up to `until_ms` (spikes stop after `last_spike_ms`); returns the target delay after each.
  std::vector<int32_t> Run(int64_t until_ms, int64_t last_spike_ms) {
    std::vector<int32_t> targets;
    for (; now_ms <= until_ms; now_ms += 2000) {
      const bool spike = now_ms % 10000 == 0 && now_ms <= last_spike_ms;
      detector->Update(Record(spike ? 1000 : 100), now_ms);
      targets.push_back(detector->GetTargetDelay(now_ms));
    }
    return targets;
  }
  NcbDetector* detector;
  int64_t now_ms = 2000;
};

TEST(NcbDetectorTest, WorkedExamplesWithTheDefaults) {
  struct Case {
    const char* name;
    std::vector<int> jitters;  // one per 2 s window
    int32_t expected_target;   // after the last one
  } cases[] = {
      // The first jitter lifts the target at once (elevated factor 1.0); falls decay by 0.1 per window.
      {"rise at once", {400}, 400},
      {"fall slowly", {400, 100}, 370},
      {"equal samples leave it", {400, 400}, 400},
      {"capped to the maximum target", {5000}, 3500},
      {"invalid windows are ignored", {400, 0, 0xFFFF}, 400},
      // Fifth sample 400 above a baseline of 0: a historical spike, but one spike declares no burst.
      {"first spike", {100, 100, 100, 100, 400}, 400},
      {"first spike then calm", {100, 100, 100, 100, 400, 100}, 370},
  };
  for (const Case& c : cases) {
    NcbDetector detector{NcbDetector::Config()};
    int64_t now = 0;
    for (int j : c.jitters) detector.Update(Record(j), now += 2000);
    EXPECT_EQ(detector.GetTargetDelay(now), c.expected_target) << c.name;
  }
}

TEST(NcbDetectorTest, RepeatedSpikesHoldThePeakForTheLongestInterval) {
  NcbDetector detector{NcbDetector::Config()};
  Periodic feed(&detector);
  // Spikes at 10 s and 20 s lift the target and let it decay: no burst yet.
  std::vector<int32_t> targets = feed.Run(28000, 50000);
  ASSERT_EQ(targets.size(), 14u);
  EXPECT_EQ(targets[4], 1000);  // 10 s
  EXPECT_EQ(targets[5], 910);
  EXPECT_EQ(targets[8], 690);   // 18 s: 1000 decayed four times (910, 829, 756, 690)
  EXPECT_EQ(targets[9], 1000);  // 20 s
  EXPECT_LT(targets[13], 1000);
  // The third spike (30 s) declares the burst: 1000 ms held for 10 s after each spike, the last at 50 s.
  targets = feed.Run(60000, 50000);
  for (size_t i = 0; i < targets.size(); ++i) {
    const int64_t t = 30000 + 2000 * static_cast<int64_t>(i);
    if (t < 60000) {
      EXPECT_EQ(targets[i], 1000) << t;
    } else {
      EXPECT_LT(targets[i], 1000) << t;  // 60 s: exactly 10 s after the last spike, the hold is over
    }
  }
  // Past the maintain period the smoothed target decays as before and a calm window no longer holds.
  targets = feed.Run(70000, 50000);
  for (size_t i = 1; i < targets.size(); ++i) EXPECT_LT(targets[i], targets[i - 1]);
}

TEST(NcbDetectorTest, BurstOffWhenPeakMaintainIsDisabled) {
  NcbDetector::Config config;
  config.peak_maintain_enabled = false;
  NcbDetector detector(config);
  Periodic feed(&detector);
  const std::vector<int32_t> targets = feed.Run(52000, 50000);
  // 40 s is the fourth spike; at 42 s the target decays instead of being held, and so on.
  EXPECT_EQ(targets[19], 1000);
  EXPECT_EQ(targets[20], 910);
  EXPECT_EQ(targets[25], 910);  // 52 s, after the last spike at 50 s
}

TEST(NcbDetectorTest, ResetForgetsTheBurst) {
  NcbDetector detector{NcbDetector::Config()};
  Periodic feed(&detector);
  feed.Run(30000, 30000);
  ASSERT_EQ(detector.GetTargetDelay(31000), 1000);
  detector.Reset();
  EXPECT_EQ(detector.GetTargetDelay(31000), 0);
  detector.Update(Record(100), 32000);
  EXPECT_EQ(detector.GetTargetDelay(32000), 100);
}

// The baseline is the mean of the calm samples since the oldest spike. Counting older calm samples in the
// divisor but not in the sum drags it down to the 150 ms floor, and then a jitter of 1500 after 1300 (a
// growth of 15 %) passes for a historical spike and declares a burst that holds 1300 ms.
TEST(NcbDetectorTest, BaselineIsTheMeanOfTheCalmSamplesSinceTheOldestSpike) {
  NcbDetector detector{NcbDetector::Config()};
  int64_t now = 0;
  auto feed = [&](int jitter) {
    now += 1000;
    detector.Update(Record(jitter), now);
  };
  for (int i = 0; i < 20; ++i) feed(100);
  feed(1000);  // absolute spike (jump 900)
  for (int i = 0; i < 4; ++i) feed(200);
  feed(600);   // no spike: jump 400, growth 2, 6.5 x 150 above it
  feed(1300);  // historical spike with the 150 floor; the baseline becomes (4 x 200 + 600) / 5 = 280
  feed(1500);  // 6.5 x 280 = 1820 is above it: no spike, no burst
  for (int i = 0; i < 3; ++i) feed(100);
  // Without a burst the smoothed 1500 decays: 1360, 1234, 1120.
  EXPECT_EQ(detector.GetTargetDelay(now), 1120);
}

}  // namespace
}  // namespace ncb_detector_unittest
}  // namespace webrtc
