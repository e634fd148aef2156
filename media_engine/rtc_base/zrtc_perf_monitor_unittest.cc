/*
 * Drives the monitor through a replaced configuration getter and checks what comes out: the level,
 * the calls to processors, the reported events and the log lines. The fixture is itself the log
 * sink, and its event callback collects the reports. The monitor reads its configuration while
 * being constructed, so each test calls Configure() before creating one. Most expected levels come
 * from a CPU usage of 0.75, which scores 0.5, or 1.0, which scores 1.
 */
#include "rtc_base/zrtc_perf_monitor.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace rtc {
namespace {

// With these ranges a CPU usage of 0.75 scores (0.75 - 0.6) / 0.3 = 0.5. Eight thresholds make 9
// the highest level.
const std::map<std::string, std::string> kRegistryDefaults = {
    {"perf_mon_enable", "true"},
    {"perf_process_vqc", "true"},
    {"perf_process_sdk", "true"},
    {"perf_mon_report_debug", "false"},
    {"perf_mon_cpu", "0.6,0.9,0.4"},
    {"perf_mon_enc_time", "4,8,0.2"},
    {"perf_mon_freq", "0.2,0.4,0.2"},
    {"perf_mon_thread_dispatch", "20,100,0.2"},
    {"perf_mon_level", "0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8"},
};

// Records every level it is told, in order, so a test sees the number of calls as well as their
// values.
class Processor : public ZRtcPerfProcessor {
 public:
  explicit Processor(int type) : type_(type) {}
  int getProcessorType() override { return type_; }
  void onPerfLevelChanged(Level level) override { levels.push_back(static_cast<int>(level)); }
  std::vector<int> levels;

 private:
  int type_;
};

class PerfMonitorTest : public ::testing::Test, public LogSink {
 protected:
  void SetUp() override {
    LogMessage::AddLogToStream(this, LS_INFO);
    // Checks the fixed parts of each report here and keeps the arguments for TakeEvents().
    setGlobalEventReportCallback([this](const std::string& type, int32_t code, std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ("rtcEvent", type);
      EXPECT_EQ(0, code);
      events_.push_back(args);
    });
  }
  void TearDown() override {
    LogMessage::RemoveLogToStream(this);
    // The getter and the event callback both capture this fixture, so they are replaced before it
    // is destroyed.
    setGlobalConfigValueGetter(nullptr);
    setGlobalEventReportCallback(nullptr);
  }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  // The registry defaults with `changes` on top ("" removes a key).
  void Configure(const std::map<std::string, std::string>& changes = {}) {
    config_ = kRegistryDefaults;
    for (const auto& c : changes) config_[c.first] = c.second;
    // Reads config_ at call time, so the map has to outlive every monitor constructed under it.
    setGlobalConfigValueGetter([this](const std::string& key) {
      auto it = config_.find(key);
      return it == config_.end() ? std::string() : it->second;
    });
  }
  int Lines(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // The comparison adds 0 or 1, so a line counts once however often it contains the text.
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }
  std::vector<std::vector<std::string>> TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving out leaves events_ empty, so each call returns just the reports since the one before.
    return std::move(events_);
  }

  std::map<std::string, std::string> config_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::vector<std::string>> events_;
};

TEST_F(PerfMonitorTest, DisabledMonitorDoesNothingButReset) {
  Configure({{"perf_mon_enable", "false"}});
  ZRtcPerfMonitor monitor;
  Processor p(ZRtcPerfProcessor::kVQC);
  monitor.addProcessor(&p);
  monitor.updateSysCpu(1.0f);
  monitor.execute();
  EXPECT_TRUE(p.levels.empty());
  // Both calls return before they log, so a missing line shows that the call was dropped at the
  // start.
  EXPECT_EQ(0, Lines("addProcessor"));
  EXPECT_EQ(0, Lines("updateSysCpu"));
  EXPECT_TRUE(TakeEvents().empty());
  monitor.reset();
  EXPECT_EQ(1, Lines("[ZPM] reset"));
}

