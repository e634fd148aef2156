#include "modules/video_coding/timing.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace {

// What the configuration delivers for the timing's keys, with the floor under the jitter delay left out
// where a test looks at the plain rules.
std::map<std::string, std::string> Tuning(std::map<std::string, std::string> overrides = {}) {
  std::map<std::string, std::string> values = {
      {"video_jitbuf_base_delay", "100"},        {"enable_vcm_smooth_render_time", "false"},
      {"vcm_max_wait_for_frame_ms", "500"},      {"frame_buffer_completion_ratio_threshold", "0.7"},
      {"vcm_max_source_fps_estimate", "20"},     {"vcm_min_source_fps_estimate", "2"},
  };
  for (const auto& entry : overrides) values[entry.first] = entry.second;
  return values;
}
const std::map<std::string, std::string> kNoBaseDelay = {{"video_jitbuf_base_delay", "0"}};

TEST(VCMTimingTest, RenderTimeFollowsTheDelayWithinThePlayoutLimits) {
  test::ScopedTuning tuning(Tuning(kNoBaseDelay));
  SimulatedClock clock(1000 * 1000);  // 1000 ms.
  VCMTiming timing(&clock);
  uint32_t ts = 90000;
  timing.IncomingTimestamp(ts, clock.TimeInMilliseconds());
  // No jitter yet: render at arrival plus nothing.
  EXPECT_EQ(timing.RenderTimeMs(ts, clock.TimeInMilliseconds()), 1000);
  EXPECT_EQ(timing.MaxWaitingTime(1000, 1000), -10);  // The render delay.
  timing.SetJitterDelay(60);
  EXPECT_EQ(timing.TargetVideoDelay(), 70);
  // The first jitter delay becomes the current delay at once.
  EXPECT_EQ(timing.RenderTimeMs(ts, 1000), 1060);
  EXPECT_EQ(timing.MaxWaitingTime(1060, 1000), 50);

  struct Case {
    int min_playout, max_playout;
    int64_t expected;  // Render time of the same frame.
  } cases[] = {{0, 5000, 1060}, {200, 5000, 1200}, {0, 30, 1030}, {0, 0, 0}};
  for (const Case& c : cases) {
    timing.set_min_playout_delay(c.min_playout);
    timing.set_max_playout_delay(c.max_playout);
    EXPECT_EQ(timing.RenderTimeMs(ts, 1000), c.expected) << c.min_playout << "/" << c.max_playout;
  }
}

TEST(VCMTimingTest, CurrentDelayMovesTowardTheTargetAtLimitedSpeed) {
  test::ScopedTuning tuning(Tuning(kNoBaseDelay));
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  timing.SetJitterDelay(20);
  uint32_t ts = 0;
  timing.UpdateCurrentDelay(ts);
  int max_decode, current, target, jitter, min_playout, render;
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(current, 20);
  // Target 510: one second of media moves the current delay by at most 100 ms.
  timing.SetJitterDelay(500);
  ts += 90000;
  timing.UpdateCurrentDelay(ts);
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(target, 510);
  EXPECT_EQ(current, 120);
  // Decoding that started late makes room at once, up to the target.
  timing.UpdateCurrentDelay(/*render_time_ms=*/1000, /*actual_decode_time_ms=*/1090);
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(current, 220);
  timing.UpdateCurrentDelay(1000, 5000);
  timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(current, 510);
}

TEST(VCMTimingTest, RequiredDecodeTimeIsThe95thPercentileOfTheLastTenSeconds) {
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 0);
  for (int i = 0; i < 100; ++i) timing.StopDecodeTimer(i < 95 ? 5 : 40, i * 33);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 40);
  for (int i = 0; i < 100; ++i) timing.StopDecodeTimer(5, 3300 + i * 33);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 5);
  // Old samples leave the window.
  timing.StopDecodeTimer(12, 30000);
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 12);
  timing.StopDecodeTimer(-3, 30001);  // Nonsense is ignored.
  EXPECT_EQ(timing.RequiredDecodeTimeMs(), 12);
}

TEST(VCMTimingTest, JitterDelayHasAFloorAndALimitedLogLine) {
  test::ScopedTuning tuning(Tuning());
  test::LogCapture log(rtc::LS_INFO);
  SimulatedClock clock(1000 * 1000);
  VCMTiming timing(&clock);
  const struct {
    int requested;
    int64_t advance_ms;  // before the call
    int jitter_delay;
    size_t lines;        // delay lines so far
  } steps[] = {{40, 0, 100, 1}, {250, 5000, 250, 1}, {10, 4999, 100, 1}, {300, 1, 300, 2}, {120, 100, 120, 2}};
  for (const auto& step : steps) {
    clock.AdvanceTimeMilliseconds(step.advance_ms);
    timing.SetJitterDelay(step.requested);
    int max_decode, current, target, jitter, min_playout, render;
    timing.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
    EXPECT_EQ(jitter, step.jitter_delay) << step.requested;
    EXPECT_EQ(log.Count(" [VJitter] current_delay_ms "), step.lines) << step.requested;
  }
  const std::vector<std::string> lines = log.Matching(" [VJitter] current_delay_ms ");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" [VJitter] current_delay_ms 100 target_delay_ms 110 jitter_buffer_ms 100 "
                          "min_playout_delay_ms_0 render_delay_ms 10 max_decode_ms 0"),
            std::string::npos)
      << lines[0];
}

