/*
 * Detects devices that stop delivering frames and turns environment and device events into string
 * lists for the global event report callback. A frame monitor is driven from two sides: onFrame()
 * leaves a mark, and the periodic checkFrame() counts the ticks that find none until the limit
 * raises "no frame". Its counters and flags are atomics, while its name and callback are guarded
 * by a recursive mutex. The report functions put the event code first and "1004" last, and some of
 * them drop a repeat of what was reported last.
 */
#include "rtc_base/zrtc_event_monitor.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/zrtc_global_callback.h"

namespace rtc {

// The comparison is exact, so "True" leaves the monitor off. The value is read at construction,
// and a later change of the configuration has no effect on this monitor.
ZAVFrameMonitor::ZAVFrameMonitor() : enabled_(getGlobalConfigValue("monitor_video_capture") == "true") {}

void ZAVFrameMonitor::setName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  name_ = name;
}

void ZAVFrameMonitor::setMaxCount(int count) {
  RTC_LOG(LS_INFO) << "[CFM] monitor setMaxCount:" << count;
  max_count_.store(count);
}

void ZAVFrameMonitor::startMonitor() {
  if (!enabled_) return;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "[CFM] monitor startMonitor:" << name_;
  }
  frame_arrived_.store(0);
  no_frame_ticks_.store(0);
  reported_.store(false);
  // Set last, so that a tick on another thread does not begin counting on a stopped monitor before
  // its old state is cleared. The limit from setMaxCount() survives a restart.
  started_.store(true);
}

void ZAVFrameMonitor::stopMonitor() {
  if (!enabled_) return;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "[CFM] monitor stopMonitor:" << name_;
  }
  started_.store(false);
}

void ZAVFrameMonitor::setMonitorCallback(std::function<void(int)> callback) {
  if (!enabled_) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "[CFM] monitor setMonitorCallback:" << name_;
  callback_ = std::move(callback);
}

void ZAVFrameMonitor::checkFrame() {
  // After a stall is raised, ticks do nothing until a frame or a restart clears reported_, so one
  // stall gives one callback.
  if (!enabled_ || !started_.load() || reported_.load()) return;
  if (frame_arrived_.load() == 0) {
    no_frame_ticks_.fetch_add(1);
  } else {
    // Also clears the count left by an earlier stall before the comparison below. With a limit of
    // 10 and a first frame just before tick 15, the stall is raised at tick 10, the count restarts
    // at tick 15 and the next stall comes at tick 25.
    no_frame_ticks_.store(0);
    frame_arrived_.store(0);
  }
  // With a limit of zero or less this holds even on a tick that saw a frame.
  if (no_frame_ticks_.load() >= max_count_.load()) {
    reported_.store(true);
    // Held while the callback runs, which is why the mutex is recursive: the callback may call
    // setMonitorCallback() or stopMonitor() on this monitor. Other threads calling those wait
    // until it returns.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "[CFM] frame_monitor no frame:" << name_;
    if (callback_) {
      // A copy, so a callback that replaces itself stays alive while it runs.
      std::function<void(int)> callback = callback_;
      callback(-1);
    }
  }
}

void ZAVFrameMonitor::onFrame() {
  if (!enabled_) return;
  // The mark comes before reported_ is cleared. In the reverse order a tick in between would find
  // the old count still at the limit and raise the same stall again.
  frame_arrived_.store(1);
  reported_.store(false);
}

ZRtcDeviceErrorMoc* ZRtcDeviceErrorMoc::Instance() {
  // Allocated and not deleted, like the instance, so both remain usable while static objects are
  // destroyed at exit.
  static std::mutex* const mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*mutex);
  static ZRtcDeviceErrorMoc* instance = nullptr;
  if (!instance) instance = new ZRtcDeviceErrorMoc();
  return instance;
}

