// report() on the first-generation road from 8 threads: the caller formats the line and posts it, so the
// rate must hold also while "EventReport_thread" is stuck in a request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "client/config/zrtc_config_manager.h"
#include "client/report/event_report.h"
#include "rtc_base/logging.h"
#include "anchor_ratio.h"

namespace {

using zrtc::client::config_manager::SDKConfigManager;
using zrtc::client::report::EventReport;

// A loopback listener that never accepts: a TLS handshake with it waits until the client's time-out.
class SilentListener {
 public:
  // The port is left at zero in the address, so the system picks a free one and getsockname()
  // reads it back. listen() alone lets clients connect over TCP, up to the backlog. On failure
  // port_ stays 0.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The listener member exists before the constructor body runs, so its port can go into the
// configured URL. The configuration is loaded before the reporter is built on it, and the reporter
// is declared last because it is given a pointer to config.
struct Setup {
  zrtc::testing_util::TempDir dir;
  SDKConfigManager config;
  SilentListener listener;
  std::unique_ptr<EventReport> reporter;
  Setup() {
    rtc::LogMessage::LogToSystemLog(false);
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
    config.init(dir.path());
    nlohmann::json doc = {
        {"default",
         {{"event_report_v2_enable", "false"},
          {"event_report_http_host", "https://127.0.0.1:" + std::to_string(listener.port()) + "/v1/peer/sdk"}}}};
    config.loadConfigString(doc.dump());
    config.loadConfigJson();
    reporter.reset(new EventReport(&config));
    reporter->start();
  }
};

// Initialization of a function-local static is thread-safe, so eight threads arriving together
// share one Setup. It is not deleted, and both benchmarks use the same reporter.
Setup* setup() {
  static Setup* s = new Setup();
  return s;
}

void reportLoop(benchmark::State& state) {
  EventReport* r = setup()->reporter.get();
  const std::vector<std::string> base = {"1004", "audio", "48000", "2", "opus", "jitter,12"};
  for (auto _ : state) {
    // A fresh copy gives each call the same six fields whatever report() does with the vector; the
    // copy is part of the measured time.
    std::vector<std::string> params = base;
    r->report("rtcSignal", 0, "app-1", "call-1", 1001, "room-1", 7, "user-1", params);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReportIdleThread(benchmark::State& state) {
  // Threads meet at a barrier when their timed loops begin, so this flush finishes before any of
  // them is timed.
  if (state.thread_index() == 0) setup()->reporter->flushForTesting();
  reportLoop(state);
}

// The report thread is inside a send whose handshake never completes.
void BM_ReportWhileSending(benchmark::State& state) {
  if (state.thread_index() == 0) {
    // One record is queued first so that the send has something to carry; both calls come before
    // the timed loops start.
    std::vector<std::string> params = {"x"};
    setup()->reporter->report("rtcSignal", 0, "", "", 0, "", 0, "", params);
    setup()->reporter->sendToServer();
  }
  reportLoop(state);
}

// The count is per thread, so 8 threads make 160,000 reports; fixing it also bounds what can pile
// up behind a stuck send. The idle case is registered first, so it runs before the other one
// stalls the shared reporter.
BENCHMARK(BM_ReportIdleThread)->Threads(1)->Threads(8)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_ReportWhileSending)->Threads(8)->Iterations(20000)->UseRealTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
