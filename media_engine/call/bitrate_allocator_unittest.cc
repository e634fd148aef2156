#include "call/bitrate_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// Tuning keys for the allocators a test constructs; the rest keep their built-in values.
class TuningKeys {
 public:
  explicit TuningKeys(std::map<std::string, std::string> keys) {
    setGlobalConfigValueGetter([keys](const std::string& key) {
      auto it = keys.find(key);
      return it == keys.end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  ~TuningKeys() {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
};

class TestObserver : public BitrateAllocatorObserver {
 public:
  explicit TestObserver(uint32_t protection_bps = 0) : protection_bps_(protection_bps) {}
  uint32_t OnBitrateUpdated(BitrateAllocationUpdate update) override {
    last_update_ = update;
    ++updates_;
    return protection_bps_;
  }
  int64_t bps() const { return last_update_.target_bitrate.bps(); }
  BitrateAllocationUpdate last_update_;
  int updates_ = 0;

 private:
  uint32_t protection_bps_;
};

class TestLimitObserver : public BitrateAllocator::LimitObserver {
 public:
  void OnAllocationLimitsChanged(BitrateAllocationLimits limits) override {
    limits_ = limits;
    ++calls_;
  }
  BitrateAllocationLimits limits_;
  int calls_ = 0;
};

MediaStreamAllocationConfig Config(uint32_t min_bps, uint32_t max_bps, bool enforce_min = true,
                                   double priority = 1.0, uint32_t pad_up = 0) {
  MediaStreamAllocationConfig config;
  config.min_bitrate_bps = min_bps;
  config.max_bitrate_bps = max_bps;
  config.enforce_min_bitrate = enforce_min;
  config.bitrate_priority = priority;
  config.pad_up_bitrate_bps = pad_up;
  return config;
}

TargetTransferRate Estimate(int64_t bps, double loss = 0, int64_t rtt_ms = 50, int64_t at_ms = 0) {
  TargetTransferRate msg;
  msg.at_time = Timestamp::Millis(at_ms);
  msg.target_rate = DataRate::BitsPerSec(bps);
  msg.stable_target_rate = DataRate::BitsPerSec(bps);
  msg.network_estimate.loss_rate_ratio = static_cast<float>(loss);
  msg.network_estimate.round_trip_time = TimeDelta::Millis(rtt_ms);
  msg.network_estimate.bwe_period = TimeDelta::Millis(3000);
  return msg;
}

struct SplitCase {
  const char* name;
  int64_t estimate;
  double priority_a;
  int64_t expected_a;
  int64_t expected_b;
};

class BitrateAllocatorSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Two streams, each 100 kbps - 1 Mbps.
TEST_P(BitrateAllocatorSplitTest, SplitsTheEstimate) {
  TestLimitObserver limits;
  BitrateAllocator allocator(&limits);
  TestObserver a, b;
  allocator.AddObserver(&a, Config(100000, 1000000, true, GetParam().priority_a));
  allocator.AddObserver(&b, Config(100000, 1000000, true, 1.0));
  allocator.OnNetworkEstimateChanged(Estimate(GetParam().estimate));
  EXPECT_NEAR(a.bps(), GetParam().expected_a, 1);
  EXPECT_NEAR(b.bps(), GetParam().expected_b, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, BitrateAllocatorSplitTest,
    ::testing::Values(
        // Mins first, the rest shared equally.
        SplitCase{"equal", 600000, 1.0, 300000, 300000},
        // The rest shared 2:1 by priority.
        SplitCase{"weighted", 400000, 2.0, 233333, 166666},
        // Priority overflow: a hits its max, b takes what a could not use.
        SplitCase{"weighted_capped", 1900000, 3.0, 1000000, 900000},
        // Above both maxes: the surplus evenly, each up to twice its max.
        SplitCase{"above_max", 3000000, 1.0, 1500000, 1500000}, SplitCase{"far_above_max", 9000000, 1.0, 2000000, 2000000},
        // Below the sum of mins: streams that enforce their min keep it.
        SplitCase{"below_mins", 150000, 1.0, 100000, 100000}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(BitrateAllocatorTest, PausableStreamPausesAndResumesWithHysteresis) {
  TestLimitObserver limits;
  BitrateAllocator allocator(&limits);
  TestObserver audio, video;
  allocator.AddObserver(&audio, Config(30000, 50000, true));
  allocator.AddObserver(&video, Config(300000, 2000000, false));

  allocator.OnNetworkEstimateChanged(Estimate(1000000));
  EXPECT_GT(video.bps(), 0);
  allocator.OnNetworkEstimateChanged(Estimate(200000));
  EXPECT_EQ(video.bps(), 0);
  EXPECT_EQ(audio.bps(), 50000);  // the leftover goes to the stream that runs, up to its max
  EXPECT_EQ(allocator.num_pause_events(), 1);
  // Paused: its resume threshold (min + max(10%, 20 kbps) = 330 kbps, plus audio's 30) is padded for.
  EXPECT_EQ(limits.limits_.max_padding_rate.bps(), 330000);

  // Just above the plain min: still paused (needs min + 30 kbps after audio).
  allocator.OnNetworkEstimateChanged(Estimate(340000));
  EXPECT_EQ(video.bps(), 0);
  allocator.OnNetworkEstimateChanged(Estimate(370000));
  EXPECT_GE(video.bps(), 300000);
  EXPECT_EQ(allocator.num_pause_events(), 2);
}

TEST(BitrateAllocatorTest, UpdateCarriesLinkFigures) {
  BitrateAllocator allocator(nullptr);
  TestObserver a;
  allocator.AddObserver(&a, Config(100000, 1000000));
  allocator.OnNetworkEstimateChanged(Estimate(500000, 0.5, 120));
  EXPECT_EQ(a.last_update_.round_trip_time.ms(), 120);
  EXPECT_EQ(a.last_update_.bwe_period.ms(), 3000);
  EXPECT_NEAR(a.last_update_.packet_loss_ratio, 127 / 256.0, 1e-9);
}

TEST(BitrateAllocatorTest, ObserverAddedBeforeEstimateGetsZero) {
  BitrateAllocator allocator(nullptr);
  TestObserver a;
  allocator.AddObserver(&a, Config(100000, 1000000));
  EXPECT_EQ(a.updates_, 1);
  EXPECT_EQ(a.bps(), 0);
  // After an estimate, a new observer makes everyone reallocate.
  allocator.OnNetworkEstimateChanged(Estimate(600000));
  EXPECT_EQ(a.bps(), 600000);
  TestObserver b;
  allocator.AddObserver(&b, Config(100000, 1000000));
  EXPECT_EQ(a.bps(), 300000);
  EXPECT_EQ(b.bps(), 300000);
}

TEST(BitrateAllocatorTest, StartBitrateIsFairShare) {
  BitrateAllocator allocator(nullptr);
  allocator.UpdateStartRate(900000);
  TestObserver a, b;
  EXPECT_EQ(allocator.GetStartBitrate(&a), 900000);
  allocator.AddObserver(&a, Config(100000, 1000000));
  EXPECT_EQ(allocator.GetStartBitrate(&b), 450000);
  // Registered but not yet allocated: the whole start rate is its share.
  EXPECT_EQ(allocator.GetStartBitrate(&a), 900000);
}

TEST(BitrateAllocatorTest, LimitsFollowRegistrations) {
  TestLimitObserver limits;
  BitrateAllocator allocator(&limits);
  TestObserver a, b;
  allocator.AddObserver(&a, Config(100000, 1000000, true, 1.0, 50000));
  allocator.AddObserver(&b, Config(200000, 3000000, true));
  EXPECT_EQ(limits.limits_.min_allocatable_rate.bps(), 300000);
  EXPECT_EQ(limits.limits_.max_allocatable_rate.bps(), 4000000);
  EXPECT_EQ(limits.limits_.max_padding_rate.bps(), 50000);
  const int calls = limits.calls_;
  allocator.RemoveObserver(&b);
  EXPECT_EQ(limits.calls_, calls + 1);
  EXPECT_EQ(limits.limits_.max_allocatable_rate.bps(), 1000000);
  // Removing an unknown observer changes nothing.
  allocator.RemoveObserver(&b);
  EXPECT_EQ(limits.calls_, calls + 1);
}

TEST(BitrateAllocatorTest, ProtectionRaisesResumeThreshold) {
  BitrateAllocator allocator(nullptr);
  // Half of what it gets goes to protection: its media ratio is 0.5.
  TestObserver video(/*protection_bps=*/250000);
  allocator.AddObserver(&video, Config(300000, 2000000, false));
  allocator.OnNetworkEstimateChanged(Estimate(500000));
  allocator.OnNetworkEstimateChanged(Estimate(100000));
  ASSERT_EQ(video.bps(), 0);
  // Resume needs (300 + 30) kbps plus 50% for protection.
  allocator.OnNetworkEstimateChanged(Estimate(480000));
  EXPECT_EQ(video.bps(), 0);
  allocator.OnNetworkEstimateChanged(Estimate(500000));
  EXPECT_GT(video.bps(), 0);
}

TEST(BitrateAllocatorTest, AllocateWithoutTracksOrRate) {
  EXPECT_TRUE(BitrateAllocator::AllocateBitrates({}, 1000000).empty());
  TestObserver a;
  std::vector<BitrateAllocator::AllocatableTrack> tracks = {{&a, Config(100000, 1000000)}};
  EXPECT_EQ(BitrateAllocator::AllocateBitrates(tracks, 0).at(&a), 0);
}

struct PinnedCase {
  int64_t estimate;
  int64_t audio, camera, screen;
};

// With the extensions off and audio taking part in the allocation, the shares are those of the plain
// allocator, and the added update fields carry only the estimate's loss trend.

// The shares of three streams (audio with a priority rate, a pausable camera, a screen share with twice the
// weight) across the low, normal and above-max regimes, in one walk so pause state carries over.
TEST(BitrateAllocatorTest, PinnedSharesOfThreeStreams) {
  TuningKeys keys({{"enable_audio_allocate_bitrate", "true"},
                   {"enable_stream_pause_probe", "false"},
                   {"enable_smooth_loss", "false"},
                   {"enable_screen_specific_bitrate_alloc", "false"},
                   {"enable_e2e_bitrate_allocate", "false"}});
  const PinnedCase kCases[] = {
      {0, 0, 0, 0},
      {100000, 30000, 0, 200000},
      {250000, 40000, 0, 210000},
      {350000, 64000, 0, 286000},
      {400000, 36666, 156667, 206667},
      {420000, 47500, 157500, 215000},
      {800000, 64000, 278666, 457333},
      {2000000, 64000, 678666, 1257333},
      {4064000, 64000, 1500000, 2500000},
      {5000000, 128000, 1936000, 2936000},
      {7000000, 128000, 2936000, 3936000},
      {12000000, 128000, 3000000, 5000000},
      {600000, 64000, 212000, 324000},
      {300000, 64000, 0, 236000},
  };
  TestLimitObserver limits;
  BitrateAllocator allocator(&limits);
  TestObserver audio, camera, screen;
  MediaStreamAllocationConfig audio_config = Config(30000, 64000, true);
  audio_config.priority_bitrate_bps = 40000;
  allocator.AddObserver(&audio, audio_config);
  MediaStreamAllocationConfig camera_config = Config(150000, 1500000, false);
  camera_config.pausable = true;
  camera_config.content_type = 1;
  allocator.AddObserver(&camera, camera_config);
  MediaStreamAllocationConfig screen_config = Config(200000, 2500000, true, 2.0);
  screen_config.pausable = true;
  screen_config.content_type = BitrateAllocator::kContentScreen;
  allocator.AddObserver(&screen, screen_config);
  EXPECT_EQ(screen.last_update_.loss_trend_state, 2) << "a registration carries no trend";
  int row = 0;
  for (const PinnedCase& c : kCases) {
    TargetTransferRate estimate = Estimate(c.estimate, 0.1);
    // Every third estimate carries no trend.
    const bool with_trend = row++ % 3 != 0;
    if (with_trend)
      estimate.network_estimate.loss_trend_state = row % 2;
    allocator.OnNetworkEstimateChanged(estimate);
    for (const TestObserver* observer : {&audio, &camera, &screen}) {
      const BitrateAllocationUpdate& update = observer->last_update_;
      EXPECT_EQ(update.loss_trend_state, with_trend ? row % 2 : 2) << c.estimate;
      EXPECT_FALSE(update.e2e_active);
      EXPECT_TRUE(update.spatial_layers.empty());
      EXPECT_TRUE(update.temporal_layers.empty());
      EXPECT_EQ(update.max_downgrade_layer, -1);
      EXPECT_EQ(update.min_effective_bitrate, -1);
      EXPECT_EQ(update.max_effective_bitrate, -1);
      EXPECT_EQ(update.scenario, 0);
    }
    EXPECT_EQ(audio.bps(), c.audio) << c.estimate;
    EXPECT_EQ(camera.bps(), c.camera) << c.estimate;
    EXPECT_EQ(screen.bps(), c.screen) << c.estimate;
    EXPECT_NEAR(camera.last_update_.packet_loss_ratio, 25 / 256.0, 1e-9);
  }
}

struct LossStep {
  int64_t at_ms;
  double loss;  // ratio
  int expected_fraction;  // of 255
};

// Loss smoothing: a rise moves by an eighth, a fall by three eighths; an input equal to the last value
// within 899 ms of the last change leaves it.
TEST(BitrateAllocatorTest, SmoothsTheLossHandedOn) {
  TuningKeys keys({{"enable_smooth_loss", "true"}});
  BitrateAllocator allocator(nullptr);
  TestObserver a;
  allocator.AddObserver(&a, Config(100000, 1000000));
  auto of255 = [](int k) { return (k + 0.5) / 255.0; };
  const LossStep kSteps[] = {
      {1000, of255(80), 10},   // from 0: trunc(80 / 8)
      {1100, of255(127), 24},  // trunc((127 + 7 * 10) / 8)
      {1200, of255(24), 24},   // equal, 100 ms on: kept
      {2000, of255(0), 15},    // 900 ms on, a fall: trunc(5 * 24 / 8)
      {2100, of255(0), 9},     // trunc(5 * 15 / 8)
      {2200, 1.5, 39},         // clamped to 255 first: trunc((255 + 7 * 9) / 8)
  };
  for (const LossStep& step : kSteps) {
    allocator.OnNetworkEstimateChanged(Estimate(500000, step.loss, 50, step.at_ms));
    EXPECT_NEAR(a.last_update_.packet_loss_ratio, step.expected_fraction / 256.0, 1e-9) << step.at_ms;
  }
}

struct ScreenWeightCase {
  const char* name;
  const char* audio_allocation;
  int32_t content_type;
  int64_t estimate;
  int64_t expected_screen;
  int64_t expected_camera;
};

class ScreenWeightTest : public ::testing::TestWithParam<ScreenWeightCase> {};

// Without audio in the allocation a screen share registers at the ratio (0.5 here) and is handed its
// share back at full scale.
TEST_P(ScreenWeightTest, ScreenShareCompetesAtTheRatio) {
  const ScreenWeightCase& c = GetParam();
  TuningKeys keys({{"enable_audio_allocate_bitrate", c.audio_allocation}, {"screen_bitrate_alloc_ratio", "0.5"}});
  TestLimitObserver limits;
  BitrateAllocator allocator(&limits);
  TestObserver screen, camera;
  MediaStreamAllocationConfig screen_config = Config(200000, 1000000);
  screen_config.content_type = c.content_type;
  allocator.AddObserver(&screen, screen_config);
  allocator.AddObserver(&camera, Config(200000, 1000000));
  allocator.OnNetworkEstimateChanged(Estimate(c.estimate));
  EXPECT_EQ(screen.bps(), c.expected_screen);
  EXPECT_EQ(camera.bps(), c.expected_camera);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenWeightTest,
    ::testing::Values(
        // Registered as 100-500 kbps: of 700 kbps it gets 100 + 200, handed on as 600.
        ScreenWeightCase{"weighted", "false", 2, 700000, 600000, 400000},
        ScreenWeightCase{"audio_allocation_on", "true", 2, 700000, 350000, 350000},
        ScreenWeightCase{"camera", "false", 1, 700000, 350000, 350000},
        // Above both maxes: the screen's 500 kbps max (plus its even surplus) at full scale.
        ScreenWeightCase{"above_max", "false", 2, 3000000, 2000000, 2000000}),
    [](const ::testing::TestParamInfo<ScreenWeightCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webrtc
