// The send-side quality controller on a simulated clock and a queue the test runs by hand, with three streams
// (320x180, 640x360, 1280x720): the lowest layer, the feedback, the one-to-one layer choice with its hold
// before layer 0 and its reset interval, the slot move, the allocation, clarity first, the multi-party rule
// and the performance profile, and the two faults: a clarity index beyond the current layer's list, and a
// level change whose task runs after the controller is gone.
#include "video/simulcast_video_quality_controller.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/zrtc_perf_monitor.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "video/video_stream_encoder_test_support.h"

namespace webrtc {
namespace simulcast_video_quality_controller_unittest {
namespace {

using Level = rtc::ZRtcPerfProcessor::Level;

class Processor : public VideoQualityProcessor {
 public:
  void VQCNeedReconfigEncoder() override { ++reconfigurations; }
  void VQCSetCodecInputRate(int layer, int fps) override { input_rates.emplace_back(layer, fps); }
  int reconfigurations = 0;
  std::vector<std::pair<int, int>> input_rates;
};

SimulcastStream Stream(int width, int height, float fps, unsigned min, unsigned target, unsigned max) {
  SimulcastStream s;
  s.width = static_cast<unsigned short>(width);
  s.height = static_cast<unsigned short>(height);
  s.maxFramerate = fps;
  s.minBitrate = min;
  s.targetBitrate = target;
  s.maxBitrate = max;
  s.active = true;
  return s;
}

// Three streams, all on; kbps.
VideoCodec ThreeStreams(float fps1 = 30, int temporal_layers = 1) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.width = 1280;
  codec.height = 720;
  codec.numberOfSimulcastStreams = 3;
  codec.simulcastStream[0] = Stream(320, 180, 30, 50, 150, 200);
  codec.simulcastStream[1] = Stream(640, 360, fps1, 150, 500, 700);
  codec.simulcastStream[2] = Stream(1280, 720, 30, 600, 1500, 2500);
  for (int i = 0; i < 3; ++i) codec.simulcastStream[i].numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
  return codec;
}

std::vector<bool> ActiveFlags(const VideoCodec& codec) {
  std::vector<bool> flags;
  for (int i = 0; i < codec.numberOfSimulcastStreams; ++i) flags.push_back(codec.simulcastStream[i].active);
  return flags;
}

class VqcTest : public ::testing::Test {
 protected:
  // `tuning` on top of the controller's settings for these tests.
  void Make(std::map<std::string, std::string> tuning = {}, size_t streams = 3) {
    std::map<std::string, std::string> values = {{"vqc_profile_level_config", "3,720,10|5,360,20|6,180,10|8,90,10"}};
    for (auto& [key, value] : tuning) values[key] = value;
    // The old settings go first: their end resets the configuration.
    vqc_.reset();
    tuning_.reset();
    tuning_ = std::make_unique<rtc::ScopedTuningForTesting>(values);
    config_.number_of_streams = streams;
    vqc_ = std::make_unique<SimulcastVideoQualityController>(&processor_, &config_, queue_.get(), &clock_, nullptr);
  }
  // One-to-one with the receivers on `spatial`, the codec handed in once.
  void OneToOne(std::vector<uint16_t> spatial, VideoCodec codec = ThreeStreams()) {
    vqc_->SetFeedBackInfo(true, spatial, {0}, -1, 1);
    codec_ = codec;
    vqc_->VQCSetVideoCodec(&codec);
  }
  bool Bitrate(uint32_t bps) {
    allocation_ = VideoBitrateAllocation();
    return vqc_->VQCOnBitrateUpdated(bps, &allocation_);
  }
  // The codec the reconfiguration the controller asked for would use.
  VideoCodec Reconfigured(VideoCodec codec = ThreeStreams()) {
    vqc_->VQCSetVideoCodec(&codec);
    return codec;
  }

