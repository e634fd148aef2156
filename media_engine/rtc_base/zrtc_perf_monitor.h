// The device's performance level from four load measurements (system CPU usage, the longest normalised encode
// time, the CPU frequency drop ratio and the engine's thread dispatch delay), announced to the registered
// performance processors whenever it changes. Driven by the room client once per statistics period.
#ifndef RTC_BASE_ZRTC_PERF_MONITOR_H_
#define RTC_BASE_ZRTC_PERF_MONITOR_H_

#include <atomic>
#include <mutex>
#include <vector>

namespace rtc {

class ZRtcPerfProcessor {
 public:
  enum ProcessorType { kVQC = 0, kSDK = 1, kMAS = 2 };
  // 1 (lightest load) to 1 + the number of level thresholds.
  enum Level : int {};

  virtual ~ZRtcPerfProcessor() = default;
  virtual int getProcessorType() = 0;
  // Called with the monitor's mutex held: return quickly and do not (un)register from here.
  virtual void onPerfLevelChanged(Level level) = 0;
};

class ZRtcPerfMonitor {
 public:
  static constexpr float kUnmeasured = -999.0f;

  struct Thresholds {
    double low = 0;
    double high = 0;
    double weight = 0;
  };

  static ZRtcPerfMonitor* Instance();
  // Reads the configuration once. Instance() is the way in; tests construct their own.
  ZRtcPerfMonitor();

  void reset();
  void updateSysCpu(float usage);
  void updateEEMs(int streamType, int width, int height, float encodeMs);
  void updateCPUFDR(float ratio);
  void updateThreadDispatchTimeMs(float ms);
  void execute();
  void addProcessor(ZRtcPerfProcessor* processor);
  void removeProcessor(ZRtcPerfProcessor* processor);
  void removeAllProcessor();
  void setEnableMocData(bool on);
  void updateMocData(float sysCpu, float eems, float cpuFDR, float tdtMs);

  int level() const { return level_.load(); }
  bool enabled() const { return enabled_; }
  // The level the stored inputs give (the score rule), without storing or notifying.
  int computeLevel() const;

 private:
  void notifySDKProcess(ZRtcPerfProcessor* processor, int level);
  void clearInputs();
  bool Active() const { return enabled_ && !moc_data_.load(); }

  bool enabled_ = false;
  bool notify_vqc_ = false;
  bool notify_sdk_ = false;
  bool report_debug_ = false;
  Thresholds cpu_, enc_time_, freq_, thread_dispatch_;
  std::vector<double> level_thresholds_;
  std::vector<ZRtcPerfProcessor*> processors_;
  std::mutex mutex_;
  std::atomic<float> sys_cpu_{kUnmeasured};
  std::atomic<float> max_eems_{kUnmeasured};
  std::atomic<float> cpu_fdr_{kUnmeasured};
  std::atomic<float> cur_tdt_ms_{kUnmeasured};
  std::atomic<int> level_{1};
  std::atomic<bool> moc_data_{false};
};

}  // namespace rtc

#endif  // RTC_BASE_ZRTC_PERF_MONITOR_H_
