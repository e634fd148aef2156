// The engine's sink of the media engine's logging: every line at info level or above goes to one callback
// (the engine points it at the application's onLogMessage). It also starts event reporting and the dump
// housekeeping. Lines arrive on every thread that logs, with the logging lock held.
#ifndef ZCONTEXT_ZRTC_LOG_MANAGE_IMP_H_
#define ZCONTEXT_ZRTC_LOG_MANAGE_IMP_H_

#include <functional>
#include <memory>
#include <string>

#include "ZContext/i_rtc_context.h"
#include "rtc_base/logging.h"

namespace ZRtcEngine {

// The process-wide services the log manager starts and stops; tests replace them.
struct LogManageServices {
  std::function<void()> startEventReport;
  std::function<void()> startDumpHousekeeping;
  std::function<void()> stopDumpHousekeeping;
  std::function<void()> shutdownEventReport;
  std::function<void(std::function<void(const std::string&)>)> setEventReportCallback;

  // The singletons: the event reporter and the dump housekeeping.
  static LogManageServices Default();
};

class ZRtcLogManageImp : public IRtcLogManage, public rtc::LogSink {
 public:
  explicit ZRtcLogManageImp(IRtcContext* context, LogManageServices services = LogManageServices::Default());
  ~ZRtcLogManageImp() override;

  bool initialize() override;
  void initializeLogSink() override;
  void initializeEventReport() override;
  int setLogLevel(int level) override;
  void flushLog() override;
  void setEventReportCallback(std::function<void(const std::string&)> callback) override;
  void setLogMessageCallback(LogMessageCallback callback) override;

  // "tag: line", with the line's severity and an empty tag.
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity, const char* tag) override;
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  void OnLogMessage(const std::string& message) override;

 private:
  void initEventReport();
  void deliver(const std::string& message, int level);

  IRtcContext* rtcContext_;
  LogManageServices services_;
  bool sinkAdded_ = false;
  bool started_ = false;  // the housekeeping was started and is this manager's to stop
  // Replaced whole while lines may be arriving: each line sees no callback or a complete one.
  std::shared_ptr<const LogMessageCallback> logMessageCallback_;
};

}  // namespace ZRtcEngine

#endif  // ZCONTEXT_ZRTC_LOG_MANAGE_IMP_H_