  SimulatedClock clock_{Timestamp::Millis(100000)};
  std::unique_ptr<test::ManualQueue, TaskQueueDeleter> queue_{new test::ManualQueue()};
  std::unique_ptr<rtc::ScopedTuningForTesting> tuning_;
  Processor processor_;
  VideoEncoderConfig config_;
  std::unique_ptr<SimulcastVideoQualityController> vqc_;
  VideoCodec codec_;
  VideoBitrateAllocation allocation_;
};

TEST_F(VqcTest, ConstructionSlotAndReconfigurationRequest) {
  struct Case {
    size_t streams;
    const char* use_max;
    int slot;
  };
  for (const Case& c : {Case{3, "true", 2}, Case{3, "false", 0}, Case{4, "true", 3}, Case{1, "true", 0}}) {
    SCOPED_TRACE(c.streams);
    processor_ = Processor();
    Make({{"vqc_encoder_use_max", c.use_max}}, c.streams);
    EXPECT_EQ(vqc_->active_stream_index(), c.slot);
    EXPECT_EQ(processor_.reconfigurations, 1);
    EXPECT_EQ(vqc_->profile_table().size(), 4u);
  }
}

// A stream factory may make fewer streams than configured, and a configuration may name more than a codec
// holds: the slot is then missing, nothing is moved into it, and the encoder's own split serves the layer.
TEST_F(VqcTest, ASlotTheCodecLacksGetsNothing) {
  for (size_t streams : {4u, 6u}) {
    SCOPED_TRACE(streams);
    Make({}, streams);
    OneToOne({0, 1, 2});
    EXPECT_EQ(ActiveFlags(Reconfigured()), (std::vector<bool>{false, false, true}));
    clock_.AdvanceTimeMilliseconds(2000);
    EXPECT_FALSE(Bitrate(300000));
    EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{1});
    const VideoCodec codec = Reconfigured();
    EXPECT_EQ(ActiveFlags(codec), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(allocation_.get_sum_bps(), 0u);
  }
}

TEST_F(VqcTest, MinDownGradeLayer) {
  Make();
  test::LogCapture log(rtc::LS_INFO);
  const std::pair<int, int> cases[] = {{0, 2}, {1, 1}, {2, 0}, {5, 0}, {-1, 0}, {0, 2}};
  for (const auto& [allowance, min_layer] : cases) {
    vqc_->SetMinDownGradeLayer(allowance);
    EXPECT_EQ(vqc_->min_layer(), min_layer) << allowance;
  }
  // The same allowance again changes nothing and says nothing.
  vqc_->SetMinDownGradeLayer(0);
  EXPECT_EQ(log.Matching("[VQC] SetMinDownGradeLayer:").size(), 6u);
}

TEST_F(VqcTest, FeedbackLayersAndSwitches) {
  Make();
  EXPECT_FALSE(vqc_->VQCSetFeedBackLayer({}, {0}));
  EXPECT_EQ(vqc_->feedback_max_layer(), -1);
  EXPECT_TRUE(vqc_->VQCSetFeedBackLayer({0, 2}, {0}));
  EXPECT_EQ(vqc_->feedback_max_layer(), 2);
  EXPECT_FALSE(vqc_->VQCSetFeedBackLayer({0, 2}, {0}));
  // An empty list keeps what was reported.
  EXPECT_FALSE(vqc_->VQCSetFeedBackLayer({}, {}));
  EXPECT_EQ(vqc_->feedback_max_layer(), 2);

  // A switch: the scenario to or from 0, or the feedback flag; each starts the decision over.
  struct Step {
    bool feed;
    int scenario;
    bool switched;
  };
  const Step steps[] = {{true, 1, true}, {true, 2, false}, {true, 1, false}, {false, 1, true},
                        {true, 1, true}, {true, 0, true}, {true, 0, false}};
  for (const Step& s : steps) {
    VideoCodec codec = ThreeStreams();
    vqc_->VQCSetVideoCodec(&codec);
    const int before = processor_.reconfigurations;
    vqc_->SetFeedBackInfo(s.feed, {0, 1, 2}, {0}, -1, s.scenario);
    EXPECT_EQ(processor_.reconfigurations - before, s.switched ? 1 : 0) << s.scenario << " " << s.feed;
    if (s.switched) EXPECT_EQ(vqc_->user_want_layer(), -1);
  }
}

// Layer 0 chosen in a one-to-one call: its resolution and rates go into the top slot, the only stream on.
TEST_F(VqcTest, OneToOneLayerMovedIntoTopSlot) {
  Make();
  OneToOne({0});
  EXPECT_EQ(vqc_->user_want_layer(), 2);
  clock_.AdvanceTimeMilliseconds(2000);
  const int before = processor_.reconfigurations;
  EXPECT_TRUE(Bitrate(100000));
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{0});
  EXPECT_EQ(vqc_->current_layer(), 0);
  EXPECT_EQ(processor_.reconfigurations, before + 1);

