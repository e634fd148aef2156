/*
 * Checks the dump clean-up on real files in a scratch directory: which names and ages are removed,
 * and how the housekeeper's ticks repeat and stop. File ages are set with touch, because the code
 * under test goes by modification time and not by the date in the name. The tick test moves a fake
 * clock to reach the next period and waits for statistics records, which arrive from the
 * housekeeper thread through the global event callback. Settings, working directory and callback
 * are process-wide, so the tests reset them when done.
 */
#include "client/report/dump_file_manage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/report/report_test_settings.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc {
namespace client {
namespace dump {
namespace {

using testing_util::runCommand;
using testing_util::shellQuote;
using testing_util::TempDir;

// The dump directory is relative to the working directory; each test runs inside a scratch one.
class DumpFileManageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
    cwd_ = buf;
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    ASSERT_EQ(runCommand("mkdir -p " + shellQuote(DumpFileManage::dumpDirectory()) + " && echo ok"), "ok\n");
  }
  void TearDown() override {
    testing_util::setReportSettings({});
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
  }
  // A file in the dump directory last modified `days_ago` days (plus an hour) ago, set with touch -d.
  void makeFile(const std::string& name, int days_ago) {
    // An age of 1 becomes "-25 hours", so the file is clearly past a one-day limit instead of on
    // the boundary.
    const std::string path = DumpFileManage::dumpDirectory() + "/" + name;
    int status = -1;
    runCommand("touch -d " + shellQuote("-" + std::to_string(days_ago * 24 + 1) + " hours") + " " + shellQuote(path),
               &status);
    ASSERT_EQ(status, 0);
  }
  std::vector<std::string> remaining() {
    // The -A option also lists names that begin with a dot but leaves out "." and ".."; an empty
    // directory gives an empty list.
    std::string out = runCommand("ls -A " + shellQuote(DumpFileManage::dumpDirectory()));
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t p; (p = out.find('\n', start)) != std::string::npos; start = p + 1) names.push_back(out.substr(start, p - start));
    return names;
  }
  std::string cwd_;
  TempDir root_;
};

// n must be a single digit, or the day would have three digits and the name would no longer count
// as dated. For 1 and "audio.pcm" the result is "dump_2026-01-01-10-11-12-345_1001_audio.pcm".
std::string dated(int n, const std::string& name) {
  return "dump_2026-01-0" + std::to_string(n) + "-10-11-12-345_" + std::to_string(1000 + n) + "_" + name;
}

TEST_F(DumpFileManageTest, StartRemovesOnlyOldDatedDumpFiles) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<int> kept_ages;  // ages (days) of the dated files that stay, of 1, 4, 6, 14, 16, 40
  };
  // The managed case with 3 days keeps everything because start() leaves the work to a housekeeper
  // that is not running here. "TRUE" is not the exact text "true", so there start() removes the
  // files of 4 days and older itself.
  const std::vector<Case> cases = {
      {{}, {1, 4}},                                            // default 5 days
      {{{"dump_file_day_count", "30"}}, {1, 4, 6, 14}},        // clamped to 15
      {{{"dump_file_day_count", "15"}}, {1, 4, 6, 14}},
      {{{"dump_file_day_count", "1"}}, {}},
      {{{"dump_file_day_count", "0"}}, {1, 4, 6, 14, 16, 40}},  // nothing removed
      {{{"dump_file_day_count", "-3"}}, {1, 4, 6, 14, 16, 40}},
      {{{"dump_file_day_count", "-3"}, {"dump_file_manage_enable", "true"}}, {1, 4, 6, 14, 16, 40}},
      {{{"dump_file_day_count", "3"}, {"dump_file_manage_enable", "true"}}, {1, 4, 6, 14, 16, 40}},
      {{{"dump_file_day_count", "3"}, {"dump_file_manage_enable", "TRUE"}}, {1}},
      {{{"dump_file_day_count", "abc"}}, {1, 4}},  // not a number: the default
  };
  const std::vector<int> ages = {1, 4, 6, 14, 16, 40};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.empty() ? std::string("defaults") : c.settings.begin()->second);
    // Each case starts from a fresh directory, with a subdirectory that the clean-up must leave
    // alone.
    ASSERT_EQ(runCommand("rm -rf " + shellQuote(DumpFileManage::dumpDirectory()) + " && mkdir -p " +
                         shellQuote(DumpFileManage::dumpDirectory() + "/sub") + " && echo ok"),
              "ok\n");
    ASSERT_TRUE(testing_util::setReportSettings(c.settings));
    for (size_t i = 0; i < ages.size(); ++i) makeFile(dated(static_cast<int>(i + 1), "audio.pcm"), ages[i]);
    // Files that are not the dump writers' own stay whatever their age.
    makeFile("notes.txt", 40);
    makeFile("dump_latest.pcm", 40);
    makeFile("dump_2026-01-01-10-11-12-345_x_a.pcm", 40);
    DumpFileManage manager;
    manager.start();
    std::vector<std::string> expected = {"dump_2026-01-01-10-11-12-345_x_a.pcm", "dump_latest.pcm", "notes.txt", "sub"};
    for (int age : c.kept_ages) {
      // The position of an age gives the number in its file name: 14 is at index 3, so its file is
      // dated(4, "audio.pcm").
      size_t i = std::find(ages.begin(), ages.end(), age) - ages.begin();
      expected.push_back(dated(static_cast<int>(i + 1), "audio.pcm"));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got = remaining();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
  }
}

