// The log store: lines per second through AddLog (the caller's side; the write queue does the file work),
// and bytes per second through the file core's compressed, encrypted chunks, next to the gzip and
// openssl enc command-line tools on the same text in the same run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "src/main/cpp/logstore/clogan_core.h"
#include "src/main/cpp/logstore/lumo_common_log.h"

#include "anchor_ratio.h"

namespace {

// Times the log store at two levels on the same generated text. BM_AddLog measures the hand-over
// of single lines, while the file core benchmark writes the whole corpus and flushes it within the
// timing. The third benchmark pipes that corpus through gzip and openssl enc, and main pairs it
// with the file core run by bytes per second. The key doubles as the IV on both sides of that
// pair.
constexpr const char* kKey = "5b91Qx7mPe30kZr#";

// openssl takes -K and -iv in hex, high digit first: 'A' (0x41) becomes "41", and 16 characters
// give the 32 digits of a 128-bit key. The unsigned cast keeps the table index from going
// negative.
std::string KeyHex() {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char* p = kKey; *p; ++p) {
    out.push_back(kDigits[static_cast<unsigned char>(*p) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(*p) & 15]);
  }
  return out;
}

std::string TempDirectory() {
  char path[] = "/tmp/logstore_bench_XXXXXX";
  return mkdtemp(path) ? path : "";
}

// Log lines shaped like an application's: a tag, a few numbers, some prose.
std::vector<std::string> Corpus(size_t bytes) {
  std::vector<std::string> lines;
  size_t total = 0;
  // A fixed seed gives the same text on every run. It must not be zero, since the xorshift steps
  // below would then stay at zero.
  uint32_t x = 2463534242u;
  for (int i = 0; total < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::string line = "[RoomClient] onStats uid=" + std::to_string(x % 100000) + " seq=" + std::to_string(i) +
                       " rtt=" + std::to_string(x % 400) + "ms loss=" + std::to_string(x % 7) +
                       "% bitrate=" + std::to_string(x % 3000) + "kbps state=connected note=steady";
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

const std::vector<std::string>& SharedCorpus() {
  static const std::vector<std::string>* corpus = new std::vector<std::string>(Corpus(8u << 20));
  return *corpus;
}

// Adds one newline per line, as the plain file for gzip has, so both throughput figures rest on
// the same byte count.
size_t CorpusBytes() {
  size_t n = 0;
  for (const std::string& l : SharedCorpus()) n += l.size() + 1;
  return n;
}

void BM_AddLog(benchmark::State& state) {
  static const std::string dir = TempDirectory();
  lumolog::LoganInitConfig config;
  config.logDir = dir;
  if (lumolog::LUMOCommonLog::Init(config) != 0) {
    state.SkipWithError("init failed");
    return;
  }
  const std::vector<std::string>& corpus = SharedCorpus();
  size_t i = 0;
  for (auto _ : state) {
    lumolog::LUMOCommonLog::AddLog(corpus[i], 1);
    // Lines take about 104 bytes, so the 8 MiB corpus has some 80,000 and 200,000 iterations go
    // round it about two and a half times.
    if (++i == corpus.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  lumolog::LUMOCommonLog::FlushSync();  // not timed
}
// A fixed count keeps the queue inside its bound, so every line is accepted and later written.
BENCHMARK(BM_AddLog)->Iterations(200000)->UseRealTime();

void BM_FileCoreEncryptedWrite(benchmark::State& state) {
  const std::string dir = TempDirectory();
  if (clogan_init(dir, dir, int64_t{1} << 40, kKey, kKey) != CLOGAN_INIT_SUCCESS_MMAP ||
      clogan_open("bench") != CLOGAN_OPEN_SUCCESS) {
    state.SkipWithError("file core init failed");
    return;
  }
  const std::vector<std::string>& corpus = SharedCorpus();
  for (auto _ : state) {
    for (const std::string& line : corpus) clogan_write(1, line, 1702641600000, "ohos", 4242, 0);
    clogan_flush();
    // Emptying and reopening the file is untimed, and keeps it from growing by a corpus with each
    // iteration.
    state.PauseTiming();
    if (truncate((dir + "/bench").c_str(), 0) != 0) state.SkipWithError("truncate failed");
    clogan_open("bench");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
  clogan_reset_for_testing();
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_FileCoreEncryptedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipThenOpensslEnc(benchmark::State& state) {
  const std::string dir = TempDirectory();
  {
    // The enclosing block closes the stream, so the text is fully written before gzip reads it.
    std::ofstream out(dir + "/plain", std::ios::binary);
    for (const std::string& line : SharedCorpus()) out << line << '\n';
  }
  const std::string command = "gzip -c " + dir + "/plain | openssl enc -aes-128-cbc -K " + KeyHex() + " -iv " +
                              KeyHex() + " -out " + dir + "/sealed";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gzip | openssl enc failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_GzipThenOpensslEnc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered ones, including the /real_time suffix that UseRealTime
  // adds.
  return anchor_ratio::RunWithRatios(
      argc, argv, {{"BM_FileCoreEncryptedWrite/real_time", "BM_GzipThenOpensslEnc/real_time", "bytes_per_second", 1.0}});
}