TEST_F(PerfMonitorTest, LevelFromTheWeightedScore) {
  // Values are CPU, encode time, frequency drop and dispatch delay, with -999 for unmeasured.
  // Weights are rescaled over the measured inputs, so one input alone decides the whole score.
  struct Case {
    float cpu, eems, fdr, tdt;
    int level;
  } cases[] = {
      {-999, -999, -999, -999, 1},  // Nothing measured.
      {0.75f, -999, -999, -999, 5},  // Score 0.5: above 0.1..0.4, not above 0.5.
      {-999, -999, -999, 44, 3},     // Score exactly 0.3 stays below the 0.3 threshold.
      {-999, -999, -999, 44.9f, 3},  // The dispatch delay is cut to whole ms.
      {0.5f, -999, -999, -999, 1},   // Below low.
      {1.0f, -999, -999, -999, 9},   // Above high.
      {0.9f, 8, -999, -999, 9},
      {0.6f, 8, -999, -999, 4},      // 0 * 2/3 + 1 * 1/3.
  };
  Configure();
  for (const Case& c : cases) {
    // A new monitor for each case keeps the level of one from leaking into the next.
    ZRtcPerfMonitor monitor;
    monitor.setEnableMocData(true);
    // Stores all four values and evaluates at once, so level() is ready on return.
    monitor.updateMocData(c.cpu, c.eems, c.fdr, c.tdt);
    EXPECT_EQ(c.level, monitor.level()) << c.cpu << " " << c.eems << " " << c.fdr << " " << c.tdt;
  }
}

TEST_F(PerfMonitorTest, ExecuteNotifiesReportsAndForgetsTheInputs) {
  Configure();
  ZRtcPerfMonitor monitor;
  // Type 5 matches no known processor type, so it can be registered but is never called.
  Processor vqc(ZRtcPerfProcessor::kVQC), mas(ZRtcPerfProcessor::kMAS), other(5);
  monitor.addProcessor(&vqc);
  monitor.addProcessor(&mas);
  monitor.addProcessor(&other);
  // The second registration is refused, so vqc is not told the level again.
  monitor.addProcessor(&vqc);
  EXPECT_EQ(1, Lines("addProcessor has find processor:"));
  EXPECT_EQ(std::vector<int>{1}, vqc.levels);  // Told the level at once.
  // CPU alone scores 0.5, above the four thresholds 0.1 to 0.4, hence level 5.
  monitor.updateSysCpu(0.75f);
  monitor.execute();
  EXPECT_EQ((std::vector<int>{1, 5}), vqc.levels);
  EXPECT_EQ((std::vector<int>{1, 5}), mas.levels);
  EXPECT_TRUE(other.levels.empty());
  // Unmeasured inputs appear in the report as the marker itself. The delay has no decimals because
  // it is cut to whole milliseconds first.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"320018", "5", "0.750000|-999.000000|-999.000000|-999", "1004"}}),
            TakeEvents());
  EXPECT_EQ(1, Lines("[ZPM] execute sysCpu:0.75 maxEEMs:-999 cpuFDR:-999 curTDTMs:-999 level:1 > 5"));
  // The next period measured nothing: back to 1, reported as a change.
  monitor.execute();
  EXPECT_EQ(1, monitor.level());
  EXPECT_EQ(1u, TakeEvents().size());
  monitor.execute();  // Unchanged: no report.
  EXPECT_TRUE(TakeEvents().empty());
  monitor.removeProcessor(&mas);
  monitor.removeProcessor(&mas);
  EXPECT_EQ(1, Lines("removeProcessor not find processor:"));
  monitor.updateSysCpu(1.0f);
  monitor.execute();
  EXPECT_EQ(9, vqc.levels.back());
  // After its removal mas keeps the 1 it heard last, while vqc goes on to 9.
  EXPECT_EQ(1, mas.levels.back());
  monitor.removeAllProcessor();
}

TEST_F(PerfMonitorTest, EncodeTimeIsNormalisedAndTheLargestKept) {
  Configure();
  ZRtcPerfMonitor monitor;
  // If any of these three were accepted, 100 ms would normalise far above the high of 8 and give
  // level 9 instead of 1.
  monitor.updateEEMs(3, 1280, 720, 100.f);  // Stream type 3: ignored.
  monitor.updateEEMs(0, 0, 720, 100.f);
  monitor.updateEEMs(0, 1280, 0, 100.f);
  monitor.execute();
  EXPECT_EQ(1, monitor.level());
  // (1280 + 720) / 500 = 4 and 24 / 4 = 6, halfway between 4 and 8.
  monitor.updateEEMs(0, 1280, 720, 24.f);  // 6 ms per unit: score 0.5.
  // (640 + 360) / 500 = 2 and 5 / 2 = 2.5. Had it replaced the 6, it would lie below the low of 4
  // and the level would be 1.
  monitor.updateEEMs(1, 640, 360, 5.f);    // 2.5: smaller, dropped.
  monitor.execute();
  EXPECT_EQ(5, monitor.level());
}

