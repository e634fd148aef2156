// Helpers for the configuration tests: a log capture and a scratch directory.
#ifndef CLIENT_CONFIG_CONFIG_TEST_UTIL_H_
#define CLIENT_CONFIG_CONFIG_TEST_UTIL_H_

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace zrtc {
namespace testing_util {

// Collects the text of every line (without the "(file:line): " prefix) while it lives.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  void OnLogMessage(const std::string& message) override { OnLogMessage(message, rtc::LS_INFO); }
  std::vector<std::string> lines();
  bool contains(const std::string& text);
  int count(const std::string& text);
  // Severity of the first line holding `text`, or LS_NONE.
  rtc::LoggingSeverity severityOf(const std::string& text);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, rtc::LoggingSeverity>> lines_;
  rtc::LoggingSeverity saved_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

// Runs a command and returns its standard output; `status` gets the exit status.
std::string runCommand(const std::string& command, int* status = nullptr);
std::string shellQuote(const std::string& s);

// For peers started as child processes that write their port to a file: the port once `file` in `dir` holds
// one, 0 when the child died (then reaped, and *pid set to -1) or 20 s passed.
int waitForPortFile(const TempDir& dir, const std::string& file, pid_t* pid);
// Kills and reaps a child (nothing for pid <= 0).
void stopChild(pid_t pid);

}  // namespace testing_util
}  // namespace zrtc

#endif  // CLIENT_CONFIG_CONFIG_TEST_UTIL_H_
