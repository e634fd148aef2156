/*
 * Checks that racing writers leave one complete version and no temporary file, and that failed
 * writes keep the earlier content. Both tests work on real files in a temporary directory.
 */
#include "client/common/atomic_file.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"

namespace {

using zrtc::common::readWholeFile;
using zrtc::common::writeFileAtomic;
using zrtc::testing_util::TempDir;

TEST(AtomicFile, ConcurrentWritersLeaveOneWholeVersion) {
  TempDir dir;
  const std::string path = dir.file("f.json");
  std::vector<std::string> versions;
  // Versions differ in letter and length, so a mixed or shortened file would equal none of them.
  for (int i = 0; i < 8; ++i) versions.push_back(std::string(20000 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) EXPECT_TRUE(writeFileAtomic(path, versions[i]));
    });
  for (auto& t : writers) t.join();
  std::string got;
  ASSERT_TRUE(readWholeFile(path, &got));
  EXPECT_EQ(std::set<std::string>(versions.begin(), versions.end()).count(got), 1u);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"f.json"});  // no temporary file left behind
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(writeFileAtomic(dir.file("f"), "old"));
  std::string error;
  // Nothing here creates the directory "missing", so the open of the temporary file fails and
  // fills error.
  EXPECT_FALSE(writeFileAtomic(dir.file("missing/f"), "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(writeFileAtomic("", "x"));
  // A directory that refuses new entries: the rename target stays as it was.
  if (geteuid() != 0) {
    // Without write permission on the directory no temporary file can be created. Root bypasses
    // that check, hence the condition.
    chmod(dir.path().c_str(), 0500);
    EXPECT_FALSE(writeFileAtomic(dir.file("f"), "new"));
    chmod(dir.path().c_str(), 0700);
  }
  EXPECT_EQ(dir.read("f"), "old");
}

}  // namespace