  test::LogCapture log(rtc::LS_INFO);
  const VideoCodec codec = Reconfigured();
  EXPECT_EQ(ActiveFlags(codec), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(codec.simulcastStream[2].width, 320);
  EXPECT_EQ(codec.simulcastStream[2].height, 180);
  EXPECT_EQ(codec.simulcastStream[2].maxBitrate, 200u);
  EXPECT_EQ(codec.simulcastStream[2].minBitrate, 50u);
  EXPECT_EQ(log.Matching("[VQC] VQCSetVideoCodec: 0->2 UserWantLayer:2").size(), 1u);

  // Receivers on every layer and the rate for the top one: it keeps its own slot.
  vqc_->SetFeedBackInfo(true, {0, 1, 2}, {0}, -1, 1);
  for (int i = 0; i < 50; ++i) Bitrate(5000000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{0}) << "within the reset interval";
  clock_.AdvanceTimeMilliseconds(2000);
  Bitrate(5000000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{2});
  const VideoCodec top = Reconfigured();
  EXPECT_EQ(ActiveFlags(top), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(top.simulcastStream[2].width, 1280);
}

TEST_F(VqcTest, OnlyOneToOneDecidesOnTheBitrate) {
  Make();
  test::LogCapture log(rtc::LS_ERROR);
  vqc_->SetFeedBackInfo(true, {0, 1, 2}, {0}, -1, 2);
  EXPECT_FALSE(Bitrate(1000000));
  EXPECT_EQ(log.Matching("VQCOnBitrateUpdated only support scenario 1 but 2").size(), 1u);
  // Undecided (no codec handed in on the one-to-one path yet): no decision, no log.
  vqc_->SetFeedBackInfo(true, {0, 1, 2}, {0}, -1, 1);
  EXPECT_FALSE(Bitrate(1000000));
  EXPECT_EQ(vqc_->smoothed_bitrate_bps(), 0);
}

TEST_F(VqcTest, HoldBeforeLayerZeroByMode) {
  struct Case {
    const char* mode;
    int64_t hold_ms;
  };
  for (const Case& c : {Case{"0", 5000}, Case{"1", 1000}, Case{"2", 10000}, Case{"7", 5000}}) {
    SCOPED_TRACE(c.mode);
    Make({{"vqc_bitrate_change_mode", c.mode}, {"min_vqc_reset_codec_interval", "0"}});
    // Receivers take layers above 0.
    OneToOne({0, 1, 2});
    Bitrate(100000);
    EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{1});
    clock_.AdvanceTimeMilliseconds(c.hold_ms - 1);
    Bitrate(100000);
    EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{1});
    clock_.AdvanceTimeMilliseconds(1);
    Bitrate(100000);
    EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{0});
  }
}

TEST_F(VqcTest, ReceiversOnLayerZeroOnlyNeedNoHold) {
  Make({{"min_vqc_reset_codec_interval", "0"}});
  OneToOne({0});
  Bitrate(100000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{0});
}

TEST_F(VqcTest, ADecisionWaitsForTheResetInterval) {
  // Mode 1 takes a jump of more than 1 Mbit/s at once, so each rate decides on its own.
  Make({{"vqc_bitrate_change_mode", "1"}});
  OneToOne({0, 1, 2});
  clock_.AdvanceTimeMilliseconds(1999);
  Bitrate(3000000);
  EXPECT_TRUE(vqc_->bitrate_layers().empty()) << "within the interval from construction";
  clock_.AdvanceTimeMilliseconds(1);
  Bitrate(3000000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{2});
  const int requests = processor_.reconfigurations;
  clock_.AdvanceTimeMilliseconds(500);
  Bitrate(200000);
  clock_.AdvanceTimeMilliseconds(1499);
  Bitrate(200000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{2});
  EXPECT_EQ(processor_.reconfigurations, requests);
  clock_.AdvanceTimeMilliseconds(1);
  Bitrate(200000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{1});
  EXPECT_EQ(processor_.reconfigurations, requests + 1);
}

