// A periodic quality-of-experience line in the log, on the owner's own thread, while enable_debug_qoe_trace
// was on when the trace was created. The owner renders its state as text through the callable.
#ifndef RTC_BASE_ZRTC_QOE_TRACE_MONITOR_H_
#define RTC_BASE_ZRTC_QOE_TRACE_MONITOR_H_

#include <functional>
#include <string>

#include "rtc_base/message_handler.h"

namespace rtc {

class Thread;

class QoETrace : public MessageHandler {
 public:
  enum Type { kNetWork = 0, kMedia = 1, kCodec = 2, kCapture = 3, kRender = 4 };

  // `thread`: the engine thread current at creation (null: the trace stays inert). Must be destroyed on
  // that thread (or when none of its messages can run).
  QoETrace(int type, std::function<std::string()> trace, Thread* thread);
  ~QoETrace() override;

  void OnMessage(Message* msg) override;

  static const char* CategoryText(int type);
  static int IntervalMs(int type);
  bool running() const { return enabled_ && thread_ != nullptr; }
  int intervalMs() const { return interval_ms_; }

 private:
  void PostNext(const char* from);

  int type_ = 0;
  int interval_ms_ = 10000;
  Thread* thread_ = nullptr;
  bool enabled_ = false;
  std::function<std::string()> trace_;
};

}  // namespace rtc

#endif  // RTC_BASE_ZRTC_QOE_TRACE_MONITOR_H_
