// A benchmark main that prints, after the usual table, each hot path's figure as a ratio of its anchor in the
// same run. The machine is shared and noisy: with --benchmark_repetitions=N the medians are compared. A
// benchmark that reports an error (it produced nothing to measure, or could not be set up) fails the run:
// the process exits non-zero, naming it, instead of passing with a figure missing. Errors that start with
// kNotApplicable (a path this processor lacks) are left out of that.
#ifndef TEST_BENCH_ANCHOR_RATIO_H_
#define TEST_BENCH_ANCHOR_RATIO_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace anchor_ratio {

constexpr char kNotApplicable[] = "not applicable here: ";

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

  // The benchmarks that reported an error, with it.
  const std::vector<std::string>& failed() const { return failed_; }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        if (run.error_message.rfind(kNotApplicable, 0) != 0)
          failed_.push_back(run.benchmark_name() + ": " + run.error_message);
        continue;
      }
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
    for (const std::string& f : failed_) std::printf("FAILED (nothing measured): %s\n", f.c_str());
    if (pairs_.empty()) {
      std::fflush(stdout);
      return;
    }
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
  std::vector<std::string> failed_;
};

inline int RunWithRatios(int argc, char** argv, std::vector<Pair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed().empty() ? 0 : 1;
}

}  // namespace anchor_ratio

// BENCHMARK_MAIN, failing the run when a benchmark reported an error.
#define BRISVEL_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return anchor_ratio::RunWithRatios(argc, argv, {}); }

#endif  // TEST_BENCH_ANCHOR_RATIO_H_