TEST_F(VqcTest, AllocationIntoTheSlot) {
  struct Case {
    int temporal_layers;
    uint32_t rate;
    std::vector<uint32_t> slot_bps;
  };
  const Case cases[] = {
      {1, 1000000, {1000000}},
      {1, 9000000, {2500000}},                   // The layer's maximum.
      {3, 9000000, {1000000, 500000, 1000000}},  // 0.4, 0.6, 1.0 of 2500.
      {2, 2000000, {1200000, 800000}},           // 0.6, 1.0.
      {1, 300000, {600000}},                     // Layer 2 still in force (interval): its minimum.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Make({{"vqc_bitrate_change_mode", "1"}});
    OneToOne({0, 1, 2}, ThreeStreams(30, c.temporal_layers));
    clock_.AdvanceTimeMilliseconds(2000);
    ASSERT_TRUE(Bitrate(2000000));
    ASSERT_EQ(vqc_->current_layer(), 2);
    // More than 1 s on: the rate is taken unsmoothed, and within the reset interval.
    clock_.AdvanceTimeMilliseconds(1001);
    ASSERT_TRUE(Bitrate(c.rate));
    EXPECT_EQ(allocation_.GetTemporalLayerAllocation(2), c.slot_bps);
    EXPECT_EQ(allocation_.GetSpatialLayerSum(0) + allocation_.GetSpatialLayerSum(1), 0u);
  }
  // Without allocate the encoder keeps its own allocation.
  Make({{"vqc_allocat_bitrate", "false"}});
  OneToOne({0, 1, 2});
  clock_.AdvanceTimeMilliseconds(2000);
  EXPECT_FALSE(Bitrate(2000000));
  EXPECT_EQ(allocation_.get_sum_bps(), 0u);
}

TEST_F(VqcTest, ClarityFirstTableAndLowestEntry) {
  Make({{"vqc_clarity_is_first", "true"}, {"vqc_bitrate_change_mode", "1"}});
  test::LogCapture log(rtc::LS_INFO);
  OneToOne({0, 1, 2}, ThreeStreams(15));
  ASSERT_EQ(vqc_->clarity_table().size(), 3u);
  const VideoCodec codec = ThreeStreams(15);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vqc_->clarity_table()[i], vqc::ClarityList(codec.simulcastStream[i], 5)) << i;
  ASSERT_EQ(vqc_->clarity_table()[2].size(), 5u);
  EXPECT_EQ(vqc_->clarity_table()[2].back().framerate, 5);
  ASSERT_EQ(vqc_->clarity_table()[1].size(), 3u);
  EXPECT_EQ(vqc_->clarity_table()[1].back().framerate, 6);
  EXPECT_EQ(log.Matching("[VQC] [ClarityFirst] index:").size(), 3u);
  // The same codec again builds nothing.
  Reconfigured(ThreeStreams(15));
  EXPECT_EQ(log.Matching("[VQC] [ClarityFirst] index:").size(), 3u);

  clock_.AdvanceTimeMilliseconds(2000);
  Bitrate(3000000);
  ASSERT_EQ(vqc_->current_layer(), 2);
  EXPECT_TRUE(processor_.input_rates.empty());
  // Below the top layer's minimum and every entry's target: the top layer stays, at 5 fps.
  clock_.AdvanceTimeMilliseconds(100);
  Bitrate(200000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{2});
  EXPECT_EQ(vqc_->last_clarity_index(), 4);
  EXPECT_EQ(processor_.input_rates, (std::vector<std::pair<int, int>>{{2, 5}}));
  // Between two targets: the first entry at or below the rate (more than 1 s on: taken unsmoothed).
  clock_.AdvanceTimeMilliseconds(1001);
  Bitrate(550000);
  EXPECT_EQ(vqc_->last_clarity_index(), 3);
  EXPECT_EQ(processor_.input_rates.back(), std::make_pair(2, 10));
  // Back above the minimum: the layer's own rate.
  clock_.AdvanceTimeMilliseconds(1001);
  Bitrate(3000000);
  EXPECT_EQ(vqc_->last_clarity_index(), -1);
  EXPECT_EQ(processor_.input_rates.back(), std::make_pair(2, 30));
}