void reportOperateEvent(const std::string& code, const std::string& text, int value, const std::string& tag) {
  std::vector<std::string> args = {code, text, std::to_string(value), tag, "1004"};
  callGlobalEventReportCallback("operateEvent", 0, args);
}

void reportOperateEvent(int code, const std::string& text, int value, const std::string& tag) {
  reportOperateEvent(std::to_string(code), text, value, tag);
}

void reportAdmEvent400001(const std::string& text, int value) { reportOperateEvent(400001, text, value, "Adm"); }
void reportAdmEvent400002(const std::string& text, int value) { reportOperateEvent(400002, text, value, "Adm"); }
void reportAdmEvent400003(const std::string& text, int value) { reportOperateEvent(400003, text, value, "Adm"); }
// The empty text keeps value and tag at the same positions as in the other events.
void reportAdmEvent400004(int value) { reportOperateEvent(400004, "", value, "Adm"); }
void reportAdmEvent400005(const std::string& text, int value) { reportOperateEvent(400005, text, value, "Adm"); }
void reportAdmEvent400006(int value) { reportOperateEvent(400006, "", value, "Adm"); }
void reportAdmEvent400007(const std::string& text, int value) { reportOperateEvent(400007, text, value, "Adm"); }
void reportAdmEvent400008(const std::string& text, int value) { reportOperateEvent(400008, text, value, "Adm"); }

}  // namespace rtc

ZRtcGlobalEventMonitor* ZRtcGlobalEventMonitor::Instance() {
  static std::mutex* const mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*mutex);
  static ZRtcGlobalEventMonitor* instance = nullptr;
  if (!instance) instance = new ZRtcGlobalEventMonitor();
  return instance;
}

ZRtcGlobalEventMonitor::ZRtcGlobalEventMonitor() {
  audioCapture.setName("audio_capture");
  audioPlayout.setName("audio_playout");
  cameraCapture.setName("camera_capture");
  desktopCapture.setName("desktop_capture");
}

void ZRtcGlobalEventMonitor::SetEventCaptureInterval(int value) {
  capture_interval_.store(value);
  RTC_LOG(LS_INFO) << "[EventMonitor] SetEventCaptureInterval:" << value;
}

void ZRtcGlobalEventMonitor::reportRemoteCandidateHost(const std::string& first, const std::string& second) {
  // Held across the report so that two threads cannot both pass the check with the same pair. The
  // mutex is not recursive, so the report callback must not call this method.
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares with the last pair alone: A, B, A gives three reports. Both stored strings start
  // empty, so an empty pair at the start is not reported.
  if (first == last_candidate_first_ && second == last_candidate_second_) return;
  std::vector<std::string> args = {"100008", first, second, "1004"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
  last_candidate_first_ = first;
  last_candidate_second_ = second;
}

void ZRtcGlobalEventMonitor::reportSocketError(int code, const std::string& text) {
  std::vector<std::string> args = {"100011", std::to_string(code), text, "1004"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
}

void ZRtcGlobalEventMonitor::OnIOSMultiCellular(const std::vector<rtc::Network*>& networks,
                                                const std::string& defaultV4, const std::string& defaultV6) {
  // The addresses alone decide; a changed network list with the same defaults is not reported.
  // There is no lock here, which relies on the calls coming from one thread.
  if (defaultV4 == last_default_v4_ && defaultV6 == last_default_v6_) return;
  std::string text;
  for (const rtc::Network* network : networks) {
    // The bar precedes each entry, so two networks give "|a|b", a null one leaves a bare "|" and
    // an empty list gives an empty text.
    text += "|";
    if (network) text += network->ToString();
  }
  std::vector<std::string> args = {"100010", text, defaultV4 + "|" + defaultV6, "1004"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
  last_default_v4_ = defaultV4;
  last_default_v6_ = defaultV6;
  RTC_LOG(LS_INFO) << "[EventMonitor] OnIOSMultiCellular:" << text << " Default V4:" << defaultV4
                   << " Default V6:" << defaultV6;
}
