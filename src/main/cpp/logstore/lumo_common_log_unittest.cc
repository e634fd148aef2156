/*
 * Exercises the LUMOCommonLog facade against real files in a temporary directory, with a fake wall
 * clock set to 10:00 UTC on 2024-03-08 and the system log captured. A typical test calls init,
 * adds lines, waits in FlushSync and then checks the size of the daily file or the captured
 * warnings. The wait is needed because writing happens on the worker, and a size read earlier
 * would prove nothing. Two tests park the worker inside a path callback to see what AddLog does
 * while nothing is being drained.
 */
#include "src/main/cpp/logstore/lumo_common_log.h"

#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "src/main/cpp/logstore/log_store_test_util.h"

namespace lumolog {
namespace {

using testing::FakeWallClock;
using testing::FreshStore;
using testing::SysLogCapture;
using testing::utcSeconds;
using zrtc::testing_util::TempDir;

// Members are built in the order declared and destroyed in reverse, so store_ outlives the
// directory, the clock and the log capture.
class LumoCommonLogTest : public ::testing::Test {
 protected:
  std::string logDir() const { return dir_.file("ZRTCLogV2"); }
  int32_t init(bool mirror = false) {
    LoganInitConfig config;
    config.logDir = logDir();
    config.mirrorToHilog = mirror;
    return LUMOCommonLog::Init(config);
  }
  // Gives -1 for a missing file and 0 for an empty one; the tests rely on the difference.
  off_t dailySize(const std::string& date = "2024-03-08") const {
    struct stat st {};
    return stat((logDir() + "/" + date).c_str(), &st) == 0 ? st.st_size : -1;
  }

  FreshStore store_;
  TempDir dir_;
  FakeWallClock clock_{utcSeconds(2024, 3, 8, 10)};
  SysLogCapture syslog_;
};

struct PathResult {
  int32_t code;
  std::string path;
  std::thread::id thread;
};

// Blocks until the answer arrives on whichever thread gives it, which is also what keeps the
// by-reference capture of done valid.
PathResult pathFor(const std::string& date) {
  std::promise<PathResult> done;
  LUMOCommonLog::GetUploadFilePathByDate(date, [&](int32_t code, const std::string& path) {
    done.set_value({code, path, std::this_thread::get_id()});
  });
  return done.get_future().get();
}

TEST_F(LumoCommonLogTest, LinesBeforeInitAreDroppedWithThreeWarnings) {
  // Five calls are two more than are reported. "early line" has ten bytes, hence len=10 in the
  // expected text.
  for (int i = 0; i < 5; ++i) LUMOCommonLog::AddLog("early line", 1);
  std::vector<testing::CapturedLine> lines = syslog_.matching("addLog before init, drop.");
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].text, "[LUMOCommonLog] addLog before init, drop. len=10 (count=" + std::to_string(i + 1) + ")");
    EXPECT_EQ(lines[i].level, LOG_WARN);
    EXPECT_EQ(lines[i].tag, "BrisvelRTCSDK");
  }
  ASSERT_EQ(init(), 0);
  LUMOCommonLog::FlushSync();
  // Zero, not -1: the daily file exists after Init, but nothing logged earlier was kept for it.
  EXPECT_EQ(dailySize(), 0);
}

TEST_F(LumoCommonLogTest, FlushWritesQueuedLinesAndEmptyLinesAreIgnored) {
  ASSERT_EQ(init(), 0);
  // Drops what Init itself may have logged, so the check for no lines below concerns AddLog("")
  // alone.
  syslog_.clear();
  LUMOCommonLog::AddLog("", 1);
  LUMOCommonLog::FlushSync();
  EXPECT_EQ(dailySize(), 0);
  EXPECT_TRUE(syslog_.lines().empty());
  LUMOCommonLog::AddLog("one line", 1);
  LUMOCommonLog::FlushSync();
  EXPECT_GT(dailySize(), 0);
}

TEST_F(LumoCommonLogTest, LongLinesAreCutAndOnlyThreeReported) {
  ASSERT_EQ(init(), 0);
  // 70000 bytes is over the limit of 65536, so four lines are cut, and the fourth without a
  // warning. The last check shows that the core accepts lines of the full permitted length.
  for (int i = 0; i < 4; ++i) LUMOCommonLog::AddLog(std::string(70000, 'x'), 1);
  LUMOCommonLog::FlushSync();
  std::vector<testing::CapturedLine> lines = syslog_.matching("truncated");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "[LUMOCommonLog] log size 70000 exceeds 65536, truncated");
  EXPECT_EQ(syslog_.count("clogan_write failed"), 0);
}

