// Engine logging: RTC_LOG(sev) << ... formats one line, hands it to every registered LogSink and, at or above
// the debug threshold, to the system log under the tag "BrisvelRTCSDK".
#ifndef RTC_BASE_LOGGING_H_
#define RTC_BASE_LOGGING_H_

#include <sstream>
#include <string>

namespace rtc {

// 0 sensitive, 1 verbose, 2 info, 3 warning, 4 error.
enum LoggingSeverity {
  LS_SENSITIVE,
  LS_VERBOSE,
  LS_INFO,
  LS_WARNING,
  LS_ERROR,
  LS_NONE,
  INFO = LS_INFO,
  WARNING = LS_WARNING,
  LERROR = LS_ERROR
};

// Receives formatted lines. Override the richest overload you need; the others forward to the simpler one.
class LogSink {
 public:
  LogSink() = default;
  virtual ~LogSink() = default;
  // `tag` is the base name of the source file that logged.
  virtual void OnLogMessage(const std::string& message, LoggingSeverity severity, const char* tag);
  virtual void OnLogMessage(const std::string& message, LoggingSeverity severity);
  virtual void OnLogMessage(const std::string& message) = 0;

 private:
  friend class LogMessage;
  LoggingSeverity min_severity_ = LS_SENSITIVE;
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return print_stream_; }

  // Registers a sink; it receives every line at or above the debug threshold (and `min_sev`, if given).
  // Sinks are called with the logging lock held, so they must not log themselves.
  static void AddLogToStream(LogSink* sink);
  static void AddLogToStream(LogSink* sink, LoggingSeverity min_sev);
  static void RemoveLogToStream(LogSink* sink);
  // The debug threshold: lines below it are neither formatted nor delivered.
  static void LogToDebug(LoggingSeverity min_sev);
  static LoggingSeverity GetLogToDebug();
  static void LogThreads(bool on = true);
  static void LogTimestamps(bool on = true);
  // Whether lines at or above the debug threshold also go to the system log. Off at load; the tuning
  // configuration switches it from "enable_log_getStats".
  static void LogToSystemLog(bool on);
  static bool IsLoggingToSystemLog();
  static LoggingSeverity GetMinLogSeverity();
  static bool Loggable(LoggingSeverity sev);
  static bool IsNoop(LoggingSeverity sev) { return !Loggable(sev); }

 private:
  static void UpdateMinLogSeverity();
  void Finish();

  std::ostringstream print_stream_;
  LoggingSeverity severity_;
  const char* tag_;
};

// Skips formatting entirely when the severity is filtered out.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

const char* FileBaseName(const char* path);

}  // namespace rtc

#define RTC_LOG_SEV_ENABLED(sev) (::rtc::LogMessage::Loggable(sev))

#define RTC_LOG_FILE_LINE(sev, file, line)    \
  !RTC_LOG_SEV_ENABLED(sev) ? (void)0         \
                            : ::rtc::LogMessageVoidify() & ::rtc::LogMessage(file, line, sev).stream()

#define RTC_LOG(sev) RTC_LOG_FILE_LINE(::rtc::sev, __FILE__, __LINE__)
#define RTC_LOG_V(sev) RTC_LOG_FILE_LINE(sev, __FILE__, __LINE__)
#define RTC_LOG_F(sev) RTC_LOG(sev) << __func__ << ": "
#define RTC_LOG_T(sev) RTC_LOG(sev) << this << ": "
#define RTC_LOG_T_F(sev) RTC_LOG(sev) << this << ": " << __func__ << ": "
#define RTC_LOG_ERRNO(sev) RTC_LOG(sev) << "[errno=" << errno << "] "

#ifdef NDEBUG
#define RTC_DLOG_IS_ON 0
#define RTC_DLOG(sev) true ? (void)0 : ::rtc::LogMessageVoidify() & ::rtc::LogMessage(__FILE__, __LINE__, ::rtc::sev).stream()
#else
#define RTC_DLOG_IS_ON 1
#define RTC_DLOG(sev) RTC_LOG(sev)
#endif

#endif  // RTC_BASE_LOGGING_H_