// The index is chosen in the top layer's list; while the move to that layer waits for the reset interval the
// current layer's (shorter) list is in force. An index beyond it gives the current layer its own frame rate
// instead of reading past the list.
TEST_F(VqcTest, ClarityIndexBeyondTheCurrentLayersListFallsBackToItsMaximum) {
  Make({{"vqc_clarity_is_first", "true"}, {"vqc_bitrate_change_mode", "1"}});
  OneToOne({0, 1}, ThreeStreams(15));
  clock_.AdvanceTimeMilliseconds(2000);
  // Receivers up to layer 1; below its minimum: layer 1 at its lowest entry (6 fps, index 2 of 3).
  Bitrate(100000);
  ASSERT_EQ(vqc_->current_layer(), 1);
  ASSERT_EQ(vqc_->last_clarity_index(), 2);
  EXPECT_EQ(processor_.input_rates, (std::vector<std::pair<int, int>>{{1, 6}}));

  // Receivers take layer 2 now: index 4 of its list, and the move to it waits.
  vqc_->SetFeedBackInfo(true, {0, 1, 2}, {0}, -1, 1);
  clock_.AdvanceTimeMilliseconds(100);
  Bitrate(100000);
  EXPECT_EQ(vqc_->current_layer(), 1);
  EXPECT_EQ(vqc_->last_clarity_index(), -1);
  EXPECT_EQ(processor_.input_rates.back(), std::make_pair(1, 15));
  const size_t calls = processor_.input_rates.size();
  clock_.AdvanceTimeMilliseconds(100);
  Bitrate(100000);
  EXPECT_EQ(processor_.input_rates.size(), calls) << "nothing new while the move waits";

  // The move: layer 2 at its entry 4.
  clock_.AdvanceTimeMilliseconds(2000);
  Bitrate(100000);
  EXPECT_EQ(vqc_->current_layer(), 2);
  EXPECT_EQ(vqc_->last_clarity_index(), 4);
  EXPECT_EQ(processor_.input_rates.back(), std::make_pair(2, 5));
}

