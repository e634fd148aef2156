/*
 * Checks directory creation, free space, pruning and dump names against real temporary
 * directories. The fixture freezes the wall clock at kNow and stamps files relative to it, so
 * cut-offs can be tested to the second. Pruning tests also plant a subdirectory and a symbolic
 * link, then compare the complete set of names left, which catches both a missed and an excess
 * deletion. Log lines are captured where they are part of the expected behaviour.
 */
#include "client/signal/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "client/common/wall_clock.h"
#include "client/config/config_test_util.h"

namespace {

using namespace zrtc::client::signal;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::TempDir;

constexpr int64_t kNow = 1700000000;  // wall-clock seconds the housekeeping tests run at
constexpr int64_t kDay = 86400;

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void setMtime(const std::string& path, int64_t secs) {
  struct timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  // AT_SYMLINK_NOFOLLOW stamps a link itself, so its age can be set apart from that of its target.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extra 42000 microseconds show up as "042" in the dump names.
    zrtc::common::setWallClockForTesting([] { return kNow * 1000000 + 42000; });
  }
  void TearDown() override { zrtc::common::setWallClockForTesting(nullptr); }
  // A file of `size` bytes modified at `mtime`.
  void file(const std::string& name, size_t size, int64_t mtime) {
    dir_.write(name, std::string(size, 'x'));
    // Stamped after the write, which would otherwise set the time to the present.
    setMtime(dir_.file(name), mtime);
  }
  // A subdirectory holding an old file and a link to an old file outside: neither may go.
  void untouchables(int64_t mtime) {
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    dir_.write("sub/inner", "in");
    setMtime(dir_.file("sub/inner"), mtime);
    // Stamped after its contents, since creating "inner" moves the directory's own modification
    // time.
    setMtime(dir_.file("sub"), mtime);
    outside_.write("target", std::string(1000, 't'));
    setMtime(outside_.file("target"), mtime);
    ASSERT_EQ(symlink(outside_.file("target").c_str(), dir_.file("link").c_str()), 0);
    // The link itself is old as well, so it must be its file type, not its age, that keeps it from
    // deletion.
    setMtime(dir_.file("link"), mtime);
  }
  void expectUntouchablesKept() {
    EXPECT_TRUE(isDir(dir_.file("sub")));
    EXPECT_TRUE(dir_.exists("sub/inner"));
    // access follows the link, so this holds only while both the link and its target exist.
    EXPECT_EQ(access(dir_.file("link").c_str(), F_OK), 0);
    EXPECT_TRUE(outside_.exists("target"));
  }
  // A set makes the comparisons independent of the order in which the directory is read.
  std::set<std::string> names() {
    auto list = dir_.list();
    return std::set<std::string>(list.begin(), list.end());
  }
  TempDir dir_;
  TempDir outside_;
};

TEST_F(HousekeepingTest, CreateDirMakesEveryMissingLevel) {
  std::string a = dir_.file("a");
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  // Two levels are missing here, so the call has to create "b" before "c".
  EXPECT_EQ(createDir(a + "/b/c"), 0);
  EXPECT_TRUE(isDir(a + "/b"));
  EXPECT_TRUE(isDir(a + "/b/c"));
  // The mask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((a + "/b").c_str(), &st), 0);
  // With a mask of 077, for instance, 0755 becomes 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  EXPECT_EQ(createDir(a + "/b/c"), 1);
  // A trailing separator names the same directory.
  EXPECT_EQ(createDir(a + "/d/"), 0);
  EXPECT_TRUE(isDir(a + "/d"));
  // Nothing can be made under a regular file.
  dir_.write("plain", "x");
  EXPECT_EQ(createDir(dir_.file("plain") + "/x/y"), -1);
  // A relative name without a separator has no parent to make.
  std::string name = "brisvel-no-such-dir-" + std::to_string(getpid());
  EXPECT_EQ(createDir(name), -1);
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  // An empty path neither exists nor has a separator, so it fails like a bare name.
  EXPECT_EQ(createDir(""), -1);
}

TEST_F(HousekeepingTest, CreateDirDirectlyUnderTheRoot) {
  // The root exists, so the call returns before it looks for a parent.
  EXPECT_EQ(createDir("/"), 1);
  // An account that cannot write to the root would see mkdir fail for a reason that has nothing to
  // do with path handling.
  if (access("/", W_OK) != 0) GTEST_SKIP() << "the root is not writable here";
  std::string path = "/brisvel-createdir-" + std::to_string(getpid()) + "-" + std::to_string(rand());
  ASSERT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(createDir(path), 0);
  EXPECT_TRUE(isDir(path));
  EXPECT_EQ(createDir(path), 1);
  rmdir(path.c_str());
}

TEST_F(HousekeepingTest, FreeDiskSpaceIsTheFileSystemsSpace) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(".", &vfs), 0);
  // Taken from the working directory, so the comparison relies on the application files directory
  // being absent or on the same file system.
  uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  uint64_t got = getFreeDiskSpaceSize();
  EXPECT_GT(got, 0u);
  // Other processes write meanwhile.
  uint64_t diff = got > expected ? got - expected : expected - got;
  // 256ull << 20 is 268435456 bytes, the drift tolerated between the two readings.
  EXPECT_LT(diff, 256ull << 20);
}

