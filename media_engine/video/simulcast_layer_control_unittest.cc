// The layer control's rules on their own, in fake time: the layer map's text and its effect, the coverage
// layer's votes and hold, and the CPU layer steps with their hold while a step down is in force.
#include "video/simulcast_layer_control.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/log_capture.h"

namespace webrtc {
namespace {

using Reason = SimulcastLayerControl::Reason;
constexpr DegradationPreference kLayer = DegradationPreference::LAYER;

// Four streams with targets 150, 500, 1200 and 2500 kbps, at most 4000 in all.
VideoCodec FourStreams(const std::vector<bool>& active) {
  VideoCodec codec;
  codec.maxBitrate = 4000;
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(active.size());
  const unsigned targets[] = {150, 500, 1200, 2500};
  for (size_t i = 0; i < active.size(); ++i) {
    codec.simulcastStream[i].targetBitrate = targets[i];
    codec.simulcastStream[i].active = active[i];
  }
  return codec;
}

SimulcastLayerControl::Settings WithCoverage(bool full) {
  SimulcastLayerControl::Settings settings;
  settings.coverage = true;
  settings.full_layer_coverage = full;
  return settings;
}

TEST(SimulcastLayerControlTest, LayerMapText) {
  struct Case {
    const char* text;
    std::vector<int> map;
  };
  const Case cases[] = {
      {"3,2,1,0", {3, 2, 1, 0}},
      {"", {}},
      {"1,2,3", {}},
      {"5,0,1,2,3", {0, 1, 2, 3}},
      {"-1,0,1,2,3", {0, 1, 2, 3}},
      {"x,0,1,2,3", {}},
      {"0,1,2,3,x", {0, 1, 2, 3}},
      {" 0 , 1,2 ,3", {0, 1, 2, 3}},
      {"0,1,,2,3", {0, 1, 2, 3}},
      {"0,1,2,3,0", {}},
      // Beyond int32: the list ends with three values.
      {"0,1,2,99999999999,3", {}},
      {"0,1,2,3x", {}},
      {"+1,0,1,2,3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SimulcastLayerControl::ParseLayerMap(c.text), c.map);
  }
  test::LogCapture log(rtc::LS_INFO);
  SimulcastLayerControl::ParseLayerMap("3,2,1,0");
  EXPECT_EQ(log.Matching("layer_map_list:3210").size(), 1u);
}

TEST(SimulcastLayerControlTest, LayerMapMovesActiveFlags) {
  struct Case {
    std::vector<int> map;
    std::vector<bool> before;
    std::vector<bool> after;
  };
  const Case cases[] = {
      {{3, 2, 1, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}},
      {{0, 0, 0, 0}, {0, 1, 1, 0}, {1, 0, 0, 0}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{1, 2, 3, 3}, {1, 0, 1, 1}, {0, 1, 0, 1}},
      // Not four streams: untouched.
      {{3, 2, 1, 0}, {1, 1, 0}, {1, 1, 0}},
      // No map.
      {{}, {1, 1, 0, 0}, {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SimulcastLayerControl control(c.map, {});
    std::vector<VideoStream> streams(c.before.size());
    for (size_t i = 0; i < streams.size(); ++i) streams[i].active = c.before[i];
    control.ApplyLayerMap(&streams);
    std::vector<bool> after;
    for (const VideoStream& stream : streams) after.push_back(stream.active);
    EXPECT_EQ(after, c.after);
  }
}

// One bitrate update per row: its time, scenario and lowest expected rate, then the coverage layer.
TEST(SimulcastLayerControlTest, CoverageLayerVotesAndHold) {
  struct Step {
    int64_t now_ms;
    int scenario;
    int min_bps;
    int coverage;
  };
  std::vector<Step> steps = {
      {1000, 2, 5000000, -1},  // Nobody asks for less than the maximum.
      {2000, 2, 1300000, 2},   // First setting: at once.
      {3000, 2, 600000, 2},    // One down vote.
      {4000, 2, 1300000, 2},
      {5000, 2, 600000, 2},    // Two of the last five.
      {6000, 2, 600000, 1},    // Three: down.
  };
  // Up votes every second: five in a row, but the move waits for 30 s since the last change.
  for (int64_t t = 7000; t < 36000; t += 1000) steps.push_back({t, 2, 1300000, 1});
  steps.push_back({36000, 2, 1300000, 2});
  steps.push_back({37000, 2, 100000, 2});  // Below stream 0's target: wants 0, one vote.
  steps.push_back({38000, 2, -1, 2});      // Not reported: the last rate (100 kbps) votes again.
  steps.push_back({39000, 2, 100000, 0});
  steps.push_back({40000, 1, 1300000, -1});  // One-to-one: no coverage.
  steps.push_back({41000, 1, 100000, -1});
  steps.push_back({42000, 0, 1300000, 2});  // Undefined: set again at once.
  SimulcastLayerControl control({}, WithCoverage(false));
  const VideoCodec codec = FourStreams({1, 1, 1, 1});
  test::LogCapture log(rtc::LS_INFO);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now_ms);
    control.OnBitrateFeedback(step.scenario, step.min_bps, step.now_ms, codec);
    EXPECT_EQ(control.coverage_layer(), step.coverage);
  }
  EXPECT_EQ(log.Matching("[AA-layers] scenario change to 1v1: 2 -> 1").size(), 1u);
  EXPECT_EQ(log.Matching("[AA-layers] change coverage layer old_layer:-1, new_layer:2, minFeedbackBr:1300 kbps, "
                         "scenario:2")
                .size(),
            1u);

  // Without the switch, no coverage layer.
  SimulcastLayerControl off({}, {});
  off.OnBitrateFeedback(2, 600000, 1000, codec);
  EXPECT_EQ(off.coverage_layer(), -1);
  EXPECT_EQ(off.min_feedback_kbps(), 600);
}

// The layers each frame encodes in layer mode, from the requested layers, the codec's current ones and the
// pending CPU steps.
TEST(SimulcastLayerControlTest, CpuLayerStepsAndTheirHold) {
  const std::vector<bool> all = {1, 1, 1, 1};
  SimulcastLayerControl control({}, {});
  ASSERT_TRUE(control.UpdateDynamicSimulcast(all, kLayer, FourStreams(all)));
  EXPECT_FALSE(control.UpdateDynamicSimulcast(all, kLayer, FourStreams(all))) << "the same flags again";
  ASSERT_TRUE(control.LayerMode(kLayer, FourStreams(all)));
  EXPECT_EQ(control.AdaptLayers(FourStreams(all), kLayer), all) << "no step yet";

  ASSERT_TRUE(control.AdaptDown(Reason::kCpu, kLayer));
  EXPECT_EQ(control.AdaptLayers(FourStreams(all), kLayer), std::vector<bool>({1, 1, 1, 0}));
  // Held while the step down is in force, even though the requested layers are higher.
  EXPECT_EQ(control.AdaptLayers(FourStreams({1, 1, 1, 0}), kLayer), std::vector<bool>({1, 1, 1, 0}));
  // A second step works down from the current layers.
  ASSERT_TRUE(control.AdaptDown(Reason::kCpu, kLayer));
  EXPECT_EQ(control.AdaptLayers(FourStreams({1, 1, 1, 0}), kLayer), std::vector<bool>({1, 1, 0, 0}));
  EXPECT_EQ(control.applied_steps(), 2);
  // A step up only records itself; the next frame's layers are the requested ones.
  control.AdaptUp(Reason::kCpu, kLayer);
  EXPECT_EQ(control.LayerSteps(Reason::kCpu, kLayer), 2);
  EXPECT_EQ(control.AdaptLayers(FourStreams({1, 1, 0, 0}), kLayer), all);

  // Not the layer preference: no steps.
  SimulcastLayerControl balanced({}, {});
  EXPECT_FALSE(balanced.AdaptDown(Reason::kCpu, DegradationPreference::BALANCED));
  EXPECT_FALSE(balanced.UpdateDynamicSimulcast(all, DegradationPreference::BALANCED, FourStreams(all)));
  EXPECT_FALSE(balanced.LayerMode(kLayer, FourStreams(all))) << "nothing requested";
  SimulcastLayerControl::Settings no_fallback;
  no_fallback.simulcast_fallback = false;
  SimulcastLayerControl off({}, no_fallback);
  EXPECT_FALSE(off.UpdateDynamicSimulcast(all, kLayer, FourStreams(all)));
  SimulcastLayerControl three({}, {});
  EXPECT_FALSE(three.UpdateDynamicSimulcast({1, 1, 1}, kLayer, FourStreams({1, 1, 1})));
}

TEST(SimulcastLayerControlTest, StepDownTable) {
  struct Case {
    const char* name;
    std::vector<bool> requested;
    std::vector<bool> current;
    std::vector<bool> target;
  };
  const Case cases[] = {
      {"top off", {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}},
      {"the one below comes on", {1, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}},
      {"lower requested layers: from them", {1, 1, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}},
      {"higher requested layers: from the current ones", {1, 1, 1, 1}, {0, 1, 0, 0}, {1, 0, 0, 0}},
      {"lowest already", {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"nothing active", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log(rtc::LS_INFO);
    SimulcastLayerControl control({}, {});
    control.UpdateDynamicSimulcast(c.requested, kLayer, FourStreams(c.current));
    control.AdaptDown(Reason::kCpu, kLayer);
    EXPECT_EQ(control.AdaptLayers(FourStreams(c.current), kLayer), c.target);
    const bool lowest = c.target == c.requested && c.requested == c.current;
    EXPECT_EQ(log.Matching("Layer reached lowest now! Don't downgrade.").size(), lowest ? 1u : 0u);
    EXPECT_EQ(log.Matching("AdaptDown Begin.....1:0").size(), 1u);
  }
}

TEST(SimulcastLayerControlTest, CoverageLayerStaysActive) {
  struct Case {
    bool full;
    int64_t min_bps;  // Coverage 1 at 600 kbps, 2 at 1300.
    std::vector<bool> requested;
    std::vector<bool> target;
  };
  const Case cases[] = {
      {false, 600000, {0, 0, 0, 1}, {0, 1, 0, 1}},
      {false, 600000, {1, 0, 0, 1}, {1, 0, 0, 1}},  // Layer 0 covers it.
      {true, 600000, {1, 0, 0, 1}, {1, 1, 1, 1}},
      {true, 1300000, {0, 0, 0, 1}, {0, 0, 1, 1}},
      {true, 1300000, {1, 1, 0, 0}, {1, 1, 0, 0}},  // Nothing active above it.
  };
  for (const Case& c : cases) {
    SimulcastLayerControl control({}, WithCoverage(c.full));
    control.OnBitrateFeedback(2, static_cast<int>(c.min_bps), 1000, FourStreams(c.requested));
    control.UpdateDynamicSimulcast(c.requested, kLayer, FourStreams(c.requested));
    EXPECT_EQ(control.AdaptLayers(FourStreams(c.requested), kLayer), c.target);
  }
}

}  // namespace
}  // namespace webrtc
