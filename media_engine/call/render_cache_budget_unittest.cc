/*
 * Checks the share accounting of RenderCacheBudget through its return values, remaining count and
 * log lines, and then its construction from tuning values.
 */
#include "call/render_cache_budget.h"

#include "gtest/gtest.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace render_cache_budget_unittest {
namespace {

TEST(RenderCacheBudgetTest, StreamsTakeAndGiveBackTheirShare) {
  test::LogCapture log(rtc::LS_INFO);
  RenderCacheBudget budget(true, 2, 5);
  const struct {
    bool create;
    uint32_t ssrc;
    int64_t cache;  // what a creation gets
    // Stream 3 finds the budget empty, so destroying it returns nothing. Stream 4 can use the
    // share stream 1 gave back, and destroying stream 2 twice raises the count only once.
    int64_t left;
  } steps[] = {{true, 1, 5, 1},   {true, 2, 5, 0},  {true, 3, 0, 0}, {false, 3, 0, 0},
               {false, 1, 0, 1},  {true, 4, 5, 0},  {false, 9, 0, 0}, {false, 2, 0, 1}, {false, 2, 0, 1}};
  for (const auto& step : steps) {
    if (step.create) {
      EXPECT_EQ(budget.OnCreateStream(step.ssrc), step.cache) << step.ssrc;
    } else {
      budget.OnDestroyStream(step.ssrc);
    }
    EXPECT_EQ(budget.available(), step.left) << step.ssrc;
  }
  EXPECT_EQ(log.Count("[SPR_ALLOC] ssrc: 1 create smart-perception-render with max_cache_frames_cnt = 5, left: 1 "
                      "streams avaliable to enable spr"),
            1u);
  EXPECT_EQ(log.Count("[SPR_ALLOC] ssrc: 1 realease smart-perception-render with max_cache_frames_cnt = 5, left: 1 "
                      "streams avaliable to enable spr"),
            1u);
  // Three granted creations (1, 2, 4) and two effective destructions (1, 2); refused or repeated
  // calls log nothing.
  EXPECT_EQ(log.Count("[SPR_ALLOC]"), 5u);
}

TEST(RenderCacheBudgetTest, FromTheTuningConfiguration) {
  const struct {
    const char* enabled;
    int64_t first_cache;
  } cases[] = {{"true", 3}, {"false", 0}};
  for (const auto& c : cases) {
    test::ScopedTuning tuning(
        {{"enable_smart_perception_render", c.enabled}, {"max_enable_spr_stream", "1"}, {"spr_max_cached_frames", "3"}});
    RenderCacheBudget budget = RenderCacheBudget::FromTuning();
    EXPECT_EQ(budget.OnCreateStream(10), c.first_cache) << c.enabled;
    // With the feature on, stream 10 holds the single share; with it off, nobody gets one.
    EXPECT_EQ(budget.OnCreateStream(11), 0) << c.enabled;
  }
}

}  // namespace
}  // namespace render_cache_budget_unittest
}  // namespace webrtc
