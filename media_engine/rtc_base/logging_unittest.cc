/*
 * Checks the path from the logging macros to the two consumers, a sink that records lines and a
 * captured hilog. The logging settings are process-wide, so the fixture switches the system log
 * and the capture on before a test and resets them afterwards. Tests set a threshold, log through
 * a macro and then inspect sink_.lines, hilog_ or a side effect. The last test calls hilog
 * directly to check how the capture expands formats.
 */
#include "rtc_base/logging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/hilog_capture.h"

namespace rtc {
namespace {

struct Line {
  std::string text;
  LoggingSeverity severity;
  std::string tag;
};

// LogMessage calls the three-argument overload. The one-argument form must exist because it is
// pure virtual, and its LS_NONE entry would expose a line that arrived the short way.
class CapturingSink : public LogSink {
 public:
  void OnLogMessage(const std::string& message, LoggingSeverity severity, const char* tag) override {
    lines.push_back({message, severity, tag});
  }
  void OnLogMessage(const std::string& message) override { lines.push_back({message, LS_NONE, ""}); }
  std::vector<Line> lines;
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LogMessage::GetLogToDebug();
    // This also gives tests without a sink a consumer; otherwise the minimum would stay at LS_NONE
    // and no error line would be formatted.
    LogMessage::LogToSystemLog(true);
    ohos_stub::SetHilogStderr(false);
    ohos_stub::SetHilogCapture([this](const ohos_stub::HilogLine& l) { hilog_.push_back(l); });
  }
  void TearDown() override {
    // The global list holds a plain pointer to this member, so it has to go before the fixture is
    // destroyed. Tests that never added the sink are unaffected.
    LogMessage::RemoveLogToStream(&sink_);
    LogMessage::LogToSystemLog(false);
    // The capture lambda holds `this`, so it must not stay installed after the fixture is gone.
    ohos_stub::SetHilogCapture(nullptr);
    ohos_stub::SetHilogStderr(true);
    LogMessage::LogToDebug(saved_);
    LogMessage::LogThreads(false);
    LogMessage::LogTimestamps(false);
  }
  CapturingSink sink_;
  std::vector<ohos_stub::HilogLine> hilog_;
  LoggingSeverity saved_ = LS_INFO;
};

TEST_F(LoggingTest, SinkGetsLineWithSeverityAndFileTag) {
  LogMessage::LogToDebug(LS_INFO);
  LogMessage::AddLogToStream(&sink_);
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::joinRoom [ROOM] " << 42;
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_EQ(sink_.lines[0].severity, LS_WARNING);
  EXPECT_EQ(sink_.lines[0].tag, "logging_unittest.cc");
  EXPECT_NE(sink_.lines[0].text.find("ZRtcEngineImp::joinRoom [ROOM] 42"), std::string::npos);
  EXPECT_EQ(sink_.lines[0].text.back(), '\n');
}

TEST_F(LoggingTest, ThresholdFiltersSinksAndSystemLog) {
  struct Case {
    LoggingSeverity threshold;
    LoggingSeverity line;
    bool delivered;
  } cases[] = {
      {LS_INFO, LS_VERBOSE, false}, {LS_INFO, LS_INFO, true},      {LS_INFO, LS_ERROR, true},
      {LS_ERROR, LS_WARNING, false}, {LS_SENSITIVE, LS_SENSITIVE, true}, {LS_NONE, LS_ERROR, false},
  };
  // Added without a minimum, the sink accepts LS_SENSITIVE and up, leaving the threshold alone to
  // decide.
  LogMessage::AddLogToStream(&sink_);
  for (const Case& c : cases) {
    sink_.lines.clear();
    hilog_.clear();
    // LS_NONE (5) lies above LS_ERROR (4), so with that threshold even errors are dropped.
    LogMessage::LogToDebug(c.threshold);
    // RTC_LOG would put ::rtc:: in front of its argument, so a severity held in a variable needs
    // the _V form.
    RTC_LOG_V(c.line) << "x";
    EXPECT_EQ(sink_.lines.size(), c.delivered ? 1u : 0u) << c.threshold << "/" << c.line;
    EXPECT_EQ(hilog_.size(), c.delivered ? 1u : 0u) << c.threshold << "/" << c.line;
  }
}

TEST_F(LoggingTest, SystemLogEchoIsASwitch) {
  LogMessage::LogToDebug(LS_INFO);
  LogMessage::AddLogToStream(&sink_);
  LogMessage::LogToSystemLog(false);
  RTC_LOG(LS_ERROR) << "sink only";
  EXPECT_TRUE(hilog_.empty());
  EXPECT_EQ(sink_.lines.size(), 1u);
  LogMessage::RemoveLogToStream(&sink_);
  EXPECT_FALSE(RTC_LOG_SEV_ENABLED(rtc::LS_ERROR));  // no consumer left: nothing is formatted
  LogMessage::LogToSystemLog(true);
  RTC_LOG(LS_ERROR) << "system log";
  EXPECT_EQ(hilog_.size(), 1u);
}

TEST_F(LoggingTest, FilteredLinesAreNotFormatted) {
  LogMessage::LogToDebug(LS_ERROR);
  int evaluated = 0;
  auto touch = [&] { return ++evaluated; };
  // The macro expands to a conditional expression, and the streamed operands sit in the branch
  // that is not taken.
  RTC_LOG(LS_INFO) << touch();
  EXPECT_EQ(evaluated, 0);
  RTC_LOG(LS_ERROR) << touch();
  EXPECT_EQ(evaluated, 1);
}

TEST_F(LoggingTest, SystemLogGetsMappedLevelAndTag) {
  struct Case {
    LoggingSeverity sev;
    LogLevel level;
  } cases[] = {{LS_SENSITIVE, LOG_DEBUG}, {LS_VERBOSE, LOG_DEBUG}, {LS_INFO, LOG_INFO},
               {LS_WARNING, LOG_WARN},    {LS_ERROR, LOG_ERROR}};
  LogMessage::LogToDebug(LS_SENSITIVE);
  for (const Case& c : cases) {
    hilog_.clear();
    RTC_LOG_V(c.sev) << "100% sure";  // a '%' in the text must not be read as a format
    ASSERT_EQ(hilog_.size(), 1u);
    EXPECT_EQ(hilog_[0].level, c.level);
    EXPECT_EQ(hilog_[0].tag, "BrisvelRTCSDK");
    EXPECT_EQ(hilog_[0].type, LOG_APP);
    EXPECT_NE(hilog_[0].text.find("100% sure"), std::string::npos);
    EXPECT_NE(hilog_[0].text.back(), '\n');
  }
}

TEST_F(LoggingTest, TimestampAndThreadPrefixes) {
  LogMessage::LogToDebug(LS_INFO);
  LogMessage::AddLogToStream(&sink_);
  LogMessage::LogTimestamps(true);
  LogMessage::LogThreads(true);
  RTC_LOG_F(LS_INFO) << "hello";
  ASSERT_EQ(sink_.lines.size(), 1u);
  const std::string& t = sink_.lines[0].text;
  ASSERT_EQ(t[0], '[');
  // With both prefixes on, the line starts "[sss:mmm] [tid] (file:line): ", so "] [" is where the
  // timestamp meets the thread id.
  size_t second = t.find("] [");
  ASSERT_NE(second, std::string::npos);
  // RTC_LOG_F adds __func__, and gtest compiles the test body as a method called TestBody.
  EXPECT_NE(t.find("TestBody: hello"), std::string::npos);
}

TEST_F(LoggingTest, RemovedSinkGetsNothingAndSinkMinimumApplies) {
  LogMessage::LogToDebug(LS_VERBOSE);
  LogMessage::AddLogToStream(&sink_, LS_WARNING);
  // The system log keeps the global minimum at LS_VERBOSE, so this line is formatted and reaches
  // Finish(); the sink's own minimum is what stops it.
  RTC_LOG(LS_INFO) << "below sink minimum";
  EXPECT_TRUE(sink_.lines.empty());
  RTC_LOG(LS_ERROR) << "kept";
  EXPECT_EQ(sink_.lines.size(), 1u);
  LogMessage::RemoveLogToStream(&sink_);
  RTC_LOG(LS_ERROR) << "gone";
  EXPECT_EQ(sink_.lines.size(), 1u);
  LogMessage::RemoveLogToStream(&sink_);  // removing twice is harmless
}

TEST(HilogStandIn, StripsPrivacyMarkers) {
  std::vector<ohos_stub::HilogLine> lines;
  ohos_stub::SetHilogStderr(false);
  ohos_stub::SetHilogCapture([&](const ohos_stub::HilogLine& l) { lines.push_back(l); });
  OH_LOG_Print(LOG_APP, LOG_WARN, 7, "T", "%{public}s=%{private}d %d%%", "a", 5, 9);
  // Uninstalled before ASSERT_EQ, which returns early on failure and would leave a callback
  // referring to the dead local `lines`.
  ohos_stub::SetHilogCapture(nullptr);
  ohos_stub::SetHilogStderr(true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a=5 9%");
  EXPECT_EQ(lines[0].domain, 7u);
}

}  // namespace
}  // namespace rtc
