#include "modules/video_coding/jitter_estimator.h"

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace {

// What the configuration delivers for the estimator's keys when no document sets them.
std::map<std::string, std::string> ConfiguredDefaults(std::map<std::string, std::string> overrides = {}) {
  std::map<std::string, std::string> values = {
      {"enable_tmx_vcm_jitter", "true"},         {"enable_video_jtrbuf_quantile_adaption", "true"},
      {"video_jitter_buffer_quantile", "0.95"},  {"video_jtrbuf_forget_factor", "0.99"},
      {"min_video_jtrbuf_red", "0.0"},           {"max_video_jtrbuf_red", "1.0"},
      {"video_jtrbuf_red_step", "0.2"},          {"video_jtrbuf_block_treshold", "0.02"},
  };
  for (const auto& entry : overrides) values[entry.first] = entry.second;
  return values;
}

// The Kalman-filter mode, as the landed estimator had it.
class KalmanMode {
 public:
  KalmanMode() : tuning_(ConfiguredDefaults({{"enable_tmx_vcm_jitter", "false"}})) {}

 private:
  test::ScopedTuning tuning_;
};

// Feeds 30 fps frames of `size` bytes whose delay is `slope` ms per byte of size change plus noise.
int RunStream(double noise_std_ms, double slope, int key_every, int frames = 600) {
  KalmanMode kalman;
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
      // The Kalman mode adds 10 ms to the filter's estimate.
      {"steady", 0, 0, 0, 11, 15},
      {"noise 10 ms", 10, 0, 0, 25, 45},
      {"noise 40 ms", 40, 0, 0, 80, 140},
      // A 19 kB key frame on a 64 B/ms link needs about 300 ms more.
      {"large frames on a slow link", 2, 1.0 / 64, 30, 160, 410},
  };
  for (const Case& c : cases) {
    const int estimate = RunStream(c.noise, c.slope, c.key_every);
    EXPECT_GE(estimate, c.min) << c.name;
    EXPECT_LE(estimate, c.max) << c.name;
  }
}

TEST(VCMJitterEstimatorTest, RoundTripCountsOnceFramesNeedRetransmission) {
  KalmanMode kalman;
  SimulatedClock clock(0);
  VCMJitterEstimator estimator(&clock);
  for (int i = 0; i < 100; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    estimator.UpdateEstimate(0, 1000);
  }
  const int base = estimator.GetJitterEstimate(1.0, std::nullopt);
  ASSERT_GE(base, 11);  // A round trip of 20 ms stays below twice the jitter.
  estimator.UpdateRtt(20);
  estimator.FrameNacked();
  estimator.FrameNacked();
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), base);  // Below the NACK limit.
  estimator.FrameNacked();
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), base + 20);
  EXPECT_EQ(estimator.GetJitterEstimate(0.5, std::nullopt), base + 10);
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, 5.0), base + 5);
  // A round trip longer than twice the jitter counts as twice the jitter.
  estimator.UpdateRtt(5000);
  const int capped = estimator.GetJitterEstimate(1.0, std::nullopt);
  EXPECT_NEAR(capped, 3 * base, 2);
  // A minute without retransmissions: the round trip (now stale: 0.65 of the jitter instead) counts once
  // more, then the NACKs are forgotten.
  clock.AdvanceTimeMilliseconds(61000);
  EXPECT_NEAR(estimator.GetJitterEstimate(1.0, std::nullopt), base * 1.65, 1);
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), base);
}

TEST(VCMJitterEstimatorTest, OutliersAndResetsDoNotStick) {
  KalmanMode kalman;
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
  EXPECT_LE(estimator.GetJitterEstimate(1.0, std::nullopt), 20);
}

