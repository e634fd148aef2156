// Read path of the configuration manager: every thread reads items by key, with the log line on or off.
#include <benchmark/benchmark.h>

#include "client/config/zrtc_config_manager.h"
#include "rtc_base/logging.h"
#include "anchor_ratio.h"

namespace {

using zrtc::client::config_manager::SDKConfigManager;

class NullSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string&) override {}
};

SDKConfigManager* manager() {
  static SDKConfigManager* m = [] {
    auto* m = new SDKConfigManager();
    m->loadConfigString(
        "{\"default\":{\"interval_getStats\":\"30\"},\"filters\":[{\"filter_white\":[{}],"
        "\"config\":{\"audio_fec\":\"false\"}}]}");
    m->loadConfigJson();
    return m;
  }();
  return m;
}

// state.range(0): 1 logs at information level (to a sink that drops the text), 0 filters the line out.
void setLogging(benchmark::State& state, NullSink* sink) {
  rtc::LogMessage::LogToSystemLog(false);
  if (state.range(0)) {
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    rtc::LogMessage::AddLogToStream(sink, rtc::LS_INFO);
  } else {
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
  }
}

void BM_GetConfigString(benchmark::State& state, const char* key) {
  NullSink sink;
  SDKConfigManager* m = manager();
  if (state.thread_index() == 0) setLogging(state, &sink);
  for (auto _ : state) benchmark::DoNotOptimize(m->getConfigString(key));
  if (state.thread_index() == 0) {
    rtc::LogMessage::RemoveLogToStream(&sink);
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
  }
}

void BM_HotFilterKey(benchmark::State& state) { BM_GetConfigString(state, "audio_fec"); }
void BM_RegistryKey(benchmark::State& state) { BM_GetConfigString(state, "interval_getStats_small"); }
void BM_MissingKey(benchmark::State& state) { BM_GetConfigString(state, "no_such_configuration_key"); }

BENCHMARK(BM_HotFilterKey)->Arg(0)->Arg(1)->ThreadRange(1, 4);
BENCHMARK(BM_RegistryKey)->Arg(0)->Arg(1);
BENCHMARK(BM_MissingKey)->Arg(0)->Arg(1)->ThreadRange(1, 4);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
