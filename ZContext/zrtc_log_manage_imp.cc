/*
 * Forwards log lines to one replaceable callback and runs event reporting and dump housekeeping
 * through a set of replaceable functions. The OnLogMessage overloads all end in deliver, which
 * drops the line when no callback is set. Two flags record whether the sink was attached and the
 * housekeeping started, so the destructor undoes only those that happened.
 */
#include "ZContext/zrtc_log_manage_imp.h"

#include <utility>

#include "client/report/dump_file_manage.h"
#include "client/report/event_report.h"

namespace ZRtcEngine {

// The singletons are looked up inside the functions, so building this set does not touch them;
// that happens when a function is called.
LogManageServices LogManageServices::Default() {
  using zrtc::client::dump::DumpFileManage;
  using zrtc::client::report::EventReport;
  LogManageServices services;
  services.startEventReport = [] { EventReport::getInstance()->start(); };
  services.startDumpHousekeeping = [] {
    DumpFileManage::getInstance()->start();
    DumpFileManage::getInstance()->startHousekeeper();
  };
  services.stopDumpHousekeeping = [] { DumpFileManage::getInstance()->stopHousekeeper(); };
  services.shutdownEventReport = [] { EventReport::getInstance()->shutdownV2(); };
  services.setEventReportCallback = [](std::function<void(const std::string&)> callback) {
    EventReport::getInstance()->setEventCallback(std::move(callback));
  };
  return services;
}

ZRtcLogManageImp::ZRtcLogManageImp(IRtcContext* context, LogManageServices services)
    : rtcContext_(context), services_(std::move(services)) {}

ZRtcLogManageImp::~ZRtcLogManageImp() {
  // Sinks are called under the logging lock, so no line is being delivered once this returns.
  if (sinkAdded_) rtc::LogMessage::RemoveLogToStream(this);
  // Not tied to the started flag: it runs even if initialize was never called.
  if (services_.shutdownEventReport) services_.shutdownEventReport();
  if (started_ && services_.stopDumpHousekeeping) services_.stopDumpHousekeeping();
}

bool ZRtcLogManageImp::initialize() {
  initializeLogSink();
  initializeEventReport();
  return true;
}

void ZRtcLogManageImp::initializeLogSink() {
  // The context's constructor and initialize both come through here; the flag keeps the sink
  // registered once.
  if (!sinkAdded_) {
    rtc::LogMessage::AddLogToStream(this);
    sinkAdded_ = true;
  }
  rtc::LogMessage::LogToDebug(rtc::LS_INFO);
}

void ZRtcLogManageImp::initializeEventReport() { initEventReport(); }

void ZRtcLogManageImp::initEventReport() {
  IRtcConfigManage* config = rtcContext_ ? rtcContext_->getConfigManage() : nullptr;
  // Without a context, a configuration manager or a stored value the switch counts as 1, so
  // reporting is on by default.
  const long enabled = config ? config->getConfigLong("event_report_enable", 1) : 1;
  if (enabled == 1 && services_.startEventReport) services_.startEventReport();
  if (services_.startDumpHousekeeping) services_.startDumpHousekeeping();
  // Set even when reporting is off, because it stands for the housekeeping, which does not depend
  // on the switch.
  started_ = true;
}

// The level is ignored, so the callback keeps receiving lines from info upward.
int ZRtcLogManageImp::setLogLevel(int /*level*/) { return 0; }

void ZRtcLogManageImp::flushLog() {}

void ZRtcLogManageImp::setEventReportCallback(std::function<void(const std::string&)> callback) {
  if (services_.setEventReportCallback) services_.setEventReportCallback(std::move(callback));
}

void ZRtcLogManageImp::setLogMessageCallback(LogMessageCallback callback) {
  std::shared_ptr<const LogMessageCallback> next;
  // An empty callback leaves the pointer null, which deliver takes as no callback.
  if (callback) next = std::make_shared<const LogMessageCallback>(std::move(callback));
  std::atomic_store(&logMessageCallback_, std::move(next));
}

void ZRtcLogManageImp::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity, const char* tag) {
  if (!tag || !*tag) {
    deliver(message, severity);
    return;
  }
  // Tag "a.cc" and line "x" become "a.cc: x"; a null or empty tag leaves the line as it is.
  deliver(std::string(tag) + ": " + message, severity);
}

void ZRtcLogManageImp::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  deliver(message, severity);
}

void ZRtcLogManageImp::OnLogMessage(const std::string& message) { deliver(message, rtc::LS_INFO); }

void ZRtcLogManageImp::deliver(const std::string& message, int level) {
  // The local copy keeps the callback alive until the call ends, even if another thread replaces
  // it meanwhile.
  std::shared_ptr<const LogMessageCallback> callback = std::atomic_load(&logMessageCallback_);
  if (callback) (*callback)(message, level, std::string());
}

}  // namespace ZRtcEngine
