/*
 * Formats log lines and passes them to the system log and the registered sinks. A LogMessage
 * writes its prefix in the constructor, collects the streamed text and delivers it from the
 * destructor through Finish(). Settings and the sink list share one mutex, and changes that affect
 * filtering recompute g_min_sev, which Loggable() reads without the lock.
 */
#include "rtc_base/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "hilog/log.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

constexpr char kSystemLogTag[] = "BrisvelRTCSDK";

struct LogState {
  std::mutex lock;
  std::vector<LogSink*> sinks;
  LoggingSeverity dbg_sev = LS_INFO;
  bool log_to_system = false;
  bool thread = false;
  bool timestamp = false;
};

LogState& State() {
  static LogState* state = new LogState();  // never destroyed: logging may run during static destruction
  return *state;
}

// Read lock-free on every RTC_LOG; written under the lock.
std::atomic<int> g_min_sev{LS_NONE};  // nothing consumes lines until a sink or the system log is on

// Taken when this file's statics are initialized, so timestamps count from load and not from the
// first line.
const int64_t g_start_ms = TimeMillis();

LogLevel ToHilogLevel(LoggingSeverity sev) {
  switch (sev) {
    case LS_SENSITIVE:
    case LS_VERBOSE: return LOG_DEBUG;
    case LS_INFO: return LOG_INFO;
    case LS_WARNING: return LOG_WARN;
    default: return LOG_ERROR;
  }
}

}  // namespace

// The defaults drop one argument at a time until the pure virtual form, so a sink that overrides
// only that one still gets its lines.
void LogSink::OnLogMessage(const std::string& message, LoggingSeverity severity, const char*) {
  OnLogMessage(message, severity);
}

void LogSink::OnLogMessage(const std::string& message, LoggingSeverity) { OnLogMessage(message); }

const char* FileBaseName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  // The result points into `path`, so tag_ is valid only as long as the file name passed in; a
  // __FILE__ literal lasts for the whole run.
  return slash ? slash + 1 : path;
}

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev) : severity_(sev), tag_(FileBaseName(file)) {
  LogState& s = State();
  bool thread, timestamp;
  {
    // Only the copying is locked. Holding the lock for the life of the message would deadlock in
    // Finish(), which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(s.lock);
    thread = s.thread;
    timestamp = s.timestamp;
  }
  if (timestamp) {
    int64_t elapsed = TimeMillis() - g_start_ms;
    char buf[32];
    // Seconds, then milliseconds: 12345 ms prints as "[012:345] ".
    std::snprintf(buf, sizeof(buf), "[%03" PRId64 ":%03" PRId64 "] ", elapsed / 1000, elapsed % 1000);
    print_stream_ << buf;
  }
  if (thread) {
    print_stream_ << "[" << static_cast<long>(::syscall(SYS_gettid)) << "] ";
  }
  print_stream_ << "(" << tag_ << ":" << line << "): ";
}

LogMessage::~LogMessage() { Finish(); }

void LogMessage::Finish() {
  // Sinks receive this newline; the system log copy drops it through size() - 1.
  print_stream_ << "\n";
  const std::string text = print_stream_.str();
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  if (severity_ >= s.dbg_sev && s.log_to_system) {
    // One public string: the line may carry '%' of its own.
    OH_LOG_Print(LOG_APP, ToHilogLevel(severity_), 0, kSystemLogTag, "%{public}s",
                 std::string(text, 0, text.size() - 1).c_str());
  }
  for (LogSink* sink : s.sinks) {
    if (severity_ >= sink->min_severity_ && severity_ >= s.dbg_sev) {
      sink->OnLogMessage(text, severity_, tag_);
    }
  }
}

void LogMessage::AddLogToStream(LogSink* sink) { AddLogToStream(sink, LS_SENSITIVE); }

void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity min_sev) {
  if (!sink) return;
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  // Adding a sink again keeps a single entry but still replaces its minimum below.
  if (std::find(s.sinks.begin(), s.sinks.end(), sink) == s.sinks.end()) s.sinks.push_back(sink);
  sink->min_severity_ = min_sev;
  UpdateMinLogSeverity();
}

void LogMessage::RemoveLogToStream(LogSink* sink) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  // Delivery holds the same lock, so once this returns no call into the sink is running and the
  // caller can destroy it.
  s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
  UpdateMinLogSeverity();
}

void LogMessage::LogToDebug(LoggingSeverity min_sev) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.dbg_sev = min_sev;
  UpdateMinLogSeverity();
}

LoggingSeverity LogMessage::GetLogToDebug() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.dbg_sev;
}

void LogMessage::LogThreads(bool on) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.thread = on;
}

void LogMessage::LogTimestamps(bool on) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.timestamp = on;
}

bool LogMessage::IsLoggingToSystemLog() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.log_to_system;
}

void LogMessage::LogToSystemLog(bool on) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.log_to_system = on;
  UpdateMinLogSeverity();
}

LoggingSeverity LogMessage::GetMinLogSeverity() { return static_cast<LoggingSeverity>(g_min_sev.load()); }

// A stale value can at most lose a line or format one needlessly; Finish() tests again under the
// lock.
bool LogMessage::Loggable(LoggingSeverity sev) { return sev >= g_min_sev.load(std::memory_order_relaxed); }

// Called with the lock held. A line is worth formatting only if it passes the debug threshold
// and at least one consumer (the system log or a sink) would take it.
void LogMessage::UpdateMinLogSeverity() {
  LogState& s = State();
  int min = LS_NONE;
  if (s.log_to_system) min = s.dbg_sev;
  // With the system log off, threshold LS_INFO (2) and one sink at LS_WARNING (3), min drops from
  // 5 to 3 and info lines are skipped unformatted.
  for (LogSink* sink : s.sinks) min = std::min<int>(min, std::max<int>(sink->min_severity_, s.dbg_sev));
  g_min_sev = std::max<int>(min, s.dbg_sev);
}

}  // namespace rtc
