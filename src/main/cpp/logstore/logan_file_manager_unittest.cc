/*
 * Runs the LoganFileManager singleton and the clogan core against a temporary directory, with a
 * fake clock starting at 2024-03-08 10:00 UTC and captured log lines. The directory tests set up
 * files, folders or links, call the manager, then check which names are left and which messages
 * were logged. Because a successful Init makes later ones return early, a test that needs a second
 * configuration has to reset the store first.
 */
#include "src/main/cpp/logstore/logan_file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "src/main/cpp/logstore/clogan_core.h"
#include "src/main/cpp/logstore/log_store_test_util.h"

namespace lumolog {
namespace {

using testing::FakeWallClock;
using testing::FreshStore;
using testing::SysLogCapture;
using testing::utcSeconds;
using zrtc::testing_util::TempDir;

class LoganFileManagerTest : public ::testing::Test {
 protected:
  LoganFileManager& files() { return LoganFileManager::Instance(); }
  std::string logDir() const { return dir_.file("ZRTCLogV2"); }
  // Only logDir is set, so the other settings keep the struct's defaults and mmapDir becomes
  // logDir/mmap.
  int32_t initAt(const std::string& dir) {
    LoganInitConfig config;
    config.logDir = dir;
    return files().Init(config);
  }
  // logDir must already exist, so call this after a successful Init or a mkdir. A failed ASSERT
  // leaves touch, not the test that called it.
  void touch(const std::string& name, const std::string& bytes = "x") const {
    FILE* f = fopen((logDir() + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // lstat counts a link as present even when its target is missing.
  bool exists(const std::string& name) const {
    struct stat st {};
    return lstat((logDir() + "/" + name).c_str(), &st) == 0;
  }

  FreshStore store_;
  TempDir dir_;
  FakeWallClock clock_{utcSeconds(2024, 3, 8, 10)};
  SysLogCapture syslog_;
};

TEST_F(LoganFileManagerTest, EmptyDirFailsAndALaterInitSucceeds) {
  EXPECT_EQ(initAt(""), -2);
  EXPECT_FALSE(files().IsInitialized());
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] init failed: logDir empty"), 1);
  // The refused call left initialized_ false, so this one runs in full instead of returning early.
  EXPECT_EQ(initAt(logDir()), 0);
  EXPECT_TRUE(files().IsInitialized());
  EXPECT_TRUE(exists("2024-03-08"));
  EXPECT_TRUE(exists("mmap"));
  EXPECT_EQ(syslog_.count("init ok dir=" + logDir() + " fileMaxMB=50 maxDay=7"), 1);
}

TEST_F(LoganFileManagerTest, SecondInitKeepsTheFirstDirectory) {
  ASSERT_EQ(initAt(logDir()), 0);
  EXPECT_EQ(initAt(dir_.file("other")), 0);
  EXPECT_EQ(files().logDir(), logDir());
  // The second Init returns before it makes directories, so the other path does not appear on
  // disk.
  EXPECT_FALSE(dir_.exists("other"));
}

TEST_F(LoganFileManagerTest, OutOfRangeLimitsBecomeDefaults) {
  struct Case {
    int32_t file_max_mb, max_days, want_mb, want_days;
  } cases[] = {{0, -1, 50, 7}, {-3, 0, 50, 7}, {1, 1, 1, 1}, {200, 30, 200, 30}};
  for (const Case& c : cases) {
    // Without the reset the second case would return 0 and still show the first case's limits.
    files().ResetForTesting();
    LoganInitConfig config;
    config.logDir = logDir();
    config.fileMaxMB = c.file_max_mb;
    config.maxReversedDay = c.max_days;
    ASSERT_EQ(files().Init(config), 0);
    EXPECT_EQ(files().fileMaxMB(), c.want_mb);
    EXPECT_EQ(files().maxReversedDay(), c.want_days);
    EXPECT_EQ(files().mmapDir(), logDir() + "/mmap");
  }
}

TEST_F(LoganFileManagerTest, FileCoreFailureIsReported) {
  // logDir is a file: the directories cannot be made, so the cache and the day's file cannot open.
  dir_.write("plain", "x");
  LoganInitConfig config;
  config.logDir = dir_.file("plain");
  EXPECT_EQ(files().Init(config), -3);
  EXPECT_FALSE(files().IsInitialized());
  // Both core failures return -3; the message shows that clogan_init passed and clogan_open was
  // the one that failed.
  EXPECT_EQ(syslog_.count("clogan_open failed code="), 1);
}

TEST_F(LoganFileManagerTest, DateShapeAndDayCount) {
  // Some bad names are ten characters long, such as 2024_03_08 and ../03-08xx, so the character
  // checks have to reject them, not the length. 2024-13-45 is valid because only the shape counts.
  struct Shape {
    const char* name;
    bool valid;
  } shapes[] = {{"2024-03-08", true}, {"2024-13-45", true},  {"2024-3-08", false}, {"2024-03-08 ", false},
                {"2024_03_08", false}, {"2024-03-0a", false}, {"../03-08xx", false}, {"", false}};
  for (const Shape& s : shapes) EXPECT_EQ(LoganFileManager::IsValidDateFile(s.name), s.valid) << s.name;

  // 2024 is a leap year, so 28 February to 1 March is two days. The last two rows give 0 because
  // one date cannot be used: 2024-3-1 is eight characters long, and 1969-12-30 lies before 1970
  // and becomes a negative time.
  struct Days {
    const char* a;
    const char* b;
    int32_t days;
  } days[] = {{"2024-03-01", "2024-03-08", 7}, {"2024-03-08", "2024-03-01", -7}, {"2024-02-28", "2024-03-01", 2},
              {"2023-12-31", "2024-01-01", 1}, {"2024-03-08", "2024-03-08", 0},  {"2024-3-1", "2024-03-08", 0},
              {"1969-12-30", "2024-03-08", 0}};
  for (const Days& d : days) EXPECT_EQ(LoganFileManager::DaysBetween(d.a, d.b), d.days) << d.a << " " << d.b;
}

// What an Init on 2024-03-08 with the default 7 days leaves in the directory. Only our own dated files and
// snapshots go; whatever else shares the directory stays, and nothing outside it is touched.
TEST_F(LoganFileManagerTest, InitCleanUpRemovesOnlyItsOwnOldFiles) {
  ASSERT_EQ(mkdir(logDir().c_str(), 0755), 0);
  dir_.write("outside", "keep me");
  // By its name this link is 66 days old and would be removed; the regular-file check is what
  // keeps it.
  ASSERT_EQ(symlink(dir_.file("outside").c_str(), (logDir() + "/2024-01-02").c_str()), 0);
  ASSERT_EQ(mkdir((logDir() + "/old").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((logDir() + "/2024-01-01").c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      {"2024-03-01", false},      // seven days old
      {"2024-02-20", false},      // older
      {"2024-03-02", true},       // six days old
      {"2024-03-08", true},       // today
      {"2024-03-09", true},       // a clock that was ahead once
      {"2024-13-45", true},       // date-shaped, lands in the future
      {"2024-03-08.temp", false}, // a leftover snapshot
      {"2023-01-01.temp", false},
      {"notes.txt", true},        // not ours
      {"report.temp", true},      // not a snapshot name
      {".hidden", true},
  };
  for (const Case& c : cases) touch(c.name);
  ASSERT_EQ(initAt(logDir()), 0);
  for (const Case& c : cases) EXPECT_EQ(exists(c.name), c.kept) << c.name;
  EXPECT_TRUE(exists("old"));
  EXPECT_TRUE(exists("2024-01-01"));
  EXPECT_TRUE(exists("2024-01-02"));  // a link is not a file of ours
  EXPECT_EQ(dir_.read("outside"), "keep me");
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] delete outdated 2024-03-01 (days=7)"), 1);
  // From 20 to 29 February is 9 days, and 8 more lead to 8 March, which makes 17.
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] delete outdated 2024-02-20 (days=17)"), 1);
  // Snapshots are removed without this message, so the two lines account for the two daily files
  // that went.
  EXPECT_EQ(syslog_.count("delete outdated"), 2);
}

TEST_F(LoganFileManagerTest, RollsOverAtLocalMidnight) {
  // The times are built in UTC, so the date changes between them only when local time is UTC too.
  clock_.setSeconds(utcSeconds(2024, 3, 8, 23, 59, 59));
  ASSERT_EQ(initAt(logDir()), 0);
  files().EnsureRolling();
  EXPECT_EQ(syslog_.count("rollover"), 0);
  clock_.setSeconds(utcSeconds(2024, 3, 9, 0, 0, 1));
  files().EnsureRolling();
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] rollover 2024-03-08 -> 2024-03-09"), 1);
  EXPECT_EQ(files().currentDateForTesting(), "2024-03-09");
  EXPECT_TRUE(exists("2024-03-08"));
  EXPECT_TRUE(exists("2024-03-09"));
  files().EnsureRolling();
  EXPECT_EQ(syslog_.count("rollover"), 1);
}

TEST_F(LoganFileManagerTest, FailedRolloverKeepsTheDateAndRetries) {
  ASSERT_EQ(initAt(logDir()), 0);
  // A directory with the next day's name makes clogan_open fail. The date has to stay at
  // 2024-03-08, because that difference is what makes the next EnsureRolling try again once the
  // directory is gone.
  ASSERT_EQ(mkdir((logDir() + "/2024-03-09").c_str(), 0755), 0);
  clock_.setSeconds(utcSeconds(2024, 3, 9, 0, 0, 1));
  files().EnsureRolling();
  EXPECT_EQ(syslog_.count("rollover open failed code="), 1);
  EXPECT_EQ(files().currentDateForTesting(), "2024-03-08");
  ASSERT_EQ(rmdir((logDir() + "/2024-03-09").c_str()), 0);
  files().EnsureRolling();
  EXPECT_EQ(files().currentDateForTesting(), "2024-03-09");
  EXPECT_EQ(syslog_.count("rollover 2024-03-08 -> 2024-03-09"), 1);
}

TEST_F(LoganFileManagerTest, FreeSpaceThresholdAndCache) {
  ASSERT_EQ(initAt(logDir()), 0);
  // This is the limit itself, 5 * 1024 * 1024, and the comparison asks for more, so it is too
  // little.
  std::atomic<int64_t> free_bytes{5242880};
  std::atomic<int> probes{0};
  LoganFileManager::SetFreeSpaceProbeForTesting([&](const std::string& dir) {
    EXPECT_EQ(dir, logDir());
    ++probes;
    return free_bytes.load();
  });
  EXPECT_FALSE(files().HasFreeSpace());
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] low disk space, drop writes. free=5242880 bytes"), 1);
  free_bytes = int64_t{1} << 40;
  // After 59 seconds the old answer still holds, though the disk now has plenty of room. One more
  // second completes the 60-second period and the probe runs again.
  clock_.advanceSeconds(59);
  EXPECT_FALSE(files().HasFreeSpace());  // cached
  EXPECT_EQ(probes.load(), 1);
  clock_.advanceSeconds(1);
  EXPECT_TRUE(files().HasFreeSpace());
  free_bytes = 5242881;
  clock_.advanceSeconds(60);
  EXPECT_TRUE(files().HasFreeSpace());
  free_bytes = -1;  // a failed measurement counts as room
  clock_.advanceSeconds(60);
  EXPECT_TRUE(files().HasFreeSpace());
  // One probe each at 0, 60, 120 and 180 seconds; the call at 59 seconds added none.
  EXPECT_EQ(probes.load(), 4);
  EXPECT_EQ(syslog_.count("low disk space"), 1);
}

TEST_F(LoganFileManagerTest, AllFilesInfoListsDailyFilesOnly) {
  ASSERT_EQ(initAt(logDir()), 0);
  touch("2024-03-06", std::string(1234, 'a'));
  touch("2024-03-08.temp", "snap");
  touch("notes.txt", "n");
  ASSERT_EQ(mkdir((logDir() + "/2024-03-07").c_str(), 0755), 0);
  // The target does not exist, yet lstat succeeds on the link; the file type check leaves it out.
  ASSERT_EQ(symlink(dir_.file("nowhere").c_str(), (logDir() + "/2024-03-05").c_str()), 0);
  std::map<std::string, uint64_t> info = files().AllFilesInfo();
  // Init opened today's file but nothing has been written to it, so its size is 0.
  std::map<std::string, uint64_t> want = {{"2024-03-06", 1234}, {"2024-03-08", 0}};
  EXPECT_EQ(info, want);
}

TEST_F(LoganFileManagerTest, ClearAllLogsRemovesDailyFilesAndReopensToday) {
  ASSERT_EQ(initAt(logDir()), 0);
  touch("2024-03-06");
  touch("2024-03-08.temp");
  touch("notes.txt");
  // Gives today's file some content, so the size of 0 at the end shows that a new file was opened.
  ASSERT_EQ(clogan_write(1, "line", 1, "t", 1, 0), CLOGAN_WRITE_SUCCESS);
  ASSERT_EQ(clogan_flush(), 0);
  files().ClearAllLogs();
  EXPECT_FALSE(exists("2024-03-06"));
  EXPECT_FALSE(exists("2024-03-08.temp"));
  EXPECT_TRUE(exists("notes.txt"));
  EXPECT_TRUE(exists("mmap"));
  struct stat st {};
  ASSERT_EQ(stat((logDir() + "/2024-03-08").c_str(), &st), 0);  // opened again, empty
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(LoganFileManagerTest, SnapshotOfToday) {
  EXPECT_EQ(files().CopyTodayToTemp(), "");
  ASSERT_EQ(initAt(logDir()), 0);
  ASSERT_EQ(clogan_write(1, "hello", 1, "t", 1, 0), CLOGAN_WRITE_SUCCESS);
  const std::string snapshot = files().CopyTodayToTemp();
  ASSERT_EQ(snapshot, logDir() + "/2024-03-08.temp");
  const std::string daily = dir_.read("ZRTCLogV2/2024-03-08");
  EXPECT_FALSE(daily.empty());  // the snapshot flushed the cache first
  EXPECT_EQ(dir_.read("ZRTCLogV2/2024-03-08.temp"), daily);

  // With the daily file gone there is nothing to copy. The earlier snapshot is removed before the
  // source is opened, so no stale copy remains.
  ASSERT_EQ(unlink((logDir() + "/2024-03-08").c_str()), 0);
  EXPECT_EQ(files().CopyTodayToTemp(), "");
  EXPECT_EQ(syslog_.count("copyTodayToTemp open src failed: " + logDir() + "/2024-03-08"), 1);
}

TEST_F(LoganFileManagerTest, UploadPathsStayInsideTheDirectory) {
  ASSERT_EQ(initAt(logDir()), 0);
  touch("2024-03-06");
  // Makes ../2024-03-05 point at an existing file, so that the case tests the refusal of the name
  // and not a missing file.
  dir_.write("2024-03-05", "outside");
  ASSERT_EQ(symlink(dir_.file("2024-03-05").c_str(), (logDir() + "/2024-03-04").c_str()), 0);
  struct Case {
    const char* date;
    bool found;
  } cases[] = {{"2024-03-06", true},  {"2024-03-07", false}, {"../2024-03-05", false},
               {"2024-03-04", false}, {"mmap", false},       {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(files().ResolveUploadPath(c.date), c.found ? logDir() + "/" + c.date : "") << c.date;
}

TEST_F(LoganFileManagerTest, RemoveTempFileTouchesOnlySnapshots) {
  ASSERT_EQ(initAt(logDir()), 0);
  touch("2024-03-08.temp");
  touch("2024-03-07");
  touch("notes.temp");
  dir_.write("2024-03-08.temp", "outside");
  const std::string d = logDir();
  files().RemoveTempFile(d + "/2024-03-07");
  files().RemoveTempFile(d + "/notes.temp");
  files().RemoveTempFile(dir_.file("2024-03-08.temp"));
  // This resolves to the outside file and begins with logDir as text. It is refused because the
  // part after logDir/ is not a bare snapshot name.
  files().RemoveTempFile(d + "/../2024-03-08.temp");
  EXPECT_TRUE(exists("2024-03-07"));
  EXPECT_TRUE(exists("notes.temp"));
  EXPECT_TRUE(dir_.exists("2024-03-08.temp"));
  files().RemoveTempFile(d + "/2024-03-08.temp");
  EXPECT_FALSE(exists("2024-03-08.temp"));
  // The refused paths did not reach unlink, so they left no failure message either.
  EXPECT_EQ(syslog_.count("unlink failed"), 0);
}

TEST_F(LoganFileManagerTest, DefaultKeyIsASetting) {
  EXPECT_EQ(GetLogDefaultKey(), FreshStore::kBuiltInKey);
  EXPECT_FALSE(SetLogDefaultKey("short"));
  EXPECT_EQ(GetLogDefaultKey(), FreshStore::kBuiltInKey);
  EXPECT_TRUE(SetLogDefaultKey("0123456789abcdef"));
  EXPECT_EQ(GetLogDefaultKey(), "0123456789abcdef");
}

}  // namespace
}  // namespace lumolog
