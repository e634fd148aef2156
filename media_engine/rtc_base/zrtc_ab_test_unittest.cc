/*
 * Checks loading, clearing and lookup of the A/B switches, including the error lines that tell one
 * empty answer from another. The table under test is static and shared by all cases, so the
 * fixture clears it before and after each one. A log sink owned by the fixture collects the lines
 * that the cases search.
 */
#include "rtc_base/zrtc_ab_test.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace {

class CapturingSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  // Matches any part of a line, so the checks do not depend on what the logger puts around the
  // message.
  bool Saw(const std::string& needle) const {
    for (const auto& l : lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

class ABTestManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the sink is attached, so nothing logged by the reset could end up among the
    // captured lines.
    ABTestManager::clear();
    rtc::LogMessage::LogToSystemLog(false);
    rtc::LogMessage::AddLogToStream(&sink_);
  }
  void TearDown() override {
    // The logger was given a pointer to sink_, which dies with the fixture, so it has to be
    // detached here.
    rtc::LogMessage::RemoveLogToStream(&sink_);
    rtc::LogMessage::LogToSystemLog(true);
    ABTestManager::clear();
  }
  CapturingSink sink_;
};

TEST_F(ABTestManagerTest, NameListHasTwentyNamesInDrawingOrder) {
  const std::vector<std::string> expected = {
      "audio_fec", "video_rsfec", "loss_based_bwe_enable", "enable_neteq_ver_unuse", "enable_mas",
      "rtc_netEq_v1_enable", "enable_tmxopus_all", "enable_limited_avsync", "enable_smart_perception_render",
      "get_stat_interval_test_ab", "enable_worker_clear_pacer_que", "enable_worker_mute_video",
      "enable_worker_mute_screen", "enable_video_ncb_jitbuf", "enable_screen_ncb_jitbuf",
      "enable_vcm_smooth_render_time", "enable_video_rqfec", "ab_test15", "ab_test16", "ab_test17"};
  // Comparing the vectors checks the order as well as the names; a swap of two entries fails.
  EXPECT_EQ(ABTestManager::ABTestName, expected);
}

TEST_F(ABTestManagerTest, NotLoadedAnswersNothing) {
  EXPECT_EQ(ABTestManager::getValue("enable_mas"), std::nullopt);
  EXPECT_TRUE(sink_.Saw("[ABTest] Not Load:enable_mas"));
}

TEST_F(ABTestManagerTest, LoadedValuesAreAnswered) {
  ABTestManager::load({{"enable_mas", true}, {"audio_fec", false}});
  EXPECT_EQ(ABTestManager::getValue("enable_mas"), true);
  EXPECT_EQ(ABTestManager::getValue("audio_fec"), false);
  // A listed name that was not part of the load has no value; it is not taken as false.
  EXPECT_EQ(ABTestManager::getValue("video_rsfec"), std::nullopt);
  EXPECT_TRUE(sink_.Saw("[ABTest]Can`t Find Ab:video_rsfec"));
}

TEST_F(ABTestManagerTest, EmptyLoadIsLoadedWithNoValues) {
  ABTestManager::load({});
  EXPECT_EQ(ABTestManager::getValue("enable_mas"), std::nullopt);
  EXPECT_TRUE(sink_.Saw("[ABTest]Can`t Find Ab:enable_mas"));
  // An empty load still counts as loaded, so the lookup must complain about the name and not about
  // a missing load.
  EXPECT_FALSE(sink_.Saw("[ABTest] Not Load:"));
}

TEST_F(ABTestManagerTest, ClearHidesValuesUntilTheNextLoad) {
  ABTestManager::load({{"enable_mas", true}});
  ABTestManager::clear();
  EXPECT_EQ(ABTestManager::getValue("enable_mas"), std::nullopt);
  EXPECT_TRUE(sink_.Saw("[ABTest] Not Load:enable_mas"));
  // Loads the opposite value, so an answer left over from the first load would be noticed.
  ABTestManager::load({{"enable_mas", false}});
  EXPECT_EQ(ABTestManager::getValue("enable_mas"), false);
}

TEST_F(ABTestManagerTest, SecondLoadReplacesAllValues) {
  ABTestManager::load({{"enable_mas", true}, {"audio_fec", true}});
  ABTestManager::load({{"video_rsfec", true}});
  // The first load's entry is gone: load() replaces the table and does not merge into it.
  EXPECT_EQ(ABTestManager::getValue("audio_fec"), std::nullopt);
  EXPECT_EQ(ABTestManager::getValue("video_rsfec"), true);
}

TEST_F(ABTestManagerTest, NamesOutsideTheListAreDropped) {
  ABTestManager::load({{"not_a_test", true}, {"enable_mas", true}});
  EXPECT_TRUE(sink_.Saw("not_a_test"));
  EXPECT_EQ(ABTestManager::getValue("not_a_test"), std::nullopt);
  // One rejected name does not spoil the rest of the same load.
  EXPECT_EQ(ABTestManager::getValue("enable_mas"), true);
}

}  // namespace
