/*
 * Checks the logger by capturing what reaches the system log: one test covers level mapping and
 * the public format string, the other the length limit, literal percent signs and the global
 * switch.
 */
#include "src/main/cpp/logstore/zrtc_log_print.h"

#include <gtest/gtest.h>

#include "src/main/cpp/logstore/log_store_test_util.h"

namespace {

TEST(ZrtcLogPrintTest, LevelsMapToTheSystemLog) {
  lumolog::testing::SysLogCapture capture;
  struct Case {
    int level;
    // Levels 0, 9 and -1 have no case of their own, so they land on info.
    LogLevel want;
  } cases[] = {{0, LOG_INFO}, {1, LOG_DEBUG}, {2, LOG_WARN}, {3, LOG_ERROR}, {4, LOG_FATAL}, {9, LOG_INFO}, {-1, LOG_INFO}};
  for (const Case& c : cases) zrtc_log_print(c.level, "tag", "level %d", c.level);
  std::vector<lumolog::testing::CapturedLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, cases[i].want) << cases[i].level;
    EXPECT_EQ(lines[i].tag, "tag");
    EXPECT_EQ(lines[i].text, "level " + std::to_string(cases[i].level));
    EXPECT_EQ(lines[i].format, "%{public}s");
  }
}

TEST(ZrtcLogPrintTest, LongTextIsCutAndTheSwitchSilencesIt) {
  lumolog::testing::SysLogCapture capture;
  // 5000 characters exceed the 4096-byte buffer, which leaves 4095 and the terminating zero.
  const std::string text(5000, 'w');
  // The text goes through as an argument, so "%" in it is printed, not interpreted.
  zrtc_log_print(0, "tag", "%s", text.c_str());
  zrtc_log_print(0, "tag", "%s", "100% sure %d");
  OHOS_LOG_ON = false;
  zrtc_log_print(3, "tag", "silent");
  // The switch is process-wide, so it goes back on for later tests.
  OHOS_LOG_ON = true;
  std::vector<lumolog::testing::CapturedLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, std::string(4095, 'w'));
  EXPECT_EQ(lines[1].text, "100% sure %d");
}

}  // namespace
