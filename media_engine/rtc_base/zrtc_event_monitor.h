// Events about the engine's environment and devices (remote candidates, socket errors, default networks) and
// the capture/playout frame monitors that notice when a device stops delivering frames.
#ifndef RTC_BASE_ZRTC_EVENT_MONITOR_H_
#define RTC_BASE_ZRTC_EVENT_MONITOR_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rtc {

class Network;

class ZAVFrameMonitor {
 public:
  static constexpr int kDefaultMaxCount = 10;

  // Reads monitor_video_capture once.
  ZAVFrameMonitor();
  virtual ~ZAVFrameMonitor() = default;

  void setName(const std::string& name);
  void setMaxCount(int count);
  void startMonitor();
  void stopMonitor();
  // Called with -1 when "no frame" is raised; may call back into this monitor.
  void setMonitorCallback(std::function<void(int)> callback);
  // One tick of the stall check (once a second).
  void checkFrame();
  void onFrame();

  bool enabled() const { return enabled_; }
  bool started() const { return started_.load(); }
  int noFrameTicks() const { return no_frame_ticks_.load(); }

 private:
  std::atomic<int> frame_arrived_{0};
  std::atomic<int> no_frame_ticks_{0};
  std::atomic<int> max_count_{kDefaultMaxCount};
  std::atomic<bool> started_{false};
  std::atomic<bool> reported_{false};
  std::recursive_mutex mutex_;
  std::function<void(int)> callback_;
  std::string name_;
  std::atomic<bool> enabled_{false};
};

// Flags through which audio device errors can be simulated.
class ZRtcDeviceErrorMoc {
 public:
  static ZRtcDeviceErrorMoc* Instance();
  virtual ~ZRtcDeviceErrorMoc() = default;

  // The audio device buffer skips delivering recorded audio.
  std::atomic<bool> skipRecordedDelivery{false};
  // The audio device buffer skips requesting playout audio.
  std::atomic<bool> skipPlayoutRequest{false};
  std::atomic<bool> recordError{false};
  std::atomic<bool> playoutError{false};
};

// "operateEvent" reports of the audio device: code, text, value, tag, "1004".
void reportOperateEvent(const std::string& code, const std::string& text, int value, const std::string& tag);
void reportOperateEvent(int code, const std::string& text, int value, const std::string& tag);
void reportAdmEvent400001(const std::string& text, int value);
void reportAdmEvent400002(const std::string& text, int value);
void reportAdmEvent400003(const std::string& text, int value);
void reportAdmEvent400004(int value);
void reportAdmEvent400005(const std::string& text, int value);
void reportAdmEvent400006(int value);
void reportAdmEvent400007(const std::string& text, int value);
void reportAdmEvent400008(const std::string& text, int value);

}  // namespace rtc

class ZRtcGlobalEventMonitor {
 public:
  static ZRtcGlobalEventMonitor* Instance();
  // Instance() is the way in; tests construct their own.
  ZRtcGlobalEventMonitor();
  virtual ~ZRtcGlobalEventMonitor() = default;

  void SetEventCaptureInterval(int value);
  int GetEventCaptureInterval() const { return capture_interval_.load(); }

  // Reported unless equal to the pair reported last.
  void reportRemoteCandidateHost(const std::string& first, const std::string& second);
  void reportSocketError(int code, const std::string& text);
  // Reported when the default addresses changed. Called from the port allocator's network thread only.
  void OnIOSMultiCellular(const std::vector<rtc::Network*>& networks, const std::string& defaultV4,
                          const std::string& defaultV6);

  rtc::ZAVFrameMonitor audioCapture;
  rtc::ZAVFrameMonitor audioPlayout;
  rtc::ZAVFrameMonitor cameraCapture;
  rtc::ZAVFrameMonitor desktopCapture;

 private:
  std::mutex mutex_;
  std::string last_candidate_first_;
  std::string last_candidate_second_;
  std::atomic<int> capture_interval_{100000};
  std::string last_default_v4_;
  std::string last_default_v6_;
};

#endif  // RTC_BASE_ZRTC_EVENT_MONITOR_H_
