/*
 * Logs an owner's state at a fixed interval by keeping one delayed message queued: the constructor
 * posts the first, and each delivery logs and posts the next.
 */
#include "rtc_base/zrtc_qoe_trace_monitor.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_config.h"

namespace rtc {

const char* QoETrace::CategoryText(int type) {
  switch (type) {
    case kNetWork: return "NetWork";
    case kMedia: return "Media";
    case kCodec: return "Codec";
    case kCapture: return "Capture";
    case kRender: return "Render";
    default: return "Unknow";
  }
}

int QoETrace::IntervalMs(int type) {
  switch (type) {
    case kNetWork: return 1000;
    case kMedia: return 3000;
    case kCodec:
    case kCapture:
    case kRender: return 5000;
    default: return 10000;
  }
}

QoETrace::QoETrace(int type, std::function<std::string()> trace, Thread* thread)
    : enabled_(ZRtcGlobalConfig::Instance()->enable_debug_qoe_trace) {
  // Leaves thread_ null, so running() is false and nothing is queued.
  if (!thread || !enabled_) return;
  interval_ms_ = IntervalMs(type);
  type_ = type;
  trace_ = std::move(trace);
  thread_ = thread;
  PostNext("QoETrace");
}

QoETrace::~QoETrace() {
  // The queued message points at this object and must not be delivered after it is gone.
  if (enabled_ && thread_) thread_->Clear(this);
}

void QoETrace::PostNext(const char* from) {
  thread_->PostDelayed(Location(from, __FILE__ ":" RTC_LOCATION_STRINGIZE(__LINE__), __LINE__), interval_ms_, this, 0);
}

void QoETrace::OnMessage(Message* /*msg*/) {
  if (!enabled_ || !thread_) return;
  // Skips rendering the text when no info line would be written; the next message is posted
  // regardless.
  if (RTC_LOG_SEV_ENABLED(LS_INFO) && trace_) {
    RTC_LOG(LS_INFO) << "[" << CategoryText(type_) << "] Trace: " << trace_();
  }
  PostNext("OnMessage");
}

}  // namespace rtc
