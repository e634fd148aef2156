// Data-channel throughput (MB/s): two of our peer connections over loopback in one process, over ICE-UDP and
// over ICE-TCP (RFC 6544; the descriptions lose their UDP candidates), and, in the same run, two peer
// connections inside headless Chromium (chromium_dc_throughput.js) for comparison.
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

// The 32 MB passes divide evenly into this size (32 MiB / 64 KiB = 512 sends), so the send loop
// ends exactly on its total. A total that is not a multiple would overshoot by part of a chunk.
constexpr size_t kChunk = 64 * 1024;

// The counter only grows and is atomic because the benchmark loop polls bytes() while messages are
// still being delivered.
class CountingObserver : public webrtc::DataChannelObserver {
 public:
  void OnStateChange() override {}
  void OnMessage(const webrtc::DataBuffer& buffer) override { bytes_ += buffer.size(); }
  size_t bytes() const { return bytes_.load(); }

 private:
  std::atomic<size_t> bytes_{0};
};

// A description without its UDP candidates: the only pairs left are TCP ones.
std::string WithoutUdpCandidates(const std::string& sdp) {
  std::string out;
  for (size_t at = 0; at < sdp.size();) {
    size_t end = sdp.find('\n', at);
    // The line keeps its newline, and a last line without one runs to the end of the text. Either
    // way end lies beyond at, so the loop moves on and kept lines are copied byte for byte.
    end = end == std::string::npos ? sdp.size() : end + 1;
    const std::string line = sdp.substr(at, end - at);
    if (!(line.rfind("a=candidate:", 0) == 0 && line.find(" udp ") != std::string::npos)) out += line;
    at = end;
  }
  return out;
}

// UDP uses the ready helper. TCP needs the steps spelled out, because each description has to be
// filtered between leaving one peer and reaching the other. Any step that fails ends the exchange
// with false.
bool NegotiateOver(webrtc::test::TestPeer* caller, webrtc::test::TestPeer* callee, bool tcp) {
  if (!tcp) return webrtc::test::Negotiate(caller, callee).ok();
  auto offer = caller->CreateOffer();
  if (!offer.first.ok() || !caller->SetLocal(webrtc::SdpType::kOffer, offer.second).ok()) return false;
  // The filtered text is the only way candidates reach the other side here, so gathering must
  // finish before LocalSdp() is read. A candidate found later would never be passed on.
  caller->WaitForGatheringComplete();
  if (!callee->SetRemote(webrtc::SdpType::kOffer, WithoutUdpCandidates(caller->LocalSdp())).ok()) return false;
  auto answer = callee->CreateAnswer();
  if (!answer.first.ok() || !callee->SetLocal(webrtc::SdpType::kAnswer, answer.second).ok()) return false;
  callee->WaitForGatheringComplete();
  return caller->SetRemote(webrtc::SdpType::kAnswer, WithoutUdpCandidates(callee->LocalSdp())).ok();
}

// range(0): MB per iteration; range(1): 1 for ICE-TCP, 0 for ICE-UDP.
void BM_OurPeerConnections(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0)) * 1024 * 1024;
  const bool tcp = state.range(1) == 1;
  auto factory = webrtc::test::CreateLoopbackFactory();
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  if (tcp) config.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled;
  webrtc::test::TestPeer caller(factory.get(), config), callee(factory.get(), config);
  // The channel has to exist before the offer is made, otherwise the offer would carry no data
  // section to negotiate.
  auto channel = caller.pc()->CreateDataChannel("bulk", nullptr);
  if (!NegotiateOver(&caller, &callee, tcp)) {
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
  // Polls for the open state for at most about 5 s (1000 x 5 ms), outside the timed loop, so
  // connection setup does not count as transfer time.
  for (int i = 0; i < 1000 && channel->state() != webrtc::DataChannelInterface::kOpen; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    // The counter is never reset, so the goal is relative to what has already arrived: with 32 MiB
    // passes the second one starts at 32 MiB and waits for 64 MiB.
    const size_t target = counter.bytes() + total;
    for (size_t sent = 0; sent < total;) {
      // Keeps at most a little over 8 MiB (128 chunks) queued in the channel. When the queue is
      // fuller or Send refuses, sent stays as it is and the same chunk is tried again after a
      // short sleep.
      if (channel->buffered_amount() > 8 * 1024 * 1024 ||
          !channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(chunk.data(), chunk.size()), true))) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      sent += kChunk;
    }
    while (counter.bytes() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The observer lives on this stack frame, so it must be detached before the function returns.
  remote->UnregisterObserver();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
// Wall-clock time is needed because the benchmark thread sleeps while data is in flight. Its CPU
// time would leave those waits out and overstate the throughput.
BENCHMARK(BM_OurPeerConnections)
    ->ArgNames({"MB", "tcp"})
    ->Args({32, 0})
    ->Args({32, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Runs the Chromium pair in a loopback-only namespace when one can be made; the time is Chromium's own
// measurement of the transfer.
void BM_ChromiumPeerConnections(benchmark::State& state) {
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/bench/chromium_dc_throughput.js";
  const bool netns = std::system("unshare -n true >/dev/null 2>&1") == 0;
  const std::string node = "node " + script + " " + std::to_string(state.range(0));
  // A fresh network namespace starts with its loopback interface down, so it is brought up before
  // node runs. Standard error is dropped, which leaves only the script's standard output to parse.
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
    // With exceptions turned off, malformed or empty output yields a discarded value, which is not
    // an object and so ends in the error below.
    auto result = nlohmann::json::parse(out, nullptr, false);
    if (!result.is_object()) {
      state.SkipWithError("no result from Chromium");
      return;
    }
    // Manual time replaces the measured loop time, so starting node and the browser does not lower
    // the reported rate.
    state.SetIterationTime(result.value("seconds", 1.0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 1024 * 1024);
}
BENCHMARK(BM_ChromiumPeerConnections)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
