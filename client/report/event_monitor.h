// Watches per-stream statistics samples and raises alarm actions: the rule script's rules and a CPU
// frequency check on the local audio stream. Acts only after load().
#ifndef CLIENT_REPORT_EVENT_MONITOR_H_
#define CLIENT_REPORT_EVENT_MONITOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/common/singleton.h"
#include "client/report/script_parser.h"

namespace zrtc {
namespace client {
namespace report {

constexpr int kMonitorDataSize = 199;
// Position i of a sample carries the statistic named by entry i.
extern const char* MONITOR_DATA_STRING_ARRAY[kMonitorDataSize];
// The built-in rule script.
extern const char kEventMonitorDefaultScript[];

class EventMonitor : public zrtc::common::singleton<EventMonitor> {
 public:
  using ActionCallback =
      std::function<void(const std::string& func, const std::string& param0, const std::string& param1,
                         const std::string& param2)>;

  EventMonitor();
  ~EventMonitor() override;

  void load();
  void setActionCallback(ActionCallback callback);
  void monitorStat(const std::vector<std::string>& sample);

  bool scriptLoadedForTesting() const { return scriptLoaded.load(); }
  const ScriptParser& parserForTesting() const { return parser; }

 private:
  ActionCallback actionCallback;
  bool scriptEnabled = false;
  ScriptParser parser;
  std::atomic<bool> scriptLoaded{false};
  int cpuFreqState = 0;
  int64_t cpuFreqDownTime = 0;
  bool cpuStrategyEnabled = false;
  float sysCpuHigh = 0.8f;
  float sysCpuLow = 0.6f;
  float cpuFreqHigh = 0.3f;
  float cpuFreqLow = 0.2f;
  int stopTimeSec = 30;
  bool logStatsEnabled = false;
};

}  // namespace report
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_REPORT_EVENT_MONITOR_H_
