/*
 * Checks the version string, the line that Initialize logs, and that random strings differ even
 * when the same seed is set twice. A log sink collects the engine's lines while Initialize runs.
 */
#include "sfuclient.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Logger.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"

namespace sfuclient {
namespace sfuclient_unittest {
namespace {

class LineSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(SfuClientTest, VersionIs308) { EXPECT_EQ(Version(), "3.0.8"); }

TEST(SfuClientTest, InitializeLogsTheVersionAndLeavesSecretsUnpredictable) {
  LineSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  // The expected line is written at debug level, so that level is set for this one call.
  Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
  Initialize();
  Logger::SetLogLevel(Logger::LogLevel::LOG_WARN);
  // The sink is removed before its lines are read without the lock and before it goes out of
  // scope.
  rtc::LogMessage::RemoveLogToStream(&sink);
  bool logged = false;
  for (const auto& l : sink.lines) logged = logged || l.find("[DEBUG] sfuclient::Initialize() | sfuclient v3.0.8") != std::string::npos;
  EXPECT_TRUE(logged);

  // Seeding with the clock makes only the non-secret generator predictable; credentials still differ
  // after the same seed.
  rtc::InitRandom(1234);
  const std::string first = rtc::CreateRandomString(22);
  rtc::InitRandom(1234);
  // Equal strings here would mean that CreateRandomString follows the seed.
  EXPECT_NE(rtc::CreateRandomString(22), first);

  Initialize();  // twice is harmless
  Cleanup();
  Initialize();
}

}  // namespace
}  // namespace sfuclient_unittest
}  // namespace sfuclient
