// The own data transport against usrsctp, both made by the factory and linked by the same in-memory packet
// transports (each end on its own network thread), at 0 % and 5 % loss each way. Bytes/s is payload that
// arrived; every iteration moves 4 MiB in 16 KiB messages on one ordered, reliable stream.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "fake_packet_transport.h"
#include "media/sctp/sctp_transport_factory.h"
#include "rtc_base/thread.h"
#include "sctp_test_util.h"
#include "anchor_ratio.h"

namespace {

// Streams data from one end to the other over an in-memory link and times it until the last byte
// has arrived. Each end owns a network thread, and its SCTP transport is created, driven and
// destroyed there through Invoke while the benchmark thread waits. The ends must be linked,
// started and ready to send before stream 1 is opened and data flows. The atomic byte count is
// what the benchmark thread reads directly to see progress.
struct BenchEnd : sigslot::has_slots<> {
  BenchEnd(const std::string& name, bool tmx, double loss) : thread(rtc::Thread::Create()) {
    thread->Start();
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      fake = std::make_unique<test::FakePacketTransport>(name, thread.get());
      sctp = cricket::SctpTransportFactory(thread.get()).CreateSctpTransport(fake.get(), tmx, false);
      sctp->SignalDataReceived.connect(this, &BenchEnd::OnData);
    });
    if (loss > 0) {
      // Seeded with the name's length, 7 for both ends, so each direction draws the same
      // repeatable sequence. The shared pointer lets copies of the callback advance one generator.
      auto rng = std::make_shared<std::mt19937>(name.size());
      fake->SetDrop([rng, loss](const rtc::CopyOnWriteBuffer&) {
        return std::uniform_real_distribution<double>(0, 1)(*rng) < loss;
      });
    }
  }
  ~BenchEnd() {
    // Cuts the link first, so the other end cannot deliver into a transport being destroyed.
    fake->Unlink();
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      // Goes before fake, whose raw pointer it was created with.
      sctp.reset();
      fake.reset();
    });
    thread->Stop();
  }
  void OnData(const cricket::ReceiveDataParams&, const rtc::CopyOnWriteBuffer& data) { bytes += data.size(); }

  std::unique_ptr<rtc::Thread> thread;
  std::unique_ptr<test::FakePacketTransport> fake;
  std::unique_ptr<cricket::SctpTransportInternal> sctp;
  std::atomic<uint64_t> bytes{0};
};

void BM_DataTransport(benchmark::State& state) {
  const bool tmx = state.range(0) == 1;
  // The argument is a percentage: 5 becomes a drop probability of 0.05.
  const double loss = state.range(1) / 100.0;
  BenchEnd a("bench_a", tmx, loss), b("bench_b", tmx, loss);
  test::FakePacketTransport::Link(a.fake.get(), b.fake.get());
  for (BenchEnd* e : {&a, &b}) {
    e->thread->Invoke<bool>(RTC_FROM_HERE, [&] { return e->sctp->Start(5000, 5000, 262144); });
  }
  auto ready = [](BenchEnd& e) { return e.thread->Invoke<bool>(RTC_FROM_HERE, [&] { return e.sctp->ReadyToSendData(); }); };
  if (!test::WaitUntil([&] { return ready(a) && ready(b); }, 10000)) {
    state.SkipWithError("the transports did not connect");
    return;
  }
  for (BenchEnd* e : {&a, &b}) e->thread->Invoke<bool>(RTC_FROM_HERE, [&] { return e->sctp->OpenStream(1); });
  const rtc::CopyOnWriteBuffer message(std::string(16384, 'x').data(), 16384);
  constexpr uint64_t kBytes = 4 << 20;
  for (auto _ : state) {
    // The count is never reset, so each iteration measures from where it stands.
    const uint64_t start = b.bytes.load();
    uint64_t sent = 0;
    // A send buffer that never drains (the association gone) ends the run instead of spinning on.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < kBytes && std::chrono::steady_clock::now() < give_up) {
      cricket::SendDataParams params;
      params.sid = 1;
      params.type = cricket::DMT_BINARY;
      const bool ok = a.thread->Invoke<bool>(RTC_FROM_HERE, [&] { return a.sctp->SendData(params, message); });
      if (ok) {
        // Only accepted messages count, 256 per iteration; a refused one is offered again after a
        // short sleep.
        sent += message.size();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (sent < kBytes) {
      state.SkipWithError("the messages could not be sent");
      break;
    }
    if (!test::WaitUntil([&] { return b.bytes.load() - start >= kBytes; }, 60000)) {
      state.SkipWithError("the messages did not arrive");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  // Both links are cut before either destructor runs, so no packets pass during teardown.
  a.fake->Unlink();
  b.fake->Unlink();
}
BENCHMARK(BM_DataTransport)
    ->ArgNames({"tmx", "loss%"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 5})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
