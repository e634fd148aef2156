// Data-channel throughput (MB/s): two of our peer connections over loopback in one process, and, in the same
// run, two peer connections inside headless Chromium (chromium_dc_throughput.js) for comparison.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "nlohmann/json.hpp"
#include "pc/test/peer_connection_test_util.h"
#include "anchor_ratio.h"

namespace {

constexpr size_t kChunk = 64 * 1024;

class CountingObserver : public webrtc::DataChannelObserver {
 public:
  void OnStateChange() override {}
  void OnMessage(const webrtc::DataBuffer& buffer) override { bytes_ += buffer.size(); }
  size_t bytes() const { return bytes_.load(); }

 private:
  std::atomic<size_t> bytes_{0};
};

void BM_OurPeerConnections(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0)) * 1024 * 1024;
  auto factory = webrtc::test::CreateLoopbackFactory();
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  webrtc::test::TestPeer caller(factory.get(), config), callee(factory.get(), config);
  auto channel = caller.pc()->CreateDataChannel("bulk", nullptr);
  if (!webrtc::test::Negotiate(&caller, &callee).ok()) {
    state.SkipWithError("negotiation failed");
    return;
  }
  auto remote = callee.WaitForRemoteChannel();
  if (!remote) {
    state.SkipWithError("no remote channel");
    return;
  }
  CountingObserver counter;
  remote->RegisterObserver(&counter);
  for (int i = 0; i < 1000 && channel->state() != webrtc::DataChannelInterface::kOpen; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    const size_t target = counter.bytes() + total;
    for (size_t sent = 0; sent < total;) {
      if (channel->buffered_amount() > 8 * 1024 * 1024 ||
          !channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(chunk.data(), chunk.size()), true))) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      sent += kChunk;
    }
    while (counter.bytes() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  remote->UnregisterObserver();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_OurPeerConnections)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the Chromium pair in a loopback-only namespace when one can be made; the time is Chromium's own
// measurement of the transfer.
void BM_ChromiumPeerConnections(benchmark::State& state) {
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/bench/chromium_dc_throughput.js";
  const bool netns = std::system("unshare -n true >/dev/null 2>&1") == 0;
  const std::string node = "node " + script + " " + std::to_string(state.range(0));
  const std::string command =
      netns ? "unshare -n sh -c 'ip link set lo up && exec " + node + "' 2>/dev/null" : node + " 2>/dev/null";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("cannot start node");
      return;
    }
    std::string out;
    std::array<char, 4096> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    if (pclose(pipe) != 0) {
      state.SkipWithError("Chromium run failed (no node or chromium?)");
      return;
    }
    auto result = nlohmann::json::parse(out, nullptr, false);
    if (!result.is_object()) {
      state.SkipWithError("no result from Chromium");
      return;
    }
    state.SetIterationTime(result.value("seconds", 1.0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 1024 * 1024);
}
BENCHMARK(BM_ChromiumPeerConnections)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
