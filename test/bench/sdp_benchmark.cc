// SDP over the recorded corpus: the regex parser, the fast parser and the writer, with GStreamer's SDP parser
// as the reference in the same run. Each iteration handles every description of the corpus once.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gst/sdp/sdp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"

#include "anchor_ratio.h"

namespace {

// The files are read once, on the first call, and every later call returns the same vector.
// Directory order is not defined, so the names are sorted to handle the texts in the same order on
// each run. A directory that cannot be opened gives an empty corpus.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::string> names, texts;
    if (DIR* dir = opendir(SDP_FIXTURE_DIR)) {
      while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // The length test leaves out a file named just ".sdp"; "a.sdp" with five characters
        // passes.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sdp") == 0) names.push_back(n);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::ifstream in(std::string(SDP_FIXTURE_DIR) + "/" + n, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      texts.push_back(s.str());
    }
    return texts;
  }();
  return corpus;
}

int64_t CorpusBytes() {
  int64_t n = 0;
  for (const std::string& t : Corpus()) n += static_cast<int64_t>(t.size());
  return n;
}

// The parser choice is a setting outside this function that later calls to parse also see. It is
// therefore set before the loop and put back to the regex parser afterwards.
void ParseWith(benchmark::State& state, bool regex) {
  sdpcodec::parseUseRegex(regex);
  // The corpus holds lines each parser drops with a report; keep the reports out of the timing output.
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  FILE* saved = stdout;
  FILE* sink = std::fopen("/dev/null", "w");
  // Swaps the C library's stdout pointer so that reports printed through it vanish. If /dev/null
  // cannot be opened, the output simply stays where it was.
  if (sink) stdout = sink;
  for (auto _ : state) {
    for (const std::string& text : Corpus()) benchmark::DoNotOptimize(sdpcodec::parse(text));
  }
  // The old stream must be back before the sink is closed, or later output, the benchmark's
  // results among it, would go to a closed file.
  stdout = saved;
  if (sink) std::fclose(sink);
  sdpcodec::parseUseRegex(true);
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Corpus().size()));
}

void BM_SdpParseRegex(benchmark::State& state) { ParseWith(state, true); }
void BM_SdpParseFast(benchmark::State& state) { ParseWith(state, false); }

void BM_SdpWrite(benchmark::State& state) {
  sdpcodec::parseUseRegex(true);
  std::vector<nlohmann::json> sessions;
  // Parsing happens before the timed loop, so only the writer is measured. The parser is chosen
  // explicitly, which keeps the input independent of the benchmarks that ran before.
  for (const std::string& text : Corpus()) sessions.push_back(sdpcodec::parse(text));
  int64_t bytes = 0;
  for (auto _ : state) {
    for (nlohmann::json& s : sessions) {
      const std::string out = sdpcodec::write(s);
      // Counts the bytes produced, because the written text need not be as long as the recorded
      // one.
      bytes += static_cast<int64_t>(out.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sessions.size()));
}

void BM_GstSdpParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : Corpus()) {
      // Each text gets a fresh message that is freed within the loop, so allocation and release
      // are part of the reference's cost, just as building and dropping the result is for our
      // parser.
      GstSDPMessage* msg = nullptr;
      gst_sdp_message_new(&msg);
      const GstSDPResult r =
          gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), text.size(), msg);
      benchmark::DoNotOptimize(r);
      benchmark::DoNotOptimize(gst_sdp_message_medias_len(msg));
      gst_sdp_message_free(msg);
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Corpus().size()));
}

BENCHMARK(BM_SdpParseRegex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdpParseFast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdpWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GstSdpParse)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The parsers are compared on corpus bytes, the same amount per iteration for each. The writer's
  // rate rests on its own output bytes, so its ratio to the fast parser is per byte handled, not
  // per description.
  return anchor_ratio::RunWithRatios(argc, argv,
                                     {{"BM_SdpParseFast", "BM_GstSdpParse", "bytes_per_second", 0.4},
                                      {"BM_SdpParseRegex", "BM_GstSdpParse", "bytes_per_second", 0.15},
                                      {"BM_SdpWrite", "BM_SdpParseFast", "bytes_per_second", 1.0}});
}
