/*
 * Checks both delay computations and the constructor's log line through the public interface. Each
 * case installs a tuning, builds a fresh StreamSynchronization and, except for the log checks,
 * feeds it differences through Compute. The expected numbers follow from the thresholds in Classic
 * and Limited, so a change to those helpers shifts the results of many cases. Tests with several
 * runs rely on the average, extra delays and trend window carried over in the object, so the order
 * of runs matters.
 */
#include "video/stream_synchronization.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace {

using Tuning = std::map<std::string, std::string>;

struct Targets {
  bool changed;
  int audio;
  int video;
};

// One computation with the audio's current delay 0 and the video's `video_current`: the difference it
// sees is video_current + relative.
Targets Compute(StreamSynchronization& sync, bool limited, int relative, int video_current = 0) {
  int audio = 0;
  int video = video_current;
  const bool changed = limited ? sync.ComputeLimitedDelays(relative, 0, &audio, &video)
                               : sync.ComputeDelays(relative, 0, &audio, &video);
  return {changed, audio, video};
}

Tuning Classic(int video_beyond, int audio_beyond, int drag_down) {
  // The first two numbers bound the dead zone, which need not be symmetric: 4000 and 300 leave
  // averages from -4000 to 300 alone.
  return {{"enable_limited_avsync", "false"},
          {"max_delay_diff_tolerance_video_beyond_audio", std::to_string(video_beyond)},
          {"max_delay_diff_tolerance_audio_beyond_video", std::to_string(audio_beyond)},
          {"max_sync_drag_down_tolerance_", std::to_string(drag_down)}};
}

// Limited mode without filtering (length 1: the average is the difference itself).
Tuning Limited(Tuning extra = {}) {
  // With a tolerance of 500, a cap of 600 and steps of at most 40, a difference of 700 reaches the
  // cap in 15 runs.
  Tuning tuning = {{"enable_limited_avsync", "true"},
                   {"limited_avsync_max_extra_delay", "600"},
                   {"limited_avsync_max_video_beyond_audio", "500"},
                   {"limited_avsync_max_audio_beyond_video", "500"},
                   {"limited_avsync_max_change_diff_ms", "40"},
                   {"limited_avsync_smooth_filter_length", "1"},
                   {"enable_limited_avsync_trendline", "true"},
                   {"enable_limited_avsync_relative_upperbound", "false"},
                   {"limited_avsync_trend_window_size", "5"},
                   {"limited_avsync_trend_slope_threshold", "0.5"},
                   {"limited_avsync_trend_confidence_count", "3"}};
  for (const auto& [key, value] : extra) tuning[key] = value;
  return tuning;
}

