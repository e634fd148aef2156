// The Cauchy coder's encode and decode throughput (MB/s of source data) beside ISA-L's Reed-Solomon
// (ec_encode_data; its decode inverts the survivors' matrix, then runs ec_encode_data), at the same K, M and
// block size: 1200-byte blocks (video packets) and 64 KiB blocks. Ours runs on each vector path the processor
// has (second argument: 1 SSSE3, 2 AVX2, 3 GFNI on 256 bits, 4 GFNI on AVX-512); the coder itself uses the
// highest-numbered one the processor has.
#include <isa-l.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/reed_solomon/cauchy_coder.h"
#include "anchor_ratio.h"

namespace {

constexpr int kK = 10;
constexpr int kM = 4;

struct Data {
  explicit Data(int bytes) : bytes(bytes), buffer(static_cast<size_t>(kK + kM) * bytes) {
    std::mt19937 rng(1);
    for (auto& b : buffer) b = static_cast<uint8_t>(rng());
  }
  uint8_t* block(int i) { return buffer.data() + static_cast<size_t>(i) * bytes; }
  int bytes;
  std::vector<uint8_t> buffer;
};

void SetRate(benchmark::State& state, int bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kK * bytes);
  state.counters["K"] = kK;
  state.counters["M"] = kM;
}

// False (the run skipped) when the processor lacks the path of the second argument.
bool UsePath(benchmark::State& state) {
  RSFEC::CauchyCoderInit(2);
  const auto path = static_cast<RSFEC::CauchyPath>(state.range(1));
  if (RSFEC::CauchyUsePathForTesting(path)) return true;
  state.SkipWithError((std::string(anchor_ratio::kNotApplicable) + "this processor lacks the path").c_str());
  return false;
}

void BM_CauchyEncode(benchmark::State& state) {
  const int bytes = static_cast<int>(state.range(0));
  if (!UsePath(state)) return;
  Data data(bytes);
  std::vector<RSFEC::CauchyBlock> sources(kK);
  for (int j = 0; j < kK; ++j) sources[j] = {data.block(j), static_cast<uint8_t>(j)};
  for (auto _ : state) {
    RSFEC::CauchyEncode({kK, kM, bytes}, sources.data(), data.block(kK));
    benchmark::ClobberMemory();
  }
  SetRate(state, bytes);
}

// The first M sources lost; the M recovery blocks restore them.
void BM_CauchyDecode(benchmark::State& state) {
  const int bytes = static_cast<int>(state.range(0));
  if (!UsePath(state)) return;
  Data data(bytes);
  std::vector<RSFEC::CauchyBlock> sources(kK);
  for (int j = 0; j < kK; ++j) sources[j] = {data.block(j), static_cast<uint8_t>(j)};
  RSFEC::CauchyEncode({kK, kM, bytes}, sources.data(), data.block(kK));
  std::vector<uint8_t> work(static_cast<size_t>(kM) * bytes);
  std::vector<RSFEC::CauchyBlock> entries(kK);
  for (auto _ : state) {
    memcpy(work.data(), data.block(kK), work.size());
    for (int r = 0; r < kM; ++r) entries[r] = {work.data() + static_cast<size_t>(r) * bytes, static_cast<uint8_t>(kK + r)};
    for (int j = kM; j < kK; ++j) entries[j] = {data.block(j), static_cast<uint8_t>(j)};
    RSFEC::CauchyDecode({kK, kM, bytes}, entries.data());
    benchmark::ClobberMemory();
  }
  SetRate(state, bytes);
}

void BM_IsalEncode(benchmark::State& state) {
  const int bytes = static_cast<int>(state.range(0));
  Data data(bytes);
  std::vector<unsigned char> matrix((kK + kM) * kK), tables(kK * kM * 32);
  gf_gen_cauchy1_matrix(matrix.data(), kK + kM, kK);
  ec_init_tables(kK, kM, &matrix[kK * kK], tables.data());
  std::vector<unsigned char*> sources(kK), parity(kM);
  for (int j = 0; j < kK; ++j) sources[j] = data.block(j);
  for (int r = 0; r < kM; ++r) parity[r] = data.block(kK + r);
  for (auto _ : state) {
    ec_encode_data(bytes, kK, kM, tables.data(), sources.data(), parity.data());
    benchmark::ClobberMemory();
  }
  SetRate(state, bytes);
}

// Decoding the same loss: invert the survivors' rows, build tables from it, then one ec_encode_data.
void BM_IsalDecode(benchmark::State& state) {
  const int bytes = static_cast<int>(state.range(0));
  Data data(bytes);
  std::vector<unsigned char> matrix((kK + kM) * kK), tables(kK * kM * 32);
  gf_gen_cauchy1_matrix(matrix.data(), kK + kM, kK);
  ec_init_tables(kK, kM, &matrix[kK * kK], tables.data());
  std::vector<unsigned char*> sources(kK), parity(kM);
  for (int j = 0; j < kK; ++j) sources[j] = data.block(j);
  for (int r = 0; r < kM; ++r) parity[r] = data.block(kK + r);
  ec_encode_data(bytes, kK, kM, tables.data(), sources.data(), parity.data());
  // Survivors: parity rows 0..M-1 in place of sources 0..M-1, then sources M..K-1.
  std::vector<unsigned char> survivors(kK * kK), inverse(kK * kK), decode_matrix(kM * kK), decode_tables(kK * kM * 32);
  std::vector<unsigned char*> inputs(kK);
  for (int i = 0; i < kK; ++i) {
    const int row = i < kM ? kK + i : i;
    memcpy(&survivors[i * kK], &matrix[row * kK], kK);
    inputs[i] = data.block(row);
  }
  std::vector<uint8_t> out(static_cast<size_t>(kM) * bytes);
  std::vector<unsigned char*> outputs(kM);
  for (int r = 0; r < kM; ++r) outputs[r] = out.data() + static_cast<size_t>(r) * bytes;
  for (auto _ : state) {
    std::vector<unsigned char> work = survivors;
    gf_invert_matrix(work.data(), inverse.data(), kK);
    for (int r = 0; r < kM; ++r) memcpy(&decode_matrix[r * kK], &inverse[r * kK], kK);
    ec_init_tables(kK, kM, decode_matrix.data(), decode_tables.data());
    ec_encode_data(bytes, kK, kM, decode_tables.data(), inputs.data(), outputs.data());
    benchmark::ClobberMemory();
  }
  if (memcmp(out.data(), data.block(0), out.size()) != 0) state.SkipWithError("ISA-L decode mismatch");
  SetRate(state, bytes);
}

// Ours first: ISA-L's wide-vector code leaves the upper vector state dirty, which slows the 128-bit legacy
// instructions of whatever runs after it in the same process.
BENCHMARK(BM_CauchyEncode)->ArgsProduct({{1200, 65536}, {1, 2, 3, 4}});
BENCHMARK(BM_CauchyDecode)->ArgsProduct({{1200, 65536}, {1, 2, 3, 4}});
BENCHMARK(BM_IsalEncode)->Arg(1200)->Arg(65536);
BENCHMARK(BM_IsalDecode)->Arg(1200)->Arg(65536);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
