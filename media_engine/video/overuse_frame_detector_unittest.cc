// The overuse detector in fake time: the encode usage from encode times and frame intervals, and the steps
// its checks ask for.
#include "video/overuse_frame_detector.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

using Action = OveruseFrameDetector::Action;

// 30 fps, one check at every frame: the actions, with the time they came at.
struct Timeline {
  std::vector<std::pair<int64_t, Action>> actions;
  int64_t now_ms = 0;
};

void Feed(OveruseFrameDetector* detector, Timeline* timeline, int64_t ms, int64_t encode_us) {
  const int64_t end = timeline->now_ms + ms;
  while (timeline->now_ms < end) {
    detector->FrameEncoded(timeline->now_ms * 1000, encode_us);
    const Action action = detector->Check(timeline->now_ms);
    if (action != Action::kNone) timeline->actions.push_back({timeline->now_ms, action});
    timeline->now_ms += 33;
  }
}

TEST(OveruseFrameDetectorTest, UsageFromEncodeTimeAndInterval) {
  struct Case {
    int64_t encode_us;
    int usage;
  };
  for (const Case& c : {Case{0, 0}, Case{16500, 50}, Case{33000, 100}, Case{29700, 90}}) {
    OveruseFrameDetector detector;
    Timeline timeline;
    Feed(&detector, &timeline, 29 * 33, c.encode_us);
    EXPECT_FALSE(detector.EncodeUsagePercent()) << "too few frames";
    Feed(&detector, &timeline, 2 * 33, c.encode_us);
    ASSERT_TRUE(detector.EncodeUsagePercent());
    EXPECT_EQ(*detector.EncodeUsagePercent(), c.usage);
  }
}

TEST(OveruseFrameDetectorTest, StepsDownAtTwoOveruseChecksAndUpAfterTheDelay) {
  OveruseFrameDetector detector;
  Timeline timeline;
  Feed(&detector, &timeline, 21000, 30000);  // 91 %: over at every check after the first frames.
  // Checks every 5 s from the first frame; the second over-threshold check in a row steps down.
  ASSERT_EQ(timeline.actions.size(), 2u);
  EXPECT_EQ(timeline.actions[0].second, Action::kAdaptDown);
  EXPECT_EQ(timeline.actions[1].second, Action::kAdaptDown);
  EXPECT_EQ(timeline.actions[1].first - timeline.actions[0].first, 10032) << "two more checks";
  const int64_t last_down = timeline.actions[1].first;
  timeline.actions.clear();
  Feed(&detector, &timeline, 60000, 5000);  // 15 %.
  // Two steps up, each at least 10 s after the last step down; then nothing, however low.
  ASSERT_EQ(timeline.actions.size(), 2u);
  for (const auto& action : timeline.actions) {
    EXPECT_EQ(action.second, Action::kAdaptUp);
    EXPECT_GE(action.first - last_down, 10000);
  }

  // In between: no step either way.
  OveruseFrameDetector middle;
  Timeline steady;
  Feed(&middle, &steady, 60000, 20000);  // 61 %.
  EXPECT_TRUE(steady.actions.empty());
  // Underuse without a step down of its own: nothing.
  OveruseFrameDetector idle;
  Timeline low;
  Feed(&idle, &low, 60000, 1000);
  EXPECT_TRUE(low.actions.empty());
}

TEST(OveruseFrameDetectorTest, APauseStartsTheMeasurementOver) {
  OveruseFrameDetector detector;
  Timeline timeline;
  Feed(&detector, &timeline, 2000, 30000);
  ASSERT_TRUE(detector.EncodeUsagePercent());
  timeline.now_ms += 5000;
  Feed(&detector, &timeline, 33, 30000);
  EXPECT_FALSE(detector.EncodeUsagePercent());
}

}  // namespace
}  // namespace webrtc
