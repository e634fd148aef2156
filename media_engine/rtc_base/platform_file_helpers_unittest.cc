/*
 * Checks the path and dynamic-loading helpers, first in isolation and then against the running
 * process. The directory cut gets literal strings and the cache gets a fake lookup, so their edge
 * cases need no real library. The later tests go through the public functions to the real file
 * system and loader, which ties them to Linux: /proc/self/exe and libm.so.6 have to be there.
 */
#include "rtc_base/platform_file_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

namespace {

using rtc::platform_file_internal::LibraryDirectoryFromFileName;
using rtc::platform_file_internal::OwnLibraryPathCache;

TEST(PlatformFileHelpersTest, AppFilesDirIsFixedAndFreshOnEveryCall) {
  std::string dir = getAppFilesDir();
  EXPECT_EQ(dir, "data/storage/el2/base/files");
  // 27 characters leaves no room for a leading or a trailing slash.
  EXPECT_EQ(dir.size(), 27u);
  dir += "/changed";
  EXPECT_EQ(getAppFilesDir(), "data/storage/el2/base/files");
}

TEST(PlatformFileHelpersTest, LibraryDirectoryCut) {
  EXPECT_EQ(LibraryDirectoryFromFileName("/usr/lib/libbrisvel.so"), "/usr/lib/");
  // Without a slash nothing is cut and the whole name comes back; with one, the slash itself is
  // kept.
  EXPECT_EQ(LibraryDirectoryFromFileName("libbrisvel.so"), "libbrisvel.so");
  EXPECT_EQ(LibraryDirectoryFromFileName("/"), "/");
  EXPECT_EQ(LibraryDirectoryFromFileName(""), "");
  EXPECT_EQ(LibraryDirectoryFromFileName(nullptr), "");

  // Longer than 1023 characters: cut to 1023 first, then after the last "/" within them.
  std::string long_name = "/a/" + std::string(1100, 'x') + "/lib.so";
  EXPECT_EQ(LibraryDirectoryFromFileName(long_name.c_str()), "/a/");
  // The 1020 d's, the slash and the two f's fill exactly 1023 characters, so the second slash is
  // the first one dropped and the cut falls back to the slash at index 1020.
  std::string long_dir = std::string(1020, 'd') + "/" + std::string(2, 'f') + "/lib.so";
  EXPECT_EQ(LibraryDirectoryFromFileName(long_dir.c_str()), std::string(1020, 'd') + "/");
  std::string no_slash(1500, 'n');
  EXPECT_EQ(LibraryDirectoryFromFileName(no_slash.c_str()), std::string(1023, 'n'));
}

TEST(PlatformFileHelpersTest, CacheIsFilledOnceAndRetriesWhileEmpty) {
  OwnLibraryPathCache cache;
  int calls = 0;
  const char* answer = nullptr;
  auto lookup = [&]() -> const char* {
    ++calls;
    return answer;
  };
  EXPECT_EQ(cache.Get(lookup), "");
  answer = "";
  EXPECT_EQ(cache.Get(lookup), "");
  answer = "/opt/app/libs/librtc.so";
  EXPECT_EQ(cache.Get(lookup), "/opt/app/libs/");
  answer = "/elsewhere/librtc.so";
  EXPECT_EQ(cache.Get(lookup), "/opt/app/libs/");
  // The null, the empty and the first real answer each cost a lookup; the fourth Get() is served
  // from the cache.
  EXPECT_EQ(calls, 3);
}

TEST(PlatformFileHelpersTest, OwnLibraryPathIsTheDirectoryOfThisBinary) {
  // Linked statically into the test program, the library's own file is the test program.
  char exe[PATH_MAX] = {};
  // readlink() does not terminate its result, hence the zeroed buffer, the byte held back and the
  // use of n as the length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  std::string path = getOwnLibraryPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), '/');
  char resolved[PATH_MAX] = {};
  // realpath() resolves links and drops the trailing slash, so exe_dir below is cut before its
  // last slash to match.
  ASSERT_NE(realpath(path.c_str(), resolved), nullptr);
  std::string exe_dir(exe, static_cast<size_t>(n));
  exe_dir = exe_dir.substr(0, exe_dir.rfind('/'));
  EXPECT_EQ(std::string(resolved), exe_dir);
  EXPECT_EQ(getOwnLibraryPath(), path);
}

TEST(PlatformFileHelpersTest, SharedLibraryOpenSymbolClose) {
  void* libm = openSharedLibrary("libm.so.6");
  ASSERT_NE(libm, nullptr);
  using CosFn = double (*)(double);
  auto cos_fn = reinterpret_cast<CosFn>(getSharedLibrarySymbol(libm, "cos"));
  ASSERT_NE(cos_fn, nullptr);
  EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
  EXPECT_EQ(getSharedLibrarySymbol(libm, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(closeSharedLibrary(libm), 0);
}

TEST(PlatformFileHelpersTest, SharedLibraryFailures) {
  EXPECT_EQ(openSharedLibrary("libdoes-not-exist-anywhere.so"), nullptr);
  EXPECT_EQ(openSharedLibrary(nullptr), nullptr);
  EXPECT_EQ(getSharedLibrarySymbol(nullptr, "cos"), nullptr);
  EXPECT_NE(closeSharedLibrary(nullptr), 0);
}

}  // namespace