TEST_F(HousekeepingTest, OlderThanDaysKeepsTheCutOff) {
  // The cut-off is 1700000000 - 432000 = 1699568000; this file is stamped 1699567999 and the next
  // one exactly at the cut-off.
  file("older", 10, kNow - 5 * kDay - 1);
  file("at-cutoff", 10, kNow - 5 * kDay);
  file("recent", 10, kNow - 3600);
  file("future", 10, kNow + 3600);
  untouchables(kNow - 30 * kDay);
  deleteFilesOlderThanDays(dir_.path(), 5);
  EXPECT_EQ(names(), (std::set<std::string>{"at-cutoff", "recent", "future", "sub", "link"}));
  expectUntouchablesKept();
  // Day count 0: every regular file, whatever its age.
  deleteFilesOlderThanDays(dir_.path(), 0);
  EXPECT_EQ(names(), (std::set<std::string>{"sub", "link"}));
  expectUntouchablesKept();
}

TEST_F(HousekeepingTest, OlderThanDaysOnAMissingDirectory) {
  LogCapture log;
  deleteFilesOlderThanDays(dir_.file("missing"), 1);
  EXPECT_TRUE(log.contains("deleteFilesOlderThanDays:" + dir_.file("missing") + " dayCount:1"));
  EXPECT_TRUE(log.contains("Failed to open directory: " + dir_.file("missing")));
}

TEST_F(HousekeepingTest, SizeLimitRemovesOldestFirst) {
  file("a", 100, kNow - 40);
  file("b", 200, kNow - 30);
  file("c", 300, kNow - 20);
  file("d", 400, kNow - 10);
  untouchables(kNow - 50 * kDay);
  // The cases share one directory and each starts from the files the previous one left, so their
  // order matters: the limit 600 meets 900 bytes, not 1000.
  struct Case {
    int64_t limit;
    int64_t freed;
    std::set<std::string> left;
  } cases[] = {
      {1000, 0, {"a", "b", "c", "d", "sub", "link"}},  // at the limit: nothing to do
      {999, 100, {"b", "c", "d", "sub", "link"}},
      {600, 500, {"d", "sub", "link"}},  // 900 -> 700 -> 400
      {0, 400, {"sub", "link"}},
      {0, 0, {"sub", "link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    int64_t elapsed = -1, freed = -1;
    LogCapture log;
    deleteFilesExceedingMaxTotalSize(dir_.path(), c.limit, elapsed, freed);
    EXPECT_EQ(freed, c.freed);
    EXPECT_GE(elapsed, 0);
    EXPECT_EQ(names(), c.left);
    // The "nothing to do" message must appear exactly when nothing was freed, including the last
    // case, where no regular file is left and 0 <= 0.
    EXPECT_EQ(log.contains("No files exceeding the maximum total size."), c.freed == 0);
    EXPECT_TRUE(log.contains("deleteFilesEMTS t:" + std::to_string(elapsed)));
  }
  expectUntouchablesKept();
}

TEST_F(HousekeepingTest, SizeLimitReportsTheTotalItRead) {
  file("a", 123, kNow);
  file("b", 77, kNow);
  LogCapture log;
  int64_t elapsed = 0, freed = 0;
  deleteFilesExceedingMaxTotalSize(dir_.path(), 1 << 20, elapsed, freed);
  EXPECT_TRUE(log.contains("deleteFilesEMTS dir:" + dir_.path() + " totalSize:200 maxTotalSize:1048576"));
  // The planted -1 shows that the call resets the value even when there is no directory to read.
  freed = -1;
  deleteFilesExceedingMaxTotalSize(dir_.file("missing"), 0, elapsed, freed);
  EXPECT_EQ(freed, 0);
  EXPECT_GE(elapsed, 0);
}

TEST_F(HousekeepingTest, DumpFileNames) {
  const char* saved = getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string saved_tz = saved ? saved : "";
  setenv("TZ", "UTC0", 1);
  // localtime_r need not read TZ again by itself, so the change is announced here and again after
  // the restore.
  tzset();
  // kNow is 2023-11-14 22:13:20 UTC; the clock adds 42 ms.
  std::string a = getDumpFileNameByName("rtc_event_send.log");
  std::string b = getDumpFileNameByName("rtc_event_send.log");
  // Restored before the assertions, since a failing ASSERT leaves the test and would pass the
  // changed zone on to later tests. A variable that was unset is unset again rather than made
  // empty.
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  std::regex shape("data/storage/el2/base/files/dump_data/dump_2023-11-14-22-13-20-042_([0-9]+)_rtc_event_send\\.log");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_match(a, ma, shape)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, shape)) << b;
  // The random part has to fit 32 unsigned bits, at most 4294967295.
  EXPECT_LE(std::stoull(ma[1].str()), 0xffffffffull);
  // A new random number on every call.
  EXPECT_NE(ma[1].str(), mb[1].str());
}

}  // namespace
