// The engine's base services on their hot paths: per-packet traffic counting (every packet sent or
// received goes through it) and the dump cipher, next to OpenSSL's EVP AES-128-CBC in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "rtc_base/aes128.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"

#include "anchor_ratio.h"

namespace {

// Engine time that moves 100 us per reading: the counters see 10,000 packets per second, a busy call.
class SteppingClock : public rtc::ClockInterface {
 public:
  int64_t TimeNanos() const override { return now_ns_ += 100000; }

 private:
  mutable int64_t now_ns_ = 0;
};

void BM_TrafficStatisticsAddRecvPacketAt10kPps(benchmark::State& state) {
  SteppingClock clock;
  rtc::ClockInterface* previous = rtc::SetClockForTesting(&clock);
  {
    rtc::TrafficStatistics stats;
    int type = 0;
    for (auto _ : state) {
      stats.addRecvPacket(type, 1200);
      type = (type + 1) & 7;
    }
  }
  rtc::SetClockForTesting(previous);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrafficStatisticsAddRecvPacketAt10kPps);

// A flood on the real clock: the window holds everything counted in the last second.
void BM_TrafficStatisticsAddRecvPacketFlood(benchmark::State& state) {
  rtc::TrafficStatistics stats;
  int type = 0;
  for (auto _ : state) {
    stats.addRecvPacket(type, 1200);
    type = (type + 1) & 7;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrafficStatisticsAddRecvPacketFlood);

// The window at a steady 1000 packets per second: one update and one eviction per packet.
void BM_TrafficRateCounterSteadyWindow(benchmark::State& state) {
  rtc::TrafficRateCounter counter(1000);
  int64_t now = 0;
  for (int i = 0; i < 1000; ++i) counter.update(1200, now++);
  for (auto _ : state) {
    counter.update(1200, now++);
    benchmark::DoNotOptimize(counter.windowBytes());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrafficRateCounterSteadyWindow);

void BM_TrafficStatisticsRatesAndText(benchmark::State& state) {
  rtc::TrafficStatistics stats;
  for (int i = 0; i < 1000; ++i) stats.addRecvPacket(i % 14, 1200);
  for (auto _ : state) benchmark::DoNotOptimize(rtc::TrafficStatistics::formatRates(stats.getRecvRates()));
}
BENCHMARK(BM_TrafficStatisticsRatesAndText);

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

void BM_DumpCipherCbcEncrypt(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5a);
  rtc::Aes128Context ctx;
  ctx.Init(kKey, kIv);
  for (auto _ : state) {
    ctx.CbcEncrypt(buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_DumpCipherCbcEncrypt)->Arg(4096)->Arg(65536);

void BM_OpensslEvpAes128CbcEncrypt(benchmark::State& state) {
  std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x5a), out(in.size() + 16);
  EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(evp, 0);
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptUpdate(evp, out.data(), &len, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(evp);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_OpensslEvpAes128CbcEncrypt)->Arg(4096)->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
  return anchor_ratio::RunWithRatios(argc, argv,
                                     {{"BM_DumpCipherCbcEncrypt/4096", "BM_OpensslEvpAes128CbcEncrypt/4096", "bytes_per_second", 0.9},
                                      {"BM_DumpCipherCbcEncrypt/65536", "BM_OpensslEvpAes128CbcEncrypt/65536", "bytes_per_second", 0.9}});
}
