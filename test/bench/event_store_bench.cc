// Records per second the event store takes from report() to "events.log" (moved by its worker thread and
// flushed), and the cost of report() itself while the queue takes everything. The service is unreachable,
// so no acknowledgement shortens the file; every round starts a fresh store.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/config/config_test_util.h"
#include "client/report/zrtc_event_report_v2.h"
#include "rtc_base/helpers.h"
#include "anchor_ratio.h"

namespace {

using zrtc::client::report::ZRtcEventReportV2;

constexpr int kRecordsPerRound = 1000;

ZRtcEventReportV2::Options options(const std::string& dir) {
  ZRtcEventReportV2::Options o;
  o.directory = dir;
  o.host = "https://127.0.0.1:1";
  o.path = "/v1/peer/sdk";
  o.sdk_version = "3.1.0";
  o.sdk_type = "ohos";
  o.device_type = "phone";
  o.device_model = "bench";
  o.os_version = "5.0";
  o.device_id = "dev-bench";
  o.new_id_callback = [] { return rtc::CreateRandomUuid(); };
  o.event_time_callback = [] { return std::string("1700000000000"); };
  return o;
}

void reportRecords(ZRtcEventReportV2& store, int count) {
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> params = {"1004", "perf", std::to_string(i), "a|b|c|d|e|f|g|h"};
    store.report("perfStat", 0, "app", "session", 7, "room", 9, "user", params);
  }
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void BM_RecordsPersisted(benchmark::State& state) {
  zrtc::testing_util::TempDir dir;
  int round = 0;
  int64_t expected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string store_dir = dir.file("s" + std::to_string(round++));
    auto store = std::make_unique<ZRtcEventReportV2>();
    store->initialize(options(store_dir));
    state.ResumeTiming();
    reportRecords(*store, kRecordsPerRound);
    // The switch asks for the queue to go to the file at once.
    store->stopTimeSendServer();
    const std::string file = store_dir + "/events.log";
    if (expected == 0) {
      // First round: the file's final size once the worker is done with it.
      store->shutdown();
      expected = fileSize(file);
    } else {
      while (fileSize(file) < expected) std::this_thread::yield();
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecordsPerRound);
}
BENCHMARK(BM_RecordsPersisted)->Unit(benchmark::kMillisecond)->UseRealTime();

// report() from several threads into a store whose worker keeps moving the queue to the file.
void BM_ReportCall(benchmark::State& state) {
  static ZRtcEventReportV2* store = nullptr;
  static zrtc::testing_util::TempDir* dir = nullptr;
  if (state.thread_index() == 0) {
    dir = new zrtc::testing_util::TempDir();
    store = new ZRtcEventReportV2();
    store->initialize(options(dir->file("store")));
  }
  for (auto _ : state) reportRecords(*store, 1);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete store;
    delete dir;
  }
}
BENCHMARK(BM_ReportCall)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