// Kalman mode: below 5 fps nothing; with no frame rate yet the estimate itself (the filter's 4.66 + 10);
// with a full ring of inter-frame delays a floor of 1 to 4 times their mean (by their sum) plus 60 ms,
// when that multiple is at least 80 ms, at most 2000 ms.
TEST(VCMJitterEstimatorTest, KalmanFrameRateRulesAndFrameJitterFloor) {
  KalmanMode kalman;
  constexpr int kFilter = -1;  // the filter's own estimate plus 10 ms: 11..16 here
  struct Case {
    const char* name;
    int frame_interval_ms;  // 0: no frames
    int ring_delay_ms;      // 0: ring not filled
    int expected;
  } cases[] = {
      {"no frame rate", 0, 0, kFilter},
      {"3 fps", 333, 0, 0},
      {"30 fps, ring not full", 33, 0, kFilter},
      {"ring mean 70: below 80", 33, 70, kFilter},
      {"ring mean 90 (sum 9000): 2 x 90 + 60", 33, 90, 240},
      {"ring mean 200 (sum 20000): 3 x 200 + 60", 33, 200, 660},
      {"ring mean 300 (sum 30000): 4 x 300 + 60", 33, 300, 1260},
      {"ring mean 600: at most 2000", 33, 600, 2000},
  };
  for (const Case& c : cases) {
    SimulatedClock clock(0);
    VCMJitterEstimator estimator(&clock);
    for (int i = 0; c.frame_interval_ms > 0 && i < 100; ++i) {
      clock.AdvanceTimeMilliseconds(c.frame_interval_ms);
      estimator.UpdateEstimate(0, 1000);
    }
    for (int i = 0; c.ring_delay_ms > 0 && i < VCMJitterEstimator::kFrameDelayRingSize; ++i)
      estimator.AddFrameDelaySample(c.ring_delay_ms);
    const int estimate = estimator.GetJitterEstimate(0.0, std::nullopt);
    if (c.expected == kFilter) {
      EXPECT_GE(estimate, 11) << c.name;
      EXPECT_LE(estimate, 16) << c.name;
    } else {
      EXPECT_EQ(estimate, c.expected) << c.name;
    }
    if (c.ring_delay_ms > 0) {
      EXPECT_EQ(estimator.GetHistogramJitter(), c.ring_delay_ms) << c.name;
      // The next call: the previous adjustment halves in, the same multiple again.
      if (c.expected > 0) EXPECT_EQ(estimator.GetJitterEstimate(0.0, std::nullopt), c.expected) << c.name;
    }
  }
}

// Feeds 1000 inter-frame delays of 20 ms with every 25th one 200 ms: 4 % of the mass.
void FeedFourPercentSpikes(VCMJitterEstimator* estimator) {
  for (int i = 0; i < 1000; ++i) estimator->AddFrameDelaySample(i % 25 == 0 ? 200 : 20);
}

TEST(VCMJitterEstimatorTest, HistogramModeReturnsTheConfiguredQuantile) {
  VCMJitterEstimator::ResetGainMapForTesting();
  struct Case {
    const char* name;
    std::map<std::string, std::string> overrides;
    int32_t quantile_q30;
    int32_t forget_q15;
    int expected;
  } cases[] = {
      // trunc(0.95 x 100 x 2^30 / 100 + 0.5) and trunc(0.99 x 100 x 32768 / 100 + 0.5).
      {"configured 0.95", {}, 1020054733, 32440, 20},
      // Adaption off: 0.97 / 0.995 and no margin rule (a 200 ms sample counts twice: max(|d|, |p|)).
      {"adaption off", {{"enable_video_jtrbuf_quantile_adaption", "false"}}, 1041529569, 32604, 200},
      {"quantile outside (0.9, 1.0)", {{"video_jitter_buffer_quantile", "1.0"}}, 1041529569, 32440, 200},
      {"forget factor outside (0.8, 1.0)", {{"video_jtrbuf_forget_factor", "0.8"}}, 1020054733, 32604, 20},
  };
  for (const Case& c : cases) {
    test::ScopedTuning tuning(ConfiguredDefaults(c.overrides));
    test::LogCapture log(rtc::LS_INFO);
    SimulatedClock clock(0);
    VCMJitterEstimator estimator(&clock);
    EXPECT_EQ(estimator.quantile_q30(), c.quantile_q30) << c.name;
    EXPECT_EQ(estimator.forget_factor_q15(), c.forget_q15) << c.name;
    EXPECT_EQ(log.Count("[VJitter] Video jitter buffer histogram quantile set to ["), c.overrides.count(
        "enable_video_jtrbuf_quantile_adaption") ? 0u : 1u) << c.name;
    FeedFourPercentSpikes(&estimator);
    // Round trips, NACKs and frame rate do not matter in histogram mode.
    estimator.UpdateRtt(300);
    for (int i = 0; i < 3; ++i) estimator.FrameNacked();
    for (int i = 0; i < 10; ++i) {
      clock.AdvanceTimeMilliseconds(500);
      estimator.UpdateEstimate(0, 1000);
    }
    EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), c.expected) << c.name;
    EXPECT_EQ(estimator.GetHistogramJitter(), c.expected) << c.name;
  }
}