TEST_F(DumpFileManageTest, LinksAndDirectoriesWithDumpNamesStay) {
  const std::string dir = DumpFileManage::dumpDirectory();
  makeFile("target.bin", 0);
  // touch -h ages the link itself, so link and directory are both old enough and only their file
  // type keeps them.
  ASSERT_EQ(runCommand("cd " + shellQuote(dir) + " && ln -s target.bin " + dated(1, "link") + " && touch -h -d '-30 days' " +
                       dated(1, "link") + " && mkdir " + dated(2, "dir") + " && touch -d '-30 days' " + dated(2, "dir") +
                       " && echo ok"),
            "ok\n");
  EXPECT_EQ(DumpFileManage::removeDatedFilesOlderThanDays(dir, 5), 0);
  EXPECT_EQ(remaining().size(), 3u);
}

TEST_F(DumpFileManageTest, MissingDirectoryAndThreadlessTicksDoNothing) {
  ASSERT_EQ(runCommand("rm -rf " + shellQuote(DumpFileManage::dumpDirectory()) + " && echo ok"), "ok\n");
  int reports = 0;
  setGlobalEventReportCallback([&](const std::string&, int32_t, std::vector<std::string>&) { ++reports; });
  DumpFileManage manager;
  // The default limit is 5 days, so start() gets as far as opening the missing directory. The
  // ticks return early because no housekeeper thread exists.
  manager.start();
  manager.onTimerTick();
  manager.onTimerTick2();
  setGlobalEventReportCallback(nullptr);
  EXPECT_EQ(reports, 0);
}

// The statistics records the ticks hand to the process-wide event callable, from the housekeeper thread.
class TickRecords {
 public:
  TickRecords() {
    setGlobalEventReportCallback([this](const std::string& tag, int32_t code, std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tag == "profileEvent" && code == 0) records_.push_back(args);
      changed_.notify_all();
    });
  }
  ~TickRecords() { setGlobalEventReportCallback(nullptr); }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits in real time, apart from the fake clock, and the predicate also sees records that
    // arrived before the call. False means 20 seconds passed without enough records.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return records_.size() >= count; });
  }
  std::vector<std::vector<std::string>> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> records_;
};

// How many "|" separators a statistics text has.
size_t fields(const std::string& text) { return std::count(text.begin(), text.end(), '|'); }

TEST_F(DumpFileManageTest, HousekeeperTicksAtOnceAndEveryTwentyMinutesUntilStopped) {
  rtc::ScopedFakeClock clock;
  // Managed: the start leaves the age clean-up to the second tick.
  ASSERT_TRUE(testing_util::setReportSettings({{"dump_file_day_count", "3"}, {"dump_file_manage_enable", "true"}}));
  makeFile(dated(1, "audio.pcm"), 10);
  // Declared before the manager, so the manager is destroyed first and its thread has ended before
  // the records and the callback go away.
  TickRecords ticks;
  DumpFileManage manager;
  manager.start();
  EXPECT_EQ(remaining().size(), 1u);
  manager.startHousekeeper();
  manager.startHousekeeper();  // already running: no second pair of ticks
  ASSERT_TRUE(ticks.waitFor(2));
  // Only one record of each kind can exist before the clock moves, so two records include the
  // second tick's, which is posted after its clean-up.
  EXPECT_TRUE(remaining().empty());

  makeFile(dated(2, "audio.pcm"), 10);
  // Each tick arms its next call before it posts its report, so both calls are already waiting
  // when the clock moves.
  clock.AdvanceTimeMs(DumpFileManage::kTickMs);
  ASSERT_TRUE(ticks.waitFor(4));
  EXPECT_TRUE(remaining().empty());

  manager.stopHousekeeper();
  // Three periods pass with the thread gone; a tick that still ran would raise the count above 4.
  clock.AdvanceTimeMs(3 * DumpFileManage::kTickMs);
  const auto records = ticks.records();
  ASSERT_EQ(records.size(), 4u);
  // Each tick re-arms only itself: both kinds keep coming, two of each.
  int size_ticks = 0;
  for (const auto& r : records) {
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], "1004");
    EXPECT_EQ(r[1], "dumpFile");
    if (fields(r[3]) == 8u) {
      ++size_ticks;
      EXPECT_EQ(r[2], "0");  // no size cap set: nothing freed
    } else {
      EXPECT_EQ(fields(r[3]), 1u);  // "cost|pending"
      EXPECT_EQ(r[2], "");
    }
  }
  EXPECT_EQ(size_ticks, 2);
}

TEST(DumpFileName, DatedFormOfTheDumpWriters) {
  struct Case {
    const char* name;
    bool dated;
  };
  // The refused names fail, in order, on nothing after the second underscore, two-digit
  // milliseconds, a space inside the stamp, a missing number, a capital in the prefix, and no
  // dated form at all.
  const std::vector<Case> cases = {
      {"dump_2026-12-15-10-11-12-345_42_audio.pcm", true},
      {"dump_2026-12-15-10-11-12-345_42_", false},
      {"dump_2026-12-15-10-11-12-34_42_a", false},
      {"dump_2026-12-15 10-11-12-345_42_a", false},
      {"dump_2026-12-15-10-11-12-345__a", false},
      {"Dump_2026-12-15-10-11-12-345_42_a", false},
      {"events.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpFileManage::isDatedDumpFileName(c.name), c.dated) << c.name;
}

}  // namespace
}  // namespace dump
}  // namespace client
}  // namespace zrtc
