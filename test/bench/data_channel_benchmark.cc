// Data channel throughput between two of our SCTP transports in one process: each end has its own network
// and signaling thread and the ends are linked by in-memory packet transports. Bytes/s is payload delivered
// to the receiving observer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "data_channel_pair.h"
#include "rtc_base/logging.h"
#include "anchor_ratio.h"

namespace {

// The benchmark thread polls these counters while the receiving end updates them, hence the
// atomics. Relaxed order is enough because no other data is read on the strength of a count.
class CountingObserver : public webrtc::DataChannelObserver {
 public:
  void OnStateChange() override {}
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    bytes.fetch_add(buffer.size(), std::memory_order_relaxed);
    messages.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> messages{0};
};

struct Link : public sigslot::has_slots<> {
  Link(bool ordered) : a("bench_a"), b("bench_b") {
    a.SetRole(rtc::SSL_CLIENT);
    b.SetRole(rtc::SSL_SERVER);
    test::LinkPair(&a.net, &b.net);
    a.Start();
    b.Start();
    webrtc::DataChannelInit init;
    init.ordered = ordered;
    // With a negotiated channel neither end announces it to the other, so both must create it with
    // the same id and settings.
    init.negotiated = true;
    init.id = 0;
    sender = a.Create("bench", init);
    receiver = b.Create("bench", init);
    receiver->RegisterObserver(&observer);
    // The result of the wait is not kept here; the benchmark checks the sender's state before it
    // sends.
    test::WaitUntil([&] {
      return sender->state() == webrtc::DataChannelInterface::kOpen &&
             receiver->state() == webrtc::DataChannelInterface::kOpen;
    });
  }
  // The observer is detached and both channel references are dropped while the ends still exist,
  // and the link is cut before either end is destroyed.
  ~Link() {
    receiver->UnregisterObserver();
    sender = nullptr;
    receiver = nullptr;
    test::UnlinkPair(&a.net, &b.net);
    a.Destroy();
    b.Destroy();
  }
  test::DataChannelEnd a;
  test::DataChannelEnd b;
  rtc::scoped_refptr<webrtc::DataChannelInterface> sender;
  rtc::scoped_refptr<webrtc::DataChannelInterface> receiver;
  CountingObserver observer;
};

void BM_DataChannelThroughput(benchmark::State& state) {
  rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
  const size_t size = static_cast<size_t>(state.range(0));
  Link link(state.range(1) != 0);
  if (link.sender->state() != webrtc::DataChannelInterface::kOpen) {
    state.SkipWithError("channel did not open");
    return;
  }
  webrtc::DataBuffer message(rtc::CopyOnWriteBuffer(std::string(size, 'x')), true);
  constexpr uint64_t kBurstBytes = 8 * 1024 * 1024;
  // A burst is about 8 MiB whatever the message size: 8192 messages of 1 KiB, or 32 of 256 KiB.
  // The size must not be zero, and the lower bound of 1 covers messages larger than a burst.
  const uint64_t per_burst = std::max<uint64_t>(1, kBurstBytes / size);
  for (auto _ : state) {
    // Each iteration waits for its whole burst, so the count is level here: at 1 KiB the second
    // target is 8192 + 8192 = 16384.
    const uint64_t target = link.observer.messages.load() + per_burst;
    for (uint64_t i = 0; i < per_burst; ++i) {
      while (!link.sender->Send(message))
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // Send buffer full: let it drain.
    }
    // Counting works for the unordered channel too: no retransmit limit or lifetime is set, so it
    // is still reliable.
    while (link.observer.messages.load() < target)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_burst * size));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * per_burst * size) / 1e6,
                                              benchmark::Counter::kIsRate);
}

// Wall time is needed because the transfer runs on other threads while this one often sleeps; its
// CPU time would inflate the rate.
BENCHMARK(BM_DataChannelThroughput)
    ->ArgNames({"size", "ordered"})
    ->Args({1024, 1})
    ->Args({16 * 1024, 1})
    ->Args({64 * 1024, 1})
    ->Args({64 * 1024, 0})
    ->Args({256 * 1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
