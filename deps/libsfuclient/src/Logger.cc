/*
 * Formats log lines and passes them to the engine's log and then to the installed handler. The
 * level and the handler pointer are separate atomics, so threads may change them while others
 * write. A handler runs on the thread that logs and has to outlive calls already in progress,
 * because Write holds just the pointer it loaded.
 */
#include "Logger.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "rtc_base/logging.h"

namespace sfuclient {

// On at warning level from the start, so failed checks are visible without any set-up.
std::atomic<int> Logger::logLevel{static_cast<int>(Logger::LogLevel::LOG_WARN)};
std::atomic<Logger::LogHandlerInterface*> Logger::handler{nullptr};

void Logger::DefaultLogHandler::OnLog(LogLevel /*level*/, const char* payload, size_t len) {
  RTC_LOG(LS_INFO) << std::string(payload, len);
}

void Logger::SetLogLevel(LogLevel level) { logLevel.store(static_cast<int>(level)); }

Logger::LogLevel Logger::GetLogLevel() { return static_cast<LogLevel>(logLevel.load()); }

void Logger::SetHandler(LogHandlerInterface* h) { handler.store(h); }

void Logger::SetDefaultHandler() {
  // Never deleted, so the pointer stays valid for lines written during process exit.
  static DefaultLogHandler* const instance = new DefaultLogHandler();
  handler.store(instance);
}

bool Logger::Enabled(LogLevel level) {
  return level != LogLevel::LOG_NONE && logLevel.load() >= static_cast<int>(level);
}

void Logger::Write(LogLevel level, const char* file, int line, const char* format, ...) {
  if (!Enabled(level))
    return;
  std::string text;
  va_list args;
  va_start(args, format);
  // The measuring pass consumes its argument list, so it gets a copy and args stays fresh for the
  // real pass.
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed > 0) {
    // A text of 50117 bytes is cut to 50000; the extra byte below holds vsnprintf's terminator.
    const size_t size = static_cast<size_t>(needed) < kMaxLineBytes ? static_cast<size_t>(needed) : kMaxLineBytes;
    text.resize(size + 1);
    std::vsnprintf(&text[0], size + 1, format, args);
    text.resize(size);
  }
  va_end(args);

  rtc::LoggingSeverity sev = rtc::LS_INFO;
  if (level == LogLevel::LOG_ERROR)
    sev = rtc::LS_ERROR;
  else if (level == LogLevel::LOG_WARN)
    sev = rtc::LS_WARNING;
  RTC_LOG_FILE_LINE(sev, file, line) << text;

  if (LogHandlerInterface* h = handler.load())
    h->OnLog(level, text.data(), text.size());
}

}  // namespace sfuclient
