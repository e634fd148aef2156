// Acknowledged request round trips against the npm socket.io server on loopback: our client, and the npm
// socket.io-client against the same server in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "sio_client.h"
#include "test/sio/sio_peer.h"
#include "anchor_ratio.h"

namespace {

using zrtc::testing_util::SioPeer;
using zrtc::testing_util::TestCa;

// Times acknowledged emits on one socket.io connection and reports their rate, median and 99th
// percentile. Both benchmarks take one shared peer from server(), and with it the URL and CA file.
// The first drives sio::client in process, its callbacks and the timing loop meeting on a mutex
// and condition variable. The second runs a node script that times itself, and copies the JSON
// figures it prints into the same counters.
struct Server {
  Server() : peer(ca, "sio") {}
  TestCa ca;
  SioPeer peer;
};

Server& server() {
  static Server* s = new Server();
  return *s;
}

// Takes the samples by value, so sorting leaves the caller's order alone. With 3000 samples p50 is
// index 1500 and p99 index 2970; with none, no counter is set.
void Percentiles(benchmark::State& state, std::vector<double> lat_us) {
  if (lat_us.empty()) return;
  std::sort(lat_us.begin(), lat_us.end());
  state.counters["p50_us"] = lat_us[lat_us.size() / 2];
  state.counters["p99_us"] = lat_us[std::min(lat_us.size() - 1, lat_us.size() * 99 / 100)];
}

void BM_SioAckRoundTrip_Ours(benchmark::State& state) {
  Server& s = server();
  if (!s.peer.started()) {
    state.SkipWithError("server did not start");
    return;
  }
  sio::client c;
  c.set_ca_file(s.ca.caFile());
  c.set_reconnect_attempts(0);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Set before connect(), or an early open could go unseen and the wait below would time out.
  c.set_socket_open_listener([&](const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  });
  sio::socket::ptr sock = c.socket("/client");
  sock->set_event_timeout(5000);
  c.connect(s.peer.url());
  {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; })) {
      state.SkipWithError("namespace did not connect");
      return;
    }
  }
  std::vector<double> lat;
  uint64_t n = 0;
  for (auto _ : state) {
    sio::message::ptr body = sio::object_message::create();
    body->get_map()["requestId"] = sio::string_message::create("r" + std::to_string(n++));
    // The acknowledgement writes this through a reference, so the iteration must not end before
    // the wait has seen it set.
    bool done = false;
    auto t0 = std::chrono::steady_clock::now();
    sock->emit("ZRTC:Signal:Bench", sio::message::list(body), [&](const sio::message::list&) {
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers an acknowledgement that came before the lock was taken: the wait then
    // returns at once.
    cv.wait(lock, [&] { return done; });
    lat.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Percentiles(state, lat);
  c.sync_close();
}
BENCHMARK(BM_SioAckRoundTrip_Ours)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One run of the npm client per benchmark run; its own timing is the manual time.
void BM_SioAckRoundTrip_NpmClient(benchmark::State& state) {
  Server& s = server();
  const int count = 3000;
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/bench/sio_client_bench.js";
  for (auto _ : state) {
    std::string out = zrtc::testing_util::runCommand("node " + zrtc::testing_util::shellQuote(script) + " " +
                                                     s.peer.url() + " " + zrtc::testing_util::shellQuote(s.ca.caFile()) +
                                                     " " + std::to_string(count));
    // With exceptions off, output that is not JSON comes back as a discarded value.
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_discarded() || !j.contains("seconds")) {
      state.SkipWithError("npm client failed");
      return;
    }
    state.SetIterationTime(j["seconds"].get<double>());
    // Divided by hand because one iteration covers all 3000 requests: 1.5 s gives 2000 per second.
    state.counters["round_trips_per_s"] = count / j["seconds"].get<double>();
    state.counters["p50_us"] = j["p50_us"].get<double>();
    state.counters["p99_us"] = j["p99_us"].get<double>();
  }
}
BENCHMARK(BM_SioAckRoundTrip_NpmClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
