#include "call/bitrate_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/log_capture.h"

namespace webrtc {
namespace {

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
  rtc::ScopedTuningForTesting keys({{"enable_audio_allocate_bitrate", "true"},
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
  rtc::ScopedTuningForTesting keys({{"enable_smooth_loss", "true"}});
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
  rtc::ScopedTuningForTesting keys({{"enable_audio_allocate_bitrate", c.audio_allocation}, {"screen_bitrate_alloc_ratio", "0.5"}});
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

// An observer that reports a send rate and a pause state.
class SendingObserver : public TestObserver {
 public:
  void GetSendBitrate(uint32_t* send_bitrate_bps) override { *send_bitrate_bps = send_bps; }
  bool IsStreamPaused() override { return paused; }
  uint32_t send_bps = 0;
  bool paused = false;
};

// A screen share configured for 1.5-3 Mbps that sends `send_bps`.
void AddScreenShare(BitrateAllocator* allocator, SendingObserver* screen, uint32_t send_bps) {
  screen->send_bps = send_bps;
  MediaStreamAllocationConfig config = Config(1500000, 3000000);
  config.content_type = BitrateAllocator::kContentScreen;
  allocator->AddObserver(screen, config);
}

struct ScreenMapCase {
  const char* name;
  uint32_t send_bps;
  int64_t estimate;
  uint32_t narrowed_min;
  uint32_t narrowed_max;
  int64_t expected;
};

class ScreenMappingTest : public ::testing::TestWithParam<ScreenMapCase> {};

// Configured 1.5-3 Mbps, screen factor 2.0: the range narrows to 1.1 x what the stream sends (at least
// 200 kbps) when that is below the configured min, and the share is mapped back onto the configured range.
TEST_P(ScreenMappingTest, NarrowsToTheSendRateAndMapsBack) {
  const ScreenMapCase& c = GetParam();
  rtc::ScopedTuningForTesting keys({{"enable_screen_specific_bitrate_alloc", "true"}, {"screen_specific_bitrate_alloc_factor", "2.0"}});
  TestLimitObserver limits;
  BitrateAllocator allocator(&limits);
  SendingObserver screen;
  AddScreenShare(&allocator, &screen, c.send_bps);
  // The limits keep the configured range.
  EXPECT_EQ(limits.limits_.min_allocatable_rate.bps(), 1500000);
  EXPECT_EQ(limits.limits_.max_allocatable_rate.bps(), 3000000);
  allocator.OnNetworkEstimateChanged(Estimate(c.estimate));
  EXPECT_EQ(screen.bps(), c.expected);
  // What the narrowed range allocates: its min at the min, the max at or above it.
  allocator.OnNetworkEstimateChanged(Estimate(c.narrowed_min));
  EXPECT_EQ(screen.bps(), 1500000);
  allocator.OnNetworkEstimateChanged(Estimate(c.narrowed_max));
  EXPECT_EQ(screen.bps(), 3000000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenMappingTest,
    ::testing::Values(
        // 1.1 Mbps < 1.5: narrowed to 1.1-2.2; 1.65 is halfway, so 1.5 + 0.5 x 1.5.
        ScreenMapCase{"narrowed", 1000000, 1650000, 1100000, 2200000, 2250000},
        // 1.1 x 1.4 Mbps is above the configured min: the configured range stands.
        ScreenMapCase{"sends_enough", 1400000, 2250000, 1500000, 3000000, 2250000},
        // Nothing sent: 200 kbps to 400 kbps.
        ScreenMapCase{"idle", 0, 300000, 200000, 400000, 2250000},
        // Paused by a zero estimate: stays 0.
        ScreenMapCase{"zero", 1000000, 0, 1100000, 2200000, 0}),
    [](const ::testing::TestParamInfo<ScreenMapCase>& info) { return info.param.name; });

TEST(ScreenMappingTest, TheFactorBoundsTheNarrowedMax) {
  const struct {
    const char* factor;
    int64_t expected;
  } cases[] = {{"3.0", 2250000}, {"2.0", 2795454}};
  for (const auto& c : cases) {
    rtc::ScopedTuningForTesting keys({{"enable_screen_specific_bitrate_alloc", "true"}, {"screen_specific_bitrate_alloc_factor", c.factor}});
    BitrateAllocator allocator(nullptr);
    SendingObserver screen;
    AddScreenShare(&allocator, &screen, 1000000);
    // Factor 3: 1.1-3.0 Mbps, 2.05 halfway; factor 2: 1.1-2.2 Mbps, 2.05 at 95/110 of it.
    allocator.OnNetworkEstimateChanged(Estimate(2050000));
    EXPECT_NEAR(screen.bps(), c.expected, 2) << c.factor;
  }
}

TEST(ScreenMappingTest, OffKeepsTheConfiguredRange) {
  rtc::ScopedTuningForTesting keys({{"enable_screen_specific_bitrate_alloc", "false"}, {"enable_audio_allocate_bitrate", "true"}});
  BitrateAllocator allocator(nullptr);
  SendingObserver screen;
  AddScreenShare(&allocator, &screen, 1000000);
  allocator.OnNetworkEstimateChanged(Estimate(1650000));
  EXPECT_EQ(screen.bps(), 1650000);
}

class NetworkEvents : public MediaNetworkObserver {
 public:
  void OnMediaNetworkAvailable(bool available) override { events.push_back(available); }
  std::vector<bool> events;
};

// A pausable camera with a 300 kbps min that must not pause, the network observer, weak-network detection on.
class WeakNetworkTest : public ::testing::Test {
 protected:
  WeakNetworkTest() : keys_({{"enable_stream_pause_probe", "true"}}), allocator_(nullptr) {
    allocator_.SetMediaNetworkObserver(&network_);
    MediaStreamAllocationConfig config = Config(300000, 1000000);
    config.pausable = true;
    config.content_type = 1;
    allocator_.AddObserver(&camera_, config);
  }
  // Estimates every 100 ms from `from_ms` to `to_ms` (inclusive).
  void Estimates(int64_t bps, int64_t from_ms, int64_t to_ms) {
    for (int64_t t = from_ms; t <= to_ms; t += 100) allocator_.OnNetworkEstimateChanged(Estimate(bps, 0, 50, t));
  }

  rtc::ScopedTuningForTesting keys_;
  BitrateAllocator allocator_;
  NetworkEvents network_;
  SendingObserver camera_;
};

TEST_F(WeakNetworkTest, HeldAtTheMinForMoreThanASecondIsWeakOnce) {
  // The first low estimate at 20 s; 21.0 s is not yet more than a second later.
  Estimates(100000, 20000, 21000);
  EXPECT_TRUE(network_.events.empty());
  EXPECT_EQ(camera_.bps(), 300000);
  Estimates(100000, 21100, 21100);
  EXPECT_EQ(network_.events, std::vector<bool>{false});
  EXPECT_TRUE(allocator_.IsNetworkWeak());
  // Still low for the next 10 s: no second notification.
  Estimates(100000, 21200, 31100);
  EXPECT_EQ(network_.events, std::vector<bool>{false});
}

TEST_F(WeakNetworkTest, RecoversOnlyWithAPausedStreamAtItsMaxTenSecondsAfterTheSwitch) {
  Estimates(100000, 20000, 21100);
  ASSERT_EQ(network_.events, std::vector<bool>{false});
  // The application pauses the stream; the link comes back within 10 s of the switch: nothing yet.
  camera_.paused = true;
  Estimates(2000000, 21200, 31100);
  EXPECT_EQ(network_.events, std::vector<bool>{false});
  Estimates(2000000, 31200, 31200);
  EXPECT_EQ(network_.events, (std::vector<bool>{false, true}));
  EXPECT_FALSE(allocator_.IsNetworkWeak());
}

TEST_F(WeakNetworkTest, NoSwitchWhileAStreamIsPausedOrBeforeTenSecondsOrWithoutTheKey) {
  // The first 10 s count as just after a switch.
  Estimates(100000, 1000, 10000);
  EXPECT_TRUE(network_.events.empty());
  // A paused stream explains the low share.
  camera_.paused = true;
  Estimates(100000, 20000, 23000);
  EXPECT_TRUE(network_.events.empty());
  // Not paused and at its max: nothing to recover from, nothing weak.
  camera_.paused = false;
  Estimates(2000000, 23100, 26000);
  EXPECT_TRUE(network_.events.empty());

  rtc::ScopedTuningForTesting off({{"enable_stream_pause_probe", "false"}});
  BitrateAllocator allocator(nullptr);
  NetworkEvents network;
  allocator.SetMediaNetworkObserver(&network);
  SendingObserver camera;
  MediaStreamAllocationConfig config = Config(300000, 1000000);
  config.pausable = true;
  allocator.AddObserver(&camera, config);
  for (int64_t t = 20000; t <= 25000; t += 100) allocator.OnNetworkEstimateChanged(Estimate(100000, 0, 50, t));
  EXPECT_TRUE(network.events.empty());
}

TEST(BitrateAllocatorTest, RegistrationWithoutReallocationOnlyUpdatesTheLimits) {
  TestLimitObserver limits;
  BitrateAllocator allocator(&limits);
  TestObserver audio, video;
  allocator.AddObserver(&audio, Config(30000, 100000));
  allocator.OnNetworkEstimateChanged(Estimate(500000));
  const int audio_updates = audio.updates_;
  allocator.AddObserverWithReallocation(&video, Config(200000, 1000000), false);
  EXPECT_EQ(audio.updates_, audio_updates);
  EXPECT_EQ(video.updates_, 0);
  EXPECT_EQ(limits.limits_.max_allocatable_rate.bps(), 1100000);
  // The next estimate shares among both.
  allocator.OnNetworkEstimateChanged(Estimate(500000));
  EXPECT_EQ(video.updates_, 1);
  EXPECT_EQ(audio.bps() + video.bps(), 500000);
  // A widened config without reallocation waits for the next estimate as well.
  allocator.AddObserverWithReallocation(&audio, Config(30000, 200000), false);
  EXPECT_EQ(limits.limits_.max_allocatable_rate.bps(), 1200000);
  EXPECT_EQ(video.updates_, 1);
}

PeerFeedbackEntry Feedback(BitrateAllocatorObserver* observer, uint32_t bitrate, uint16_t fec = 0,
                           uint16_t spatial = 0xFFFF, uint16_t temporal = 0xFFFF, uint16_t downgrade = 0xFFFF) {
  PeerFeedbackEntry entry;
  entry.observer = observer;
  entry.info.bitrate = bitrate;
  entry.info.fec_expect_ratio = fec;
  entry.info.spatialLayer = spatial;
  entry.info.temporalLayer = temporal;
  entry.info.maxDowngradeLayer = downgrade;
  entry.effective_bitrate = BitrateAllocator::EffectiveBitrate(entry.info);
  return entry;
}

TEST(EndToEndAllocationTest, EffectiveBitrateTakesTheFecShareOffAndSaturates) {
  const struct {
    uint32_t bitrate;
    uint16_t fec;
    int32_t expected;
  } cases[] = {{1000000, 25, 800000}, {1000000, 0, 1000000}, {1000000, 100, 500000},
               // Beyond int32: saturated, never a negative cap.
               {4000000000u, 0, INT32_MAX}, {4000000000u, 25, INT32_MAX}, {0, 50, 0}};
  for (const auto& c : cases) {
    RemoteConsumerNetWorkInfo info{};
    info.bitrate = c.bitrate;
    info.fec_expect_ratio = c.fec;
    EXPECT_EQ(BitrateAllocator::EffectiveBitrate(info), c.expected) << c.bitrate << " " << c.fec;
  }
}

TEST(EndToEndAllocationTest, ScenarioFromTheUserCountAndTheEntries) {
  TestObserver a, b;
  const struct {
    const char* name;
    int users;
    std::vector<PeerFeedbackEntry> feedback;
    int32_t expected;
  } cases[] = {
      {"two users, one entry each", 2, {Feedback(&a, 1), Feedback(&b, 1)}, 1},
      {"three users, two entries on one stream", 3, {Feedback(&a, 1), Feedback(&a, 1), Feedback(&b, 1)}, 2},
      {"three users, one entry each", 3, {Feedback(&a, 1), Feedback(&b, 1)}, 0},
      {"eleven users", 11, {Feedback(&a, 1)}, 0},
      {"one user", 1, {Feedback(&a, 1)}, 0},
      {"no feedback", 2, {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BitrateAllocator::Scenario(c.users, c.feedback), c.expected) << c.name;
}

struct EndToEndCase {
  const char* name;
  uint32_t bitrate;
  int audio;
  int camera;
  int screen;
};

class EndToEndAllocationCapTest : public ::testing::TestWithParam<EndToEndCase> {};

// Audio (20-64 kbps, no entry), a camera (300 kbps-2 Mbps) whose best receiver takes 800 kbps and a screen share
// (200 kbps-1 Mbps) nobody reports on.
TEST_P(EndToEndAllocationCapTest, ReceiversCapTheStreams) {
  TestObserver audio, camera, screen;
  std::vector<BitrateAllocator::AllocatableTrack> tracks;
  tracks.emplace_back(&audio, Config(20000, 64000));
  MediaStreamAllocationConfig camera_config = Config(300000, 2000000);
  camera_config.content_type = 1;
  tracks.emplace_back(&camera, camera_config);
  MediaStreamAllocationConfig screen_config = Config(200000, 1000000);
  screen_config.content_type = BitrateAllocator::kContentScreen;
  tracks.emplace_back(&screen, screen_config);
  // Of two entries on the camera the larger effective bitrate counts (1 Mbps less 25 % FEC share).
  const std::vector<PeerFeedbackEntry> feedback = {Feedback(&camera, 700000), Feedback(&camera, 1000000, 25)};
  const auto allocation = BitrateAllocator::AllocateBitrates(tracks, GetParam().bitrate, &feedback);
  EXPECT_EQ(allocation.at(&audio), GetParam().audio);
  EXPECT_EQ(allocation.at(&camera), GetParam().camera);
  EXPECT_EQ(allocation.at(&screen), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndAllocationCapTest,
    ::testing::Values(
        // Within the maxes: audio shares as usual, the camera stops at 800 kbps, the screen stays at its min.
        EndToEndCase{"within_max", 2500000, 64000, 800000, 200000},
        EndToEndCase{"tight", 1000000, 64000, 736000, 200000},
        // Above the maxes every stream without an entry stays at its min, audio too.
        EndToEndCase{"above_max", 4000000, 20000, 800000, 200000}),
    [](const ::testing::TestParamInfo<EndToEndCase>& info) { return info.param.name; });

TEST(EndToEndAllocationTest, ActiveOnlyWithTheKeyAndACompleteScenarioAndCarriesTheAggregates) {
  TestObserver audio, camera;
  MediaStreamAllocationConfig camera_config = Config(300000, 2000000);
  camera_config.content_type = 1;
  const std::vector<PeerFeedbackEntry> feedback = {
      Feedback(&camera, 600000, 0, 2, 1, 3), Feedback(&camera, 1000000, 25, 1, 1, 20),
      Feedback(&camera, 900000, 0, 0xFFFF, 2, 5), Feedback(&audio, 50000)};
  for (const char* key : {"true", "false"}) {
    for (int32_t scenario : {0, 1, 2}) {
      SCOPED_TRACE(std::string(key) + " scenario " + std::to_string(scenario));
      rtc::ScopedTuningForTesting keys({{"enable_e2e_bitrate_allocate", key}});
      BitrateAllocator allocator(nullptr);
      allocator.AddObserver(&audio, Config(20000, 64000));
      allocator.AddObserver(&camera, camera_config);
      allocator.OnNetworkEstimateChanged(Estimate(3000000), &feedback, scenario);
      const bool active = std::string(key) == "true" && scenario != 0;
      const BitrateAllocationUpdate& update = camera.last_update_;
      EXPECT_EQ(update.e2e_active, active);
      // Inactive: both maxes, then the surplus evenly, audio's share beyond twice its max going to the camera.
      EXPECT_EQ(camera.bps(), active ? 900000 : 2872000);
      EXPECT_FALSE(audio.last_update_.e2e_active) << "audio carries no aggregates";
      EXPECT_EQ(audio.last_update_.scenario, 0);
      if (active) {
        EXPECT_EQ(update.spatial_layers, (std::vector<uint16_t>{2, 1}));
        EXPECT_EQ(update.temporal_layers, (std::vector<uint16_t>{1, 2}));
        EXPECT_EQ(update.max_downgrade_layer, 5) << "20 is beyond 12";
        EXPECT_EQ(update.min_effective_bitrate, 600000);
        EXPECT_EQ(update.max_effective_bitrate, 900000);
        EXPECT_EQ(update.scenario, scenario);
      } else {
        EXPECT_TRUE(update.spatial_layers.empty());
        EXPECT_EQ(update.min_effective_bitrate, -1);
        EXPECT_EQ(update.scenario, 0);
      }
    }
  }
}

// Every 5 s an estimate's round logs the estimate and each stream's share.
TEST(BitrateAllocatorTest, LogsTheEstimateAndEachShareEveryFiveSeconds) {
  test::LogCapture log(rtc::LS_INFO);
  BitrateAllocator allocator(nullptr);
  TestObserver audio, video;
  allocator.AddObserver(&audio, Config(20000, 64000));
  MediaStreamAllocationConfig video_config = Config(300000, 2000000);
  video_config.content_type = 1;
  allocator.AddObserver(&video, video_config);
  for (int64_t t : {0, 1000, 4999, 6000, 9000}) allocator.OnNetworkEstimateChanged(Estimate(1000000, 0, 50, t));
  EXPECT_EQ(log.Count("[allocator] Current BWE:1000000, stable BWE:1000000, scenario:0"), 2u);
  EXPECT_EQ(log.Count("[allocator] content_type:0, targetBr:64000"), 2u);
  EXPECT_EQ(log.Count("[allocator] content_type:1, targetBr:936000, stable_br:936000, e2e_feedback:0"), 2u);
}

}  // namespace
}  // namespace webrtc
