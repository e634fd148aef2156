// Post-to-dispatch latency and throughput of rtc::Thread, side by side with boost::asio::io_context::post on a
// worker thread doing the same work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

#include "anchor_ratio.h"

namespace {

// Spins (yielding) until `flag` is set, so the poster's own wake-up costs do not enter the figures.
void AwaitFlag(std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire))
    std::this_thread::yield();
}

class AsioWorker {
 public:
  AsioWorker() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~AsioWorker() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

std::unique_ptr<rtc::Thread> StartedThread() {
  auto thread = rtc::Thread::Create();
  thread->SetName("bench_worker");
  thread->Start();
  return thread;
}

// One task at a time: the time from posting to the task starting on the worker (the worker is idle, so this
// includes waking it).
template <class PostFn>
void MeasureLatency(benchmark::State& state, PostFn post) {
  int64_t total_ns = 0;
  int64_t count = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<int64_t> started_ns{0};
    const int64_t posted_ns = rtc::SystemTimeNanos();
    post([&] {
      started_ns.store(rtc::SystemTimeNanos(), std::memory_order_relaxed);
      done.store(true, std::memory_order_release);
    });
    AwaitFlag(done);
    total_ns += started_ns.load(std::memory_order_relaxed) - posted_ns;
    ++count;
  }
  state.counters["post_to_dispatch_ns"] = benchmark::Counter(static_cast<double>(total_ns) / count);
}

void BM_RtcThread_Latency(benchmark::State& state) {
  auto thread = StartedThread();
  MeasureLatency(state, [&](auto task) { thread->PostTask(RTC_FROM_HERE, std::move(task)); });
}

void BM_Asio_Latency(benchmark::State& state) {
  AsioWorker worker;
  MeasureLatency(state, [&](auto task) { boost::asio::post(worker.io(), std::move(task)); });
}

// A burst of `range(0)` tasks; the iteration ends when the last has run on the worker.
template <class PostFn>
void MeasureThroughput(benchmark::State& state, PostFn post) {
  const int64_t burst = state.range(0);
  for (auto _ : state) {
    std::atomic<bool> done{false};
    int64_t counter = 0;  // Touched only on the worker.
    for (int64_t i = 0; i < burst; ++i) {
      post([&counter, &done, burst] {
        if (++counter == burst)
          done.store(true, std::memory_order_release);
      });
    }
    AwaitFlag(done);
  }
  state.SetItemsProcessed(state.iterations() * burst);
}

void BM_RtcThread_Throughput(benchmark::State& state) {
  auto thread = StartedThread();
  MeasureThroughput(state, [&](auto task) { thread->PostTask(RTC_FROM_HERE, std::move(task)); });
}

void BM_Asio_Throughput(benchmark::State& state) {
  AsioWorker worker;
  MeasureThroughput(state, [&](auto task) { boost::asio::post(worker.io(), std::move(task)); });
}

// The classic message form: no allocation per message.
class CountingHandler : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    if (++counter == target)
      done->store(true, std::memory_order_release);
    (void)msg;
  }
  int64_t counter = 0;
  int64_t target = 0;
  std::atomic<bool>* done = nullptr;
};

void BM_RtcThread_PostMessageThroughput(benchmark::State& state) {
  auto thread = StartedThread();
  const int64_t burst = state.range(0);
  CountingHandler handler;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      handler.counter = 0;
      handler.target = burst;
      handler.done = &done;
    });
    for (int64_t i = 0; i < burst; ++i)
      thread->Post(RTC_FROM_HERE, &handler, 1);
    AwaitFlag(done);
  }
  state.SetItemsProcessed(state.iterations() * burst);
  thread->Stop();
}

}  // namespace

BENCHMARK(BM_RtcThread_Latency)->UseRealTime();
BENCHMARK(BM_Asio_Latency)->UseRealTime();
BENCHMARK(BM_RtcThread_Throughput)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Asio_Throughput)->Arg(10000)->UseRealTime();
BENCHMARK(BM_RtcThread_PostMessageThroughput)->Arg(10000)->UseRealTime();

int main(int argc, char** argv) {
  return anchor_ratio::RunWithRatios(
      argc, argv,
      {{"BM_RtcThread_Throughput/10000/real_time", "BM_Asio_Throughput/10000/real_time", "items_per_second", 1.0},
       {"BM_RtcThread_PostMessageThroughput/10000/real_time", "BM_Asio_Throughput/10000/real_time",
        "items_per_second"},
       {"BM_RtcThread_Latency/real_time", "BM_Asio_Latency/real_time", "post_to_dispatch_ns", 0, true}});
}
