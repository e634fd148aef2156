// A benchmark main that prints, after the usual table, each hot path's figure as a ratio of its anchor in the
// same run. The machine is shared and noisy: with --benchmark_repetitions=N the medians are compared.
#ifndef TEST_BENCH_ANCHOR_RATIO_H_
#define TEST_BENCH_ANCHOR_RATIO_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace anchor_ratio {

// Benchmark names as the table prints them (arguments and "/real_time" included). `counter` picks the figure:
// a rate (bytes_per_second, items_per_second, a user rate) where higher is better, or, with
// `lower_is_better`, a time such as a latency counter.
struct Pair {
  std::string ours;
  std::string anchor;
  std::string counter = "bytes_per_second";
  double goal = 0;  // Printed beside the ratio when set.
  bool lower_is_better = false;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      Figures& f = figures_[run.run_name.str()];
      for (const auto& [name, counter] : run.counters) {
        if (aggregate) f.median[name] = counter.value;
        else f.single[name].push_back(counter.value);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatio to the anchor (medians where repeated):\n");
    for (const Pair& p : pairs_) {
      double ours = 0, anchor = 0;
      if (!figures_.count(p.ours) && !figures_.count(p.anchor)) continue;  // Filtered out.
      if (!Value(p.ours, p.counter, &ours) || !Value(p.anchor, p.counter, &anchor) || ours <= 0 || anchor <= 0) {
        std::printf("  %s / %s: not measured\n", p.ours.c_str(), p.anchor.c_str());
        continue;
      }
      const double ratio = p.lower_is_better ? anchor / ours : ours / anchor;
      std::printf("  %-44s / %-36s %s %6.2fx", p.ours.c_str(), p.anchor.c_str(), p.counter.c_str(), ratio);
      if (p.goal > 0) std::printf("  (goal >= %.2fx: %s)", p.goal, ratio >= p.goal ? "met" : "NOT met");
      std::printf("\n");
    }
    std::fflush(stdout);
  }

 private:
  struct Figures {
    std::map<std::string, double> median;
    std::map<std::string, std::vector<double>> single;
  };

  bool Value(const std::string& run, const std::string& counter, double* out) const {
    auto it = figures_.find(run);
    if (it == figures_.end()) return false;
    if (auto m = it->second.median.find(counter); m != it->second.median.end()) {
      *out = m->second;
      return true;
    }
    auto s = it->second.single.find(counter);
    if (s == it->second.single.end() || s->second.empty()) return false;
    *out = s->second.back();
    return true;
  }

  std::vector<Pair> pairs_;
  std::map<std::string, Figures> figures_;
};

inline int RunWithRatios(int argc, char** argv, std::vector<Pair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace anchor_ratio

#endif  // TEST_BENCH_ANCHOR_RATIO_H_