// Smooth render mode: jitter delay 300 ms. The timestamps are 30 fps, the estimate is held at 20 fps.
TEST(VCMTimingTest, SmoothRenderSpacesRenderTimesWhileTheBufferIsShort) {
  test::ScopedTuning tuning(Tuning({{"enable_vcm_smooth_render_time", "true"},
                                    {"vcm_max_source_fps_estimate", "30"}}));
  struct Case {
    const char* name;
    uint64_t frames;
    int64_t usual_after_hand_out_ms;  // where the plain rule puts the frame
    int64_t expected_after_hand_out_ms;
  } cases[] = {
      // Fill 3 x 1000 / 30 / 300 = 0.33: step 300 / 3 = 100 ms.
      {"short buffer, early frame", 3, 50, 100},
      {"short buffer, late frame", 3, 800, 500},
      {"short buffer, frame after the step", 3, 250, 250},
      // 9 frames: fill 1.0, the plain rule.
      {"full buffer", 9, 50, 50},
  };
  for (const Case& c : cases) {
    SimulatedClock clock(10 * 1000 * 1000);
    VCMTiming timing(&clock);
    timing.SetJitterDelay(300);
    // 30 frames over 1 s of local time from here on.
    const int64_t start = clock.TimeInMilliseconds();
    for (int i = 0; i < 30; ++i) timing.IncomingTimestamp(90000 + i * 3000, start + i * 1000 / 30);
    timing.UpdateBufferedFrames(c.frames, 29, 90000 + 29 * 3000, 90000);
    const int64_t hand_out = start + 2000;
    timing.OnFrameHandedOut(hand_out);
    // A timestamp whose plain render time (arrival + 300 ms) lies where the case wants it.
    const uint32_t ts = static_cast<uint32_t>(90000 + (hand_out + c.usual_after_hand_out_ms - 300 - start) * 90);
    EXPECT_NEAR(timing.RenderTimeMs(ts, hand_out) - hand_out, c.expected_after_hand_out_ms, 1) << c.name;
    // Screen content ends the mode: the plain rule, and feeds change nothing.
    timing.SetIsScreen();
    timing.UpdateBufferedFrames(1, 0, 0, 0);
    timing.OnFrameHandedOut(hand_out + 10000);
    EXPECT_NEAR(timing.RenderTimeMs(ts, hand_out) - hand_out, c.usual_after_hand_out_ms, 1) << c.name;
  }
}

// The source frame rate estimate: (span + 1) frames over the local time between the timestamps, within
// the configured bounds; 8 fps when the timestamps tell nothing. Seen through the fill rule: with 6 frames
// and a jitter delay of 600 ms, 8 fps fills 1.25 (plain rule), 20 fps 0.5 (step 100 ms).
TEST(VCMTimingTest, SourceFrameRateEstimate) {
  test::ScopedTuning tuning(Tuning({{"enable_vcm_smooth_render_time", "true"}}));
  struct Case {
    const char* name;
    int64_t span;
    uint32_t newest, oldest;
    bool spaced;  // the estimate is high enough for the buffer to count as short
  } cases[] = {
      {"30 fps held at 20", 29, 90000 + 29 * 3000, 90000, true},
      {"one frame with data", 0, 90000, 90000, false},
      {"no timestamps", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SimulatedClock clock(10 * 1000 * 1000);
    VCMTiming timing(&clock);
    timing.SetJitterDelay(600);
    const int64_t start = clock.TimeInMilliseconds();
    for (int i = 0; i < 30; ++i) timing.IncomingTimestamp(90000 + i * 3000, start + i * 1000 / 30);
    timing.UpdateBufferedFrames(6, c.span, c.newest, c.oldest);
    timing.OnFrameHandedOut(start + 2000);
    const uint32_t ts = static_cast<uint32_t>(90000 + (2000 + 10 - 600) * 90);  // plain: 10 ms after
    EXPECT_NEAR(timing.RenderTimeMs(ts, start + 2000) - (start + 2000), c.spaced ? 100 : 10, 1) << c.name;
  }
}

// The screen flag is set from the worker thread while the decode queue asks for render times.
TEST(VCMTimingTest, ScreenFlagIsSafeToSetWhileRendering) {
  test::ScopedTuning tuning(Tuning({{"enable_vcm_smooth_render_time", "true"}}));
  SimulatedClock clock(10 * 1000 * 1000);
  VCMTiming timing(&clock);
  timing.SetJitterDelay(300);
  timing.UpdateBufferedFrames(3, 2, 96000, 90000);
  timing.OnFrameHandedOut(clock.TimeInMilliseconds());
  std::atomic<bool> started{false};
  std::thread renderer([&] {
    started = true;
    for (int i = 0; i < 2000; ++i) timing.RenderTimeMs(90000 + i * 3000, clock.TimeInMilliseconds());
  });
  while (!started) {
  }
  timing.SetIsScreen();
  renderer.join();
}

}  // namespace
}  // namespace webrtc
