// Tests: collects the engine's log lines at or above a severity while it lives.
#ifndef TEST_LOG_CAPTURE_H_
#define TEST_LOG_CAPTURE_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace webrtc {
namespace test {

class LogCapture : public rtc::LogSink {
 public:
  explicit LogCapture(rtc::LoggingSeverity min_severity = rtc::LS_SENSITIVE)
      : previous_threshold_(rtc::LogMessage::GetLogToDebug()) {
    rtc::LogMessage::LogToDebug(min_severity);
    rtc::LogMessage::AddLogToStream(this, min_severity);
  }
  ~LogCapture() override {
    rtc::LogMessage::RemoveLogToStream(this);
    rtc::LogMessage::LogToDebug(previous_threshold_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    lines_.push_back(message);
  }
  // Lines that contain `text`.
  std::vector<std::string> Matching(const std::string& text) const {
    std::lock_guard<std::mutex> lock(*mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  size_t Count(const std::string& text) const { return Matching(text).size(); }

 private:
  const rtc::LoggingSeverity previous_threshold_;
  // On the heap: the thread sanitizer forgets a mutex only when its memory is freed, so a capture on one test's
  // stack would take on the identity (and the lock order) of a mutex that lay at that address in an earlier test.
  const std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::vector<std::string> lines_;
};

}  // namespace test
}  // namespace webrtc

#endif  // TEST_LOG_CAPTURE_H_