TEST(VCMJitterEstimatorTest, GainMapParsingAndLookup) {
  test::ScopedTuning tuning(ConfiguredDefaults());
  struct Parse {
    const char* text;
    bool accepted;
    std::map<int32_t, int32_t> map;  // afterwards
  } parses[] = {
      {"100-150,200-260", true, {{100, 150}, {200, 260}}},
      {"100-150,abc", false, {{100, 150}, {200, 260}}},
      {"100-150,100-170", true, {{100, 170}}},
      {"5--10", true, {{5, -10}}},
      {"5-10,", false, {{5, -10}}},
      {" 5-10", false, {{5, -10}}},
      {"5-99999999999", false, {{5, -10}}},
      {"-5-10", false, {{5, -10}}},
  };
  VCMJitterEstimator::ResetGainMapForTesting();
  for (const Parse& p : parses) {
    EXPECT_EQ(VCMJitterEstimator::UpdateGainParam(p.text), p.accepted) << p.text;
    EXPECT_EQ(VCMJitterEstimator::GainMapForTesting(), p.map) << p.text;
  }

  const struct {
    int quantile;
    int mapped;
  } lookups[] = {{80, 150}, {100, 150}, {150, 260}, {250, 250}};
  for (const auto& l : lookups) {
    test::ScopedTuning with_map(ConfiguredDefaults({{"video_jitter_gain_param", "100-150,200-260"}}));
    SimulatedClock clock(0);
    VCMJitterEstimator estimator(&clock);
    EXPECT_EQ(VCMJitterEstimator::GainMapForTesting(), (std::map<int32_t, int32_t>{{100, 150}, {200, 260}}));
    for (int i = 0; i < 50; ++i) estimator.AddFrameDelaySample(l.quantile);
    EXPECT_EQ(estimator.GetJitterEstimate(1.0, std::nullopt), l.mapped) << l.quantile;
    EXPECT_EQ(estimator.GetHistogramJitter(), l.mapped) << l.quantile;
  }
  VCMJitterEstimator::ResetGainMapForTesting();
}

// The histogram sample of a delay d after p: the margin ratio inflates |d|; a sign change counts at least
// half the swing; without the margin rule (ratio at its maximum) the swing or the larger magnitude.
TEST(VCMJitterEstimatorTest, FrameDelaySamplesAndMarginRatio) {
  VCMJitterEstimator::ResetGainMapForTesting();
  test::ScopedTuning tuning(ConfiguredDefaults());
  SimulatedClock clock(0);
  {
    VCMJitterEstimator estimator(&clock);
    // The second sample replaces the first: the forget factor starts at 0.
    estimator.AddFrameDelaySample(20);
    estimator.AddFrameDelaySample(-30);
    EXPECT_EQ(estimator.GetHistogramJitter(), 30);  // max(ceil(1 x 30), 50 / 2)
  }
  VCMJitterEstimator estimator(&clock);
  const struct {
    float block_ratio;
    float margin_after;
  } steps[] = {{0.02f, 0.4f}, {0.5f, 0.8f}, {0.02f, 1.0f}, {0.01f, 1.0f}, {0.0f, 0.8f}, {0.0f, 0.6f}, {0.0f, 0.4f},
               {0.0f, 0.2f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.03f, 0.4f}, {0.03f, 0.8f}, {0.03f, 1.0f}};
  for (const auto& step : steps) {
    estimator.UpdateBlockRatio(step.block_ratio);
    EXPECT_NEAR(estimator.margin_ratio(), step.margin_after, 1e-5) << step.block_ratio;
  }
  // At the maximum ratio: the swing of a sign change.
  estimator.AddFrameDelaySample(20);
  estimator.AddFrameDelaySample(-30);
  EXPECT_EQ(estimator.GetHistogramJitter(), 50);
  // Beyond 2999 ms the last bucket.
  estimator.AddFrameDelaySample(100000);
  EXPECT_EQ(estimator.GetHistogramJitter(), 2999);
  // Loss outside 0..1 is ignored (the estimate does not change either way: it is logged only).
  estimator.SetLossRate(2.0f);
  estimator.SetLossRate(-0.1f);
}

// The gain map and the time of the last estimate line are shared by every stream; streams are built and
// decode on different threads.
TEST(VCMJitterEstimatorTest, SharedGainMapAndLogTimeAreSafeAcrossThreads) {
  VCMJitterEstimator::ResetGainMapForTesting();
  SimulatedClock clock(0);
  std::unique_ptr<VCMJitterEstimator> kalman_estimators[2];
  {
    KalmanMode kalman;
    for (auto& estimator : kalman_estimators) estimator = std::make_unique<VCMJitterEstimator>(&clock);
  }
  // 30 fps, so the estimate reaches its log line.
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    for (auto& estimator : kalman_estimators) estimator->UpdateEstimate(0, 1000);
  }
  clock.AdvanceTimeMilliseconds(5000);
  test::ScopedTuning tuning(ConfiguredDefaults());
  VCMJitterEstimator histogram_estimator(&clock);
  for (int i = 0; i < 20; ++i) histogram_estimator.AddFrameDelaySample(15);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) VCMJitterEstimator::UpdateGainParam(i % 2 ? "10-50,20-60" : "10-40");
    stop = true;
  });
  std::thread logger([&] {
    while (!stop) kalman_estimators[0]->GetJitterEstimate(1.0, std::nullopt);
  });
  while (!stop) {
    const int estimate = histogram_estimator.GetJitterEstimate(1.0, std::nullopt);
    EXPECT_TRUE(estimate == 15 || estimate == 60) << estimate;
    kalman_estimators[1]->GetJitterEstimate(1.0, std::nullopt);
  }
  writer.join();
  logger.join();
  VCMJitterEstimator::ResetGainMapForTesting();
}

}  // namespace
}  // namespace webrtc