TEST_F(PerfMonitorTest, FlagsAndMockFeed) {
  Configure({{"perf_process_vqc", "false"}, {"perf_process_sdk", "TRUE"}, {"perf_mon_report_debug", "true"}});
  ZRtcPerfMonitor monitor;
  Processor vqc(ZRtcPerfProcessor::kVQC), sdk(ZRtcPerfProcessor::kSDK);
  monitor.addProcessor(&vqc);
  monitor.addProcessor(&sdk);
  EXPECT_TRUE(vqc.levels.empty());
  EXPECT_TRUE(sdk.levels.empty());  // "TRUE" is not "true".
  // Nothing is measured and the level stays 1, so these two reports come from the debug flag
  // alone.
  monitor.execute();
  monitor.execute();
  EXPECT_EQ(2u, TakeEvents().size());  // Debug reporting: every evaluation.
  monitor.setEnableMocData(true);
  monitor.updateSysCpu(1.0f);  // Ignored while the mock feed is on.
  // Level 1 shows the dropped reading: a usage of 1.0 would have given 9.
  monitor.execute();
  EXPECT_EQ(1, monitor.level());
  monitor.updateMocData(1.0f, -999, -999, -999);
  EXPECT_EQ(9, monitor.level());
  monitor.removeProcessor(&vqc);
  monitor.removeProcessor(&sdk);
}

TEST_F(PerfMonitorTest, MalformedConfigurations) {
  // With a valid configuration a CPU usage of 1.0 gives level 9, so an expected 1 shows that
  // construction stopped before the thresholds were stored. A null error marks the one
  // configuration that is accepted: a descending list, which gets sorted.
  struct Case {
    std::map<std::string, std::string> changes;
    const char* error;
    float cpu, tdt;
    int level;
  } cases[] = {
      // The default triple 10, 100, 0.2 is used and the level list is still read: (55 - 10) / 90 = 0.5.
      {{{"perf_mon_thread_dispatch", "20,100"}}, "Invalid thread dispatch config format", -999, 55, 5},
      {{{"perf_mon_cpu", "0.6;0.9;0.4"}}, "Invalid CPU config format", 1.0f, -999, 1},
      {{{"perf_mon_enc_time", "4,x,0.2"}}, "Invalid encode config format", 1.0f, -999, 1},
      {{{"perf_mon_freq", "0.2,0.4,0.2,0.1"}}, "Invalid frequency config format", 1.0f, -999, 1},
      {{{"perf_mon_level", "0.1,0.2,0.3,0.4,0.5,0.6,0.7"}}, "Invalid level thresholds format", 1.0f, -999, 1},
      {{{"perf_mon_level", "0.8, 0.7,0.6,0.5,0.4,0.3,0.2,0.1"}}, nullptr, 0.75f, -999, 5},
      {{{"perf_mon_cpu", "0.6,0.9,1e999"}}, "Invalid CPU config format", 1.0f, -999, 1},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared for each case, because two of them expect the same error text exactly once.
      lines_.clear();
    }
    Configure(c.changes);
    ZRtcPerfMonitor monitor;
    if (c.error) {
      EXPECT_EQ(1, Lines(c.error)) << c.error;
    }
    monitor.setEnableMocData(true);
    monitor.updateMocData(c.cpu, -999, -999, c.tdt);
    EXPECT_EQ(c.level, monitor.level()) << (c.error ? c.error : "descending");
  }
}

TEST_F(PerfMonitorTest, WeightsNotSummingToOneAreUsedWithAWarning) {
  // The weights add up to 0.5 + 3 * 0.2 = 1.1.
  Configure({{"perf_mon_cpu", "0.6,0.9,0.5"}});
  ZRtcPerfMonitor monitor;
  EXPECT_EQ(1, Lines("Weights sum is not 1.0: 1.1"));
  monitor.updateSysCpu(0.75f);
  monitor.execute();
  // Only CPU is measured, so its weight becomes 0.5 / 0.5 = 1 and the level is the same as with a
  // sum of 1.
  EXPECT_EQ(5, monitor.level());
}

}  // namespace
}  // namespace rtc