TEST_F(VqcTest, MultiPartyFollowsTheFundedLayers) {
  Make({{"enable_video_quality_control_nvn", "true"}});
  vqc_->SetFeedBackInfo(true, {0, 1, 2}, {0}, -1, 2);
  Reconfigured();
  VideoBitrateAllocation funded;
  funded.SetBitrate(0, 0, 150000);
  funded.SetBitrate(1, 0, 300000);
  funded.SetBitrate(1, 1, 200000);
  VideoBitrateAllocation allocation = funded;
  vqc_->OnBitrateUpdatedForNvN(&allocation);
  EXPECT_TRUE(vqc_->bitrate_layers().empty()) << "within the reset interval";
  clock_.AdvanceTimeMilliseconds(2000);
  const int before = processor_.reconfigurations;
  vqc_->OnBitrateUpdatedForNvN(&allocation);
  EXPECT_EQ(vqc_->bitrate_layers(), (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(processor_.reconfigurations, before + 1);

  // Layers 0 and 1 on; layer 1, the top, produced in slot 2.
  const VideoCodec codec = Reconfigured();
  EXPECT_EQ(ActiveFlags(codec), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(codec.simulcastStream[2].width, 640);
  // Layer 1's rates go to the slot that produces it.
  allocation = funded;
  vqc_->OnBitrateUpdatedForNvN(&allocation);
  EXPECT_EQ(allocation.GetTemporalLayerAllocation(2), (std::vector<uint32_t>{300000, 200000, 0, 0}));
  EXPECT_EQ(allocation.GetBitrate(1, 0), 300000u);

  // Without the multi-party switch nothing changes.
  Make();
  vqc_->SetFeedBackInfo(true, {0, 1, 2}, {0}, -1, 2);
  clock_.AdvanceTimeMilliseconds(2000);
  allocation = funded;
  vqc_->OnBitrateUpdatedForNvN(&allocation);
  EXPECT_TRUE(vqc_->bitrate_layers().empty());
  VideoCodec untouched = ThreeStreams();
  EXPECT_FALSE(vqc_->VQCSetVideoCodec(&untouched));
}

TEST_F(VqcTest, PerformanceLevels) {
  Make();
  test::LogCapture log(rtc::LS_INFO);
  // Before any codec only logged.
  vqc_->onPerfLevelChanged(static_cast<Level>(5));
  queue_->RunAll();
  EXPECT_EQ(log.Matching("[VQC] [Profile] Can`t find SetDefaultCodec:0").size(), 1u);
  Reconfigured();

  struct Case {
    int level;
    std::optional<int> layer;
    std::optional<int> resolution;
    std::optional<int> fps;
    int reconfigurations;
  };
  const Case cases[] = {
      {5, 1, 360, 20, 1}, {5, 1, 360, 20, 0},  // The same level again: nothing.
      {4, 2, 720, 10, 1}, {3, 2, 720, 10, 0},  // Same values: no reconfiguration.
      {7, 0, 180, 10, 1}, {8, {}, {}, {}, 1},  // No stream as small as 90: cleared.
      {6, 0, 180, 10, 1}, {2, {}, {}, {}, 1},  // Below every level: cleared.
      {1, {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const int before = processor_.reconfigurations;
    // From the monitor's thread: posted to the queue.
    vqc_->onPerfLevelChanged(static_cast<Level>(c.level));
    EXPECT_EQ(queue_->pending(), 1u);
    queue_->RunAll();
    EXPECT_EQ(vqc_->profile_layer(), c.layer);
    EXPECT_EQ(vqc_->profile_resolution(), c.resolution);
    EXPECT_EQ(vqc_->profile_framerate(), c.fps);
    EXPECT_EQ(processor_.reconfigurations - before, c.reconfigurations);
  }
  EXPECT_EQ(log.Matching("[VQC] [Profile] Can`t find Math Profile:").size(), 1u);
  EXPECT_EQ(log.Matching("[VQC] [Profile] Can`t find Profile:2 Config Set:3,720,10|5,360,20|6,180,10|8,90,10|").size(),
            1u);
}

TEST_F(VqcTest, ProfileCapsTheCodec) {
  Make();
  Reconfigured();
  vqc_->onPerfLevelChanged(static_cast<Level>(5));
  queue_->RunAll();
  ASSERT_EQ(vqc_->profile_layer(), 1);
  // No one-to-one feedback: the profile path. Layer 2 off, layer 1 at 20 fps produced in slot 2.
  VideoCodec codec = Reconfigured();
  EXPECT_EQ(ActiveFlags(codec), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(codec.simulcastStream[2].width, 640);
  EXPECT_EQ(codec.simulcastStream[2].maxFramerate, 20);
  // One-to-one: the layer choice never goes above the profile's layer, and the layer is capped.
  vqc_->SetFeedBackInfo(true, {0, 1, 2}, {0}, -1, 1);
  codec = Reconfigured();
  EXPECT_EQ(ActiveFlags(codec), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(codec.simulcastStream[2].width, 640);
  EXPECT_EQ(codec.simulcastStream[2].maxFramerate, 20);
  clock_.AdvanceTimeMilliseconds(2000);
  Bitrate(5000000);
  EXPECT_EQ(vqc_->bitrate_layers(), std::vector<uint16_t>{1});
}

// A level change posted from the monitor's thread may run after the stream stopped and the controller went:
// the task then does nothing (it would otherwise run on freed memory).
TEST_F(VqcTest, LevelChangeTaskAfterTheControllerIsGoneDoesNothing) {
  Make();
  Reconfigured();
  test::LogCapture log(rtc::LS_INFO);
  vqc_->onPerfLevelChanged(static_cast<Level>(5));
  ASSERT_EQ(queue_->pending(), 1u);
  vqc_.reset();
  const int before = processor_.reconfigurations;
  queue_->RunAll();
  EXPECT_EQ(processor_.reconfigurations, before);
  EXPECT_TRUE(log.Matching("[VQC] [Profile]").empty());
}

TEST_F(VqcTest, RegistersWithTheMonitorOnlyWithAProfileTable) {
  struct Case {
    const char* text;
    size_t registered;
  };
  for (const Case& c : {Case{"3,720,10|5,360,20", 1}, Case{"3,720|x", 0}}) {
    SCOPED_TRACE(c.text);
    rtc::ScopedTuningForTesting tuning(
        {{"perf_mon_enable", "true"}, {"perf_process_vqc", "true"}, {"vqc_profile_level_config", c.text}});
    rtc::ZRtcPerfMonitor monitor;
    test::LogCapture log(rtc::LS_INFO);
    {
      SimulcastVideoQualityController vqc(&processor_, &config_, queue_.get(), &clock_, &monitor);
      EXPECT_EQ(log.Matching("addProcessor:").size(), c.registered);
      // The level the monitor delivers at once is posted to the queue (the test thread is not on it).
      EXPECT_EQ(queue_->pending(), c.registered);
      EXPECT_EQ(log.Matching(std::string("[VQC] [Profile] Config Parse Failed Config:") + c.text).size(),
                1 - c.registered);
    }
    EXPECT_EQ(log.Matching("removeProcessor:").size(), c.registered);
    queue_->RunAll();
  }
}

}  // namespace
}  // namespace simulcast_video_quality_controller_unittest
}  // namespace webrtc
