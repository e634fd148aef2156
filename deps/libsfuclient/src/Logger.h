// Process-wide gate for the transport client's own error, warning and debug lines. They go to the media
// engine's log; an installed handler receives them as well.
#ifndef SFUCLIENT_LOGGER_H_
#define SFUCLIENT_LOGGER_H_

#include <atomic>
#include <cstddef>

namespace sfuclient {

class Logger {
 public:
  enum class LogLevel : int { LOG_NONE = 0, LOG_ERROR = 1, LOG_WARN = 2, LOG_DEBUG = 3 };

  class LogHandlerInterface {
   public:
    virtual ~LogHandlerInterface() = default;
    virtual void OnLog(LogLevel level, const char* payload, size_t len) = 0;
  };

  // Writes what it is given to the media engine's log at info severity.
  class DefaultLogHandler : public LogHandlerInterface {
   public:
    void OnLog(LogLevel level, const char* payload, size_t len) override;
  };

  // Longest formatted line; longer ones are cut.
  static constexpr size_t kMaxLineBytes = 50000;

  static void SetLogLevel(LogLevel level);
  static LogLevel GetLogLevel();
  // The caller keeps ownership; nullptr removes the handler.
  static void SetHandler(LogHandlerInterface* handler);
  // Installs a DefaultLogHandler that lives for the rest of the process.
  static void SetDefaultHandler();

  // The gate is open for a level when the current level reaches it (warnings by default).
  static bool Enabled(LogLevel level);

  // Formats one line (printf style, in storage of its own, cut at kMaxLineBytes) and writes it to the
  // media engine's log with the given source location; does nothing when the gate is closed.
  static void Write(LogLevel level, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

 private:
  static std::atomic<int> logLevel;
  static std::atomic<LogHandlerInterface*> handler;
};

}  // namespace sfuclient

#define SFU_LOG_ERROR(cls, fn, fmt, ...)                                                                 \
  ::sfuclient::Logger::Write(::sfuclient::Logger::LogLevel::LOG_ERROR, __FILE__, __LINE__,              \
                             "[ERROR] %s::%s() | " fmt, cls, fn, ##__VA_ARGS__)
#define SFU_LOG_WARN(cls, fn, fmt, ...)                                                                  \
  ::sfuclient::Logger::Write(::sfuclient::Logger::LogLevel::LOG_WARN, __FILE__, __LINE__,               \
                             "[WARN] %s::%s() | " fmt, cls, fn, ##__VA_ARGS__)
#define SFU_LOG_DEBUG(cls, fn, fmt, ...)                                                                 \
  ::sfuclient::Logger::Write(::sfuclient::Logger::LogLevel::LOG_DEBUG, __FILE__, __LINE__,              \
                             "[DEBUG] %s::%s() | " fmt, cls, fn, ##__VA_ARGS__)

#endif  // SFUCLIENT_LOGGER_H_