TEST_F(LumoCommonLogTest, MirrorPrintsThePrefixAndAtMost3500Characters) {
  ASSERT_EQ(init(false), 0);
  LUMOCommonLog::AddLog("not mirrored", 1);
  EXPECT_EQ(syslog_.count("[LOG]"), 0);
  // A second Init changes nothing but the mirror switch.
  ASSERT_EQ(init(true), 0);
  // The letter changes exactly at the print limit, so one character too many would show up as a
  // 'b'. No flush is needed before looking, because mirroring happens on the calling thread.
  const std::string text = std::string(3500, 'a') + std::string(1500, 'b');
  LUMOCommonLog::AddLog(text, 1);
  std::vector<testing::CapturedLine> lines = syslog_.matching("[LOG]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "[LOG][1] " + std::string(3500, 'a'));
  EXPECT_EQ(lines[0].level, LOG_INFO);
  EXPECT_EQ(lines[0].tag, "BrisvelRTCSDK");
  LUMOCommonLog::SetMirrorToHilog(false);
  LUMOCommonLog::AddLog("quiet again", 2);
  EXPECT_EQ(syslog_.count("[LOG]"), 1);
}

TEST_F(LumoCommonLogTest, LowDiskDropsLines) {
  // The probe reports 5 MiB free (5 * 1024 * 1024) for any path, an amount that is expected to
  // make AddLog drop the line.
  LoganFileManager::SetFreeSpaceProbeForTesting([](const std::string&) { return int64_t{5242880}; });
  ASSERT_EQ(init(), 0);
  LUMOCommonLog::AddLog("dropped", 1);
  LUMOCommonLog::FlushSync();
  EXPECT_EQ(dailySize(), 0);
  EXPECT_EQ(syslog_.count("low disk space"), 1);
}

TEST_F(LumoCommonLogTest, UploadPathCodes) {
  // The date is well formed; the answer is -1 because initialisation is checked before the date.
  EXPECT_EQ(pathFor("2024-03-08").code, -1);
  ASSERT_EQ(init(), 0);
  // The first three dates fail the shape check and give -2. The last two are well formed, one past
  // and one future, but have no file and give -6.
  struct Case {
    const char* date;
    int32_t code;
  } cases[] = {{"", -2}, {"../../etc/passwd", -2}, {"2024-03-08/../x", -2}, {"2024-03-07", -6}, {"2030-01-01", -6}};
  for (const Case& c : cases) {
    PathResult r = pathFor(c.date);
    EXPECT_EQ(r.code, c.code) << c.date;
    EXPECT_EQ(r.path, "") << c.date;
    EXPECT_EQ(r.thread, std::this_thread::get_id()) << c.date;
  }
  // Init may have made the directory already, so EEXIST counts as success.
  ASSERT_EQ(mkdir(logDir().c_str(), 0755) == 0 || errno == EEXIST, true);
  FILE* f = fopen((logDir() + "/2024-03-06").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  PathResult past = pathFor("2024-03-06");
  EXPECT_EQ(past.code, 0);
  EXPECT_EQ(past.path, logDir() + "/2024-03-06");
  EXPECT_EQ(past.thread, std::this_thread::get_id());
}

TEST_F(LumoCommonLogTest, TodaysPathIsASnapshotTakenAfterEarlierLines) {
  ASSERT_EQ(init(), 0);
  for (int i = 0; i < 100; ++i) LUMOCommonLog::AddLog("line " + std::to_string(i), 1);
  PathResult today = pathFor("2024-03-08");
  EXPECT_EQ(today.code, 0);
  EXPECT_EQ(today.path, logDir() + "/2024-03-08.temp");
  // Today's snapshot is made on the worker, unlike the answers for other dates, which come back on
  // the calling thread.
  EXPECT_NE(today.thread, std::this_thread::get_id());
  LUMOCommonLog::FlushSync();
  EXPECT_GT(dailySize(), 0);
  // Nothing was added after the snapshot, so the flushed daily file must be as long as the copy; a
  // shorter copy would mean that earlier lines were missing from it.
  EXPECT_EQ(dailySize("2024-03-08.temp"), dailySize());
}

TEST_F(LumoCommonLogTest, ShutdownWritesEveryQueuedLineAndEndsTheWorker) {
  ASSERT_EQ(init(), 0);
  for (int i = 0; i < 2000; ++i) LUMOCommonLog::AddLog("line " + std::to_string(i), 1);
  // There is no FlushSync before this, so the size read next depends on Shutdown alone to write
  // the 2000 lines.
  LUMOCommonLog::Shutdown();
  const off_t size = dailySize();
  EXPECT_GT(size, 0);
  // Without the worker: lines are discarded and today's path is answered at once.
  LUMOCommonLog::AddLog("after the end", 1);
  PathResult today = pathFor("2024-03-08");
  EXPECT_EQ(today.code, -6);
  EXPECT_EQ(today.thread, std::this_thread::get_id());
  LUMOCommonLog::FlushSync();
  EXPECT_EQ(dailySize(), size);
  // A later Init starts it again.
  ASSERT_EQ(init(), 0);
  LUMOCommonLog::AddLog("again", 1);
  LUMOCommonLog::FlushSync();
  EXPECT_GT(dailySize(), size);
}

TEST_F(LumoCommonLogTest, ClearAllLogsBeforeInitDoesNothing) {
  ASSERT_EQ(mkdir(logDir().c_str(), 0755), 0);
  FILE* f = fopen((logDir() + "/2024-03-01").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  LUMOCommonLog::ClearAllLogs();
  LUMOCommonLog::FlushSync();
  // The old file is still there at size 0, because ClearAllLogs returned before posting anything.
  EXPECT_EQ(dailySize("2024-03-01"), 0);
  ASSERT_EQ(init(), 0);
  LUMOCommonLog::AddLog("a line", 1);
  LUMOCommonLog::ClearAllLogs();
  LUMOCommonLog::FlushSync();
  EXPECT_EQ(dailySize("2024-03-01"), -1);  // seven days old: went at Init
  EXPECT_EQ(dailySize(), 0);              // cleared after the line was written, then opened again
}

TEST_F(LumoCommonLogTest, SettersAndGetters) {
  EXPECT_EQ(LUMOCommonLog::GetDomain(), "https://log.brisvel.invalid");
  LUMOCommonLog::SetDomain("https://127.0.0.1:1");
  // Ignored, so the getter still returns the earlier domain; the empty app version below is stored
  // instead.
  LUMOCommonLog::SetDomain("");
  EXPECT_EQ(LUMOCommonLog::GetDomain(), "https://127.0.0.1:1");
  LUMOCommonLog::SetAppVersion("1.2.3");
  LUMOCommonLog::SetAppVersion("");
  EXPECT_EQ(LUMOCommonLog::GetAppVersion(), "");
  LUMOCommonLog::SetBundleVersion("b7");
  EXPECT_EQ(LUMOCommonLog::GetBundleVersion(), "b7");
  EXPECT_EQ(LUMOCommonLog::GetUploadPlatform(), 4);
  LUMOCommonLog::SetUploadPlatform(9);
  EXPECT_EQ(LUMOCommonLog::GetUploadPlatform(), 9);
}

TEST_F(LumoCommonLogTest, AddLogDoesNoFileWorkOnTheCaller) {
  ASSERT_EQ(init(), 0);
  // Hold the worker inside a task: lines added meanwhile must not wait for it, and appear only later.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> entered;
  // Today's date brings this callback onto the worker, where gate.wait() holds it. Waiting on
  // entered makes sure that the snapshot is finished before the size is read.
  LUMOCommonLog::GetUploadFilePathByDate("2024-03-08", [&, gate](int32_t, const std::string&) {
    entered.set_value();
    gate.wait();
  });
  entered.get_future().wait();
  const off_t before = dailySize();
  for (int i = 0; i < 1000; ++i) LUMOCommonLog::AddLog("while the worker is busy " + std::to_string(i), 1);
  EXPECT_EQ(dailySize(), before);
  release.set_value();
  LUMOCommonLog::FlushSync();
  EXPECT_GT(dailySize(), before);
}

TEST_F(LumoCommonLogTest, AStalledQueueDropsLinesPastItsBound) {
  ASSERT_EQ(init(), 0);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> entered;
  LUMOCommonLog::GetUploadFilePathByDate("2024-03-08", [&, gate](int32_t, const std::string&) {
    entered.set_value();
    gate.wait();
  });
  entered.get_future().wait();
  const std::string line(kMaxLogLineBytes, 'q');
  // 33554432 / 65536 = 512 lines, which fill the bound exactly. With the worker parked no bytes
  // are given back, so the next five are refused and three of them reported.
  const size_t fit = kMaxPendingLogBytes / kMaxLogLineBytes;
  for (size_t i = 0; i < fit; ++i) LUMOCommonLog::AddLog(line, 1);
  EXPECT_EQ(syslog_.count("write queue full"), 0);
  for (int i = 0; i < 5; ++i) LUMOCommonLog::AddLog(line, 1);
  std::vector<testing::CapturedLine> drops = syslog_.matching("write queue full");
  ASSERT_EQ(drops.size(), 3u);
  EXPECT_EQ(drops[0].text, "[LUMOCommonLog] write queue full, drop. len=65536 (count=1)");
  // This has to come before FlushSync, which would otherwise wait for a worker that is itself
  // waiting on the gate.
  release.set_value();
  LUMOCommonLog::FlushSync();
  const off_t drained = dailySize();
  LUMOCommonLog::AddLog(line, 1);  // room again once the worker caught up
  LUMOCommonLog::FlushSync();
  EXPECT_GT(dailySize(), drained);
  EXPECT_EQ(syslog_.count("clogan_write failed"), 0);
}

TEST_F(LumoCommonLogTest, ManyThreadsAddConcurrently) {
  ASSERT_EQ(init(), 0);
  std::vector<std::thread> threads;
  // 4 * 300 = 1200 short lines stay far below the queue bound, so none should be dropped for lack
  // of room. Meanwhile AllFilesInfo is called from a thread that is not the worker.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) LUMOCommonLog::AddLog("t" + std::to_string(t) + " " + std::to_string(i), t);
    });
  std::thread reader([] {
    for (int i = 0; i < 20; ++i) LUMOCommonLog::AllFilesInfo();
  });
  for (std::thread& t : threads) t.join();
  reader.join();
  LUMOCommonLog::FlushSync();
  EXPECT_GT(dailySize(), 0);
  EXPECT_EQ(syslog_.count("clogan_write failed"), 0);
}

}  // namespace
}  // namespace lumolog