TEST(StreamSynchronizationTest, ClassicFirstStepFromTheFilteredDifference) {
  // The first run filters the difference from 0: avg = diff / 4.
  struct Case {
    const char* name;
    Tuning tuning;
    int diff;
    Targets expected;
  };
  // Worked through: 324 / 4 = 81, half is 40; 1000 / 4 = 250, half is 125, cut to 80; 400 / 4 =
  // 100, cut to the tolerance of 60, half is 30.
  const Case cases[] = {
      {"avg 80 is inside the default dead zone", Classic(80, 80, 600), 320, {false, 0, 0}},
      {"avg 81 adds half of it to the audio", Classic(80, 80, 600), 324, {true, 40, 0}},
      {"avg -80 is inside too", Classic(80, 80, 600), -320, {false, 0, 0}},
      {"avg -100 adds half to the video", Classic(80, 80, 600), -400, {true, 0, 50}},
      {"a step is at most 80", Classic(80, 80, 600), 1000, {true, 80, 0}},
      {"fallback zone: avg -3000 changes nothing", Classic(4000, 300, 600), -12000, {false, 0, 0}},
      {"fallback zone: avg 301 acts", Classic(4000, 300, 600), 1204, {true, 80, 0}},
      {"past the drag-down tolerance the average is cut to it", Classic(0, 0, 60), 400, {true, 30, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tuning must be in place before the object is built, because the constructor copies the
    // thresholds.
    test::ScopedTuning tuning(c.tuning);
    StreamSynchronization sync(1, 2);
    // Half of the difference as the video's current delay: it counts like the relative delay.
    const Targets got = Compute(sync, false, c.diff - c.diff / 2, c.diff / 2);
    EXPECT_EQ(got.changed, c.expected.changed);
    EXPECT_EQ(got.audio, c.expected.audio);
    // Unchanged targets keep what came in.
    EXPECT_EQ(got.video, c.expected.changed ? c.expected.video : c.diff / 2);
  }
}

TEST(StreamSynchronizationTest, ClassicMovesOneWayThenBackAndRestartsTheAverage) {
  test::ScopedTuning tuning(Classic(80, 80, 600));
  StreamSynchronization sync(1, 2);
  EXPECT_EQ(Compute(sync, false, 400).audio, 50);  // avg 100, step 50
  // Without the reset the second run would average (300 + 400) / 4 = 175 and step 80, giving 130
  // instead of 100.
  EXPECT_EQ(sync.avg_diff_ms(), 0);
  EXPECT_EQ(Compute(sync, false, 400).audio, 100);
  // The video now leads: audio extra is taken back first; the target keeps its last value while the extra
  // delay is at or below the base.
  const Targets back = Compute(sync, false, -400);
  // An average of -100 gives a step of -50: the audio falls from 100 to 50, and the video, having
  // no extra delay, keeps its last target of 0.
  EXPECT_TRUE(back.changed);
  EXPECT_EQ(sync.audio_extra_ms(), 50);
  EXPECT_EQ(back.audio, 50);
  EXPECT_EQ(back.video, 0);
}

TEST(StreamSynchronizationTest, LimitedGrowsByTheCappedStepUpToTheMaximum) {
  struct Case {
    const char* name;
    Tuning extra;
    int diff;
    std::vector<int> audio;  // targets of the first runs
    std::vector<int> video;
  };
  // At 700 the part beyond the tolerance is 200, half is 100, cut to 40. At -560 it is 60, and
  // half is 30, under the limit. With a tolerance of 0 and a limit of 80, a difference of 100 adds
  // 50 a run; the relative bound stops the sum at 100.
  const Case cases[] = {
      {"audio ahead by 700: +40 a run up to 600", {}, 700,
       {40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520, 560, 600, 600},
       std::vector<int>(16, 0)},
      {"video ahead by 700: the video grows the same way", {}, -700, std::vector<int>(16, 0),
       {40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520, 560, 600, 600}},
      {"video ahead by 560: half of what is past the zone", {}, -560, {0, 0, 0}, {30, 60, 90}},
      {"relative upper bound: never beyond the difference",
       {{"enable_limited_avsync_relative_upperbound", "true"},
        {"limited_avsync_max_audio_beyond_video", "0"},
        {"limited_avsync_max_change_diff_ms", "80"}},
       100, {50, 100, 100, 100}, {0, 0, 0, 0}},
      {"without it the same difference keeps adding",
       {{"limited_avsync_max_audio_beyond_video", "0"}, {"limited_avsync_max_change_diff_ms", "80"}}, 100,
       {50, 100, 150, 200}, {0, 0, 0, 0}},
      {"inside the zone nothing is added", {}, 300, {0, 0, 0}, {0, 0, 0}},
      {"inside the zone on the video side", {}, -300, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning tuning(Limited(c.extra));
    StreamSynchronization sync(1, 2);
    std::vector<int> audio, video;
    for (size_t i = 0; i < c.audio.size(); ++i) {
      const Targets got = Compute(sync, true, c.diff);
      EXPECT_TRUE(got.changed);  // the limited computation always sets the targets
      audio.push_back(got.audio);
      video.push_back(got.video);
    }
    EXPECT_EQ(audio, c.audio);
    EXPECT_EQ(video, c.video);
  }
}

TEST(StreamSynchronizationTest, LimitedReleasesAddedDelayOnAConfirmedTrend) {
  // 15 runs at 700 build 600 ms of audio delay; then the gap closes by itself: 500, 450, 400, ...
  struct Case {
    const char* name;
    Tuning extra;
    std::vector<int> audio;  // targets during the closing runs
  };
  // The growing runs leave five values of 700 in the window, with slope 0 and no direction. The
  // first closing run tilts the line to -40 and only sets the direction; the next three raise the
  // count to 3. On the fourth the average is 350, and 600 - 40 = 560 is still above it, so 40 is
  // released.
  const Case cases[] = {
      {"confirmed on the fourth run of the same direction, then 40 a run", {}, {600, 600, 600, 560, 520, 480}},
      {"trendline off", {{"enable_limited_avsync_trendline", "false"}}, {600, 600, 600, 600, 600, 600}},
      {"a window of one value never confirms", {{"limited_avsync_trend_window_size", "1"}},
       {600, 600, 600, 600, 600, 600}},
      {"confidence 0 confirms at once", {{"limited_avsync_trend_confidence_count", "0"}},
       {560, 520, 480, 440, 400, 360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning tuning(Limited(c.extra));
    StreamSynchronization sync(1, 2);
    // 15 * 40 = 600. With confidence 0 the trend is confirmed during these runs too, but nothing
    // is released, because the delay less 40 never exceeds 700.
    for (int i = 0; i < 15; ++i) Compute(sync, true, 700);
    ASSERT_EQ(sync.audio_extra_ms(), 600);
    std::vector<int> audio;
    // These differences stay within the tolerance of 500, so no run adds delay and each change
    // comes from a release.
    for (size_t i = 0; i < c.audio.size(); ++i) audio.push_back(Compute(sync, true, 500 - 50 * static_cast<int>(i)).audio);
    EXPECT_EQ(audio, c.audio);
  }
}

TEST(StreamSynchronizationTest, LimitedAverageUsesTheFilterLength) {
  test::ScopedTuning tuning(Limited({{"limited_avsync_smooth_filter_length", "8"}}));
  StreamSynchronization sync(1, 2);
  // Averages of 100 and 187 lie inside the tolerance of 500, so this test moves no delay and sees
  // the filter alone.
  Compute(sync, true, 800);
  EXPECT_EQ(sync.avg_diff_ms(), 100);  // (7 * 0 + 800) / 8
  Compute(sync, true, 800);
  EXPECT_EQ(sync.avg_diff_ms(), 187);  // (7 * 100 + 800) / 8, truncated; never reset
}

TEST(StreamSynchronizationTest, ConstructionLogsTheChosenThresholds) {
  {
    // The braces end this capture and tuning before the second pair is set up, so the two cases do
    // not mix.
    test::LogCapture log(rtc::LS_INFO);
    test::ScopedTuning tuning(Classic(4000, 300, 600));
    StreamSynchronization sync(1, 2);
    const auto lines = log.Matching("[SYNC_DEBUG] enable_limited_avsync_=false, use v1, ");
    ASSERT_EQ(lines.size(), 1u);
    // The double comma is real output: one literal ends with a comma and the next begins with one.
    // The classic line lists only these three thresholds.
    EXPECT_NE(lines[0].find(", , max_sync_drag_down_tolerance_=600, max_delay_diff_video_beyond_audio_=4000, "
                            "max_delay_diff_audio_beyond_video_=300"),
              std::string::npos)
        << lines[0];
  }
  test::LogCapture log(rtc::LS_INFO);
  test::ScopedTuning tuning(Limited());
  StreamSynchronization sync(1, 2);
  const auto lines = log.Matching("[AV_SYNC] enable_limited_avsync_=true, ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(", , max_sync_drag_down_tolerance_=600, max_delay_diff_video_beyond_audio_=500, "
                          "max_delay_diff_audio_beyond_video_=500, enable_limited_avsync_trendline_=true, "
                          "enable_limited_avsync_relative_upperbound_=false, "
                          "limited_avsync_smooth_filter_length_=1, limited_avsync_max_change_diff_ms_=40, "
                          "limited_avsync_trend_window_size_=5, limited_avsync_trend_slope_threshold_=0.5, "
                          "limited_avsync_trend_confidence_count_=3"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace webrtc
