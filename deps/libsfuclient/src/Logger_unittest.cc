/*
 * Checks the level gate, the text and severity of written lines, the hand-off to a handler, the
 * length cut and concurrent writing. Lines go through the SFU_LOG macros and are observed at two
 * ends: CaptureSink hangs on the engine's log, and Recorder is installed as the Logger's handler.
 * Level and handler are process-wide, so the fixture restores the level and removes the handler
 * after each test.
 */
#include "Logger.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/logging.h"

namespace sfuclient {
namespace {

class CaptureSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override {
    lines.push_back(message);
    // Grows together with lines in this overload; the one below adds a line without a severity.
    severities.push_back(severity);
  }
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
  std::vector<rtc::LoggingSeverity> severities;
};

class Recorder : public Logger::LogHandlerInterface {
 public:
  void OnLog(Logger::LogLevel level, const char* payload, size_t len) override {
    levels.push_back(level);
    // Copies the payload, since it points into a string local to Logger::Write.
    payloads.emplace_back(payload, len);
  }
  std::vector<Logger::LogLevel> levels;
  std::vector<std::string> payloads;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Logger::GetLogLevel();
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    rtc::LogMessage::AddLogToStream(&sink_, rtc::LS_INFO);
  }
  void TearDown() override {
    rtc::LogMessage::RemoveLogToStream(&sink_);
    // A Recorder is local to its test body and gone by now, so its pointer must not stay
    // installed.
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(saved_);
  }
  bool SinkHas(const std::string& text) const {
    for (const auto& l : sink_.lines)
      if (l.find(text) != std::string::npos)
        return true;
    return false;
  }
  CaptureSink sink_;
  Logger::LogLevel saved_;
};

TEST_F(LoggerTest, OpenAtWarningLevelWithoutHandler) {
  // Holds as long as earlier tests in the same process put the default level back.
  EXPECT_EQ(Logger::GetLogLevel(), Logger::LogLevel::LOG_WARN);
  SFU_LOG_ERROR("ortc", "check", "throwing SfuClientTypeError: %s", "bad");
  SFU_LOG_WARN("ortc", "check", "careful");
  SFU_LOG_DEBUG("ortc", "check", "chatty");
  EXPECT_TRUE(SinkHas("[ERROR] ortc::check() | throwing SfuClientTypeError: bad"));
  EXPECT_TRUE(SinkHas("[WARN] ortc::check() | careful"));
  EXPECT_FALSE(SinkHas("chatty"));
}

TEST_F(LoggerTest, LevelsGateEachKind) {
  struct Case {
    Logger::LogLevel level;
    bool error, warn, debug;
  } cases[] = {
      {Logger::LogLevel::LOG_NONE, false, false, false},
      {Logger::LogLevel::LOG_ERROR, true, false, false},
      {Logger::LogLevel::LOG_WARN, true, true, false},
      {Logger::LogLevel::LOG_DEBUG, true, true, true},
  };
  for (const auto& c : cases) {
    Logger::SetLogLevel(c.level);
    EXPECT_EQ(Logger::Enabled(Logger::LogLevel::LOG_ERROR), c.error);
    EXPECT_EQ(Logger::Enabled(Logger::LogLevel::LOG_WARN), c.warn);
    EXPECT_EQ(Logger::Enabled(Logger::LogLevel::LOG_DEBUG), c.debug);
  }
}

TEST_F(LoggerTest, HandlerReceivesLinesAndSeverityFollowsLevel) {
  Recorder rec;
  Logger::SetHandler(&rec);
  Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
  SFU_LOG_ERROR("c", "f", "e%d", 1);
  SFU_LOG_DEBUG("c", "f", "d%d", 2);
  ASSERT_EQ(rec.payloads.size(), 2u);
  EXPECT_EQ(rec.payloads[0], "[ERROR] c::f() | e1");
  EXPECT_EQ(rec.levels[1], Logger::LogLevel::LOG_DEBUG);
  // Two log calls must give exactly two sink entries. Debug has no engine severity of its own in
  // Write and arrives as info.
  ASSERT_EQ(sink_.severities.size(), 2u);
  EXPECT_EQ(sink_.severities[0], rtc::LS_ERROR);
  EXPECT_EQ(sink_.severities[1], rtc::LS_INFO);
}

TEST_F(LoggerTest, LongLineIsCut) {
  Recorder rec;
  Logger::SetHandler(&rec);
  const std::string big(Logger::kMaxLineBytes + 100, 'x');
  // The prefix "[ERROR] c::f() | " takes 17 bytes, so the full text would have 50117 bytes and the
  // last 117 are lost.
  SFU_LOG_ERROR("c", "f", "%s", big.c_str());
  ASSERT_EQ(rec.payloads.size(), 1u);
  EXPECT_EQ(rec.payloads[0].size(), Logger::kMaxLineBytes);
}

TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        SFU_LOG_WARN("c", "f", "thread %d line %d", t, i);
    });
  for (auto& th : threads)
    th.join();
  // Four threads with 50 lines each give 200; a line whose prefix got broken would be missing from
  // the count.
  size_t ours = 0;
  for (const auto& l : sink_.lines)
    if (l.find("[WARN] c::f() | thread ") != std::string::npos)
      ++ours;
  EXPECT_EQ(ours, 200u);
}

}  // namespace
}  // namespace sfuclient
