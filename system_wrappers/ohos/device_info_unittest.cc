/*
 * Checks the device facts reported for OHOS (ids, directories, model, OS, CPU and memory figures)
 * against files and platform texts that the tests lay out. The fixture builds a temporary tree,
 * points the code's file root at its fs directory and moves the process into its work directory; a
 * test then writes input files, calls the free functions or ZDeviceInfoImp and compares. The file
 * root, the working directory and remembered values such as the device id belong to the whole
 * process. A reset therefore stands for a restart, and the fixture undoes its changes after each
 * test.
 */
#include "system_wrappers/ohos/device_info.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtc_base/platform_file_helpers.h"
#include "testing/deviceinfo_testing.h"

namespace ZRtcEngine {
namespace {

using ohos_stub::DeviceInfoField;
using ::testing::MatchesRegex;

// A file that cannot be opened reads as an empty string, so a comparison with an id fails without
// an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the whole content of an existing file. Parent directories are not made, so MakeDirs or
// StorageDir has to run first.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Cuts the path at each slash after the leading one and makes every prefix: "/a1/b1" gives "/a1",
// then, when find returns npos, the full path. Results of mkdir are ignored because existing
// prefixes are expected.
void MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    ::mkdir(path.substr(0, pos).c_str(), 0755);
  }
}

// Keeps only the nine permission bits. A missing path gives 0, which matches none of the modes
// expected below.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A fake root for the /proc, /sys and storage files, and a working directory of its own for the
// application files directory.
class DeviceInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char root[] = "/tmp/device_info_test_XXXXXX";
    ASSERT_TRUE(::mkdtemp(root));
    root_ = root;
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof(cwd)));
    old_cwd_ = cwd;
    // Only the work directory is made here. The fs tree stays absent until a test creates it, so
    // by default no storage candidate exists.
    MakeDirs(root_ + "/work");
    ASSERT_EQ(0, ::chdir((root_ + "/work").c_str()));
    setDeviceInfoRootForTesting(root_ + "/fs");
    // Values remembered under an earlier root would otherwise answer for the new one.
    resetDeviceInfoForTesting();
    ohos_stub::ClearDeviceInfoOverrides();
  }
  void TearDown() override {
    setDeviceInfoRootForTesting("");
    resetDeviceInfoForTesting();
    ohos_stub::ClearDeviceInfoOverrides();
    // Leave the temporary tree before deleting it. If this fails, the assertion returns and the
    // tree stays on disk.
    ASSERT_EQ(0, ::chdir(old_cwd_.c_str()));
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string Fs(const std::string& path) const { return root_ + "/fs" + path; }
  // Makes the candidate that wins over the el1 ones and returns its path under the fake root.
  std::string StorageDir() {
    MakeDirs(Fs("/data/storage/el2/base/files"));
    return Fs("/data/storage/el2/base/files");
  }

  std::string root_;
  std::string old_cwd_;
};

TEST_F(DeviceInfoTest, NewIdIsAVersion4UuidStoredOwnerOnlyAndReadBackAfterARestart) {
  const std::string dir = StorageDir();
  const std::string id = getDeviceId();
  // The fixed 4 is the UUID version digit and [89ab] the variant digit; the other digits are free.
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(id, ReadFile(dir + "/zrtc_device_uuid"));
  EXPECT_EQ(0600u, ModeOf(dir + "/zrtc_device_uuid"));
  EXPECT_EQ(id, getDeviceId()) << "determined once";

  // Drops the remembered id, so the next call can return the same text only by reading the file.
  resetDeviceInfoForTesting();  // a new process
  EXPECT_EQ(id, getDeviceId());
}

// Trailing spaces, tabs and line ends are cut while inner spaces stay. Content that is empty after
// the cut counts as no id, so a new one is made and stored.
TEST_F(DeviceInfoTest, StoredIdsAreReadWithoutTheirLineEndAndBlankFilesAreReplaced) {
  struct Case {
    std::string content;
    std::string expected;  // empty: a new id
  };
  const std::vector<Case> cases = {
      {"stored-id\r\n", "stored-id"},
      {"id with inner spaces \t\n", "id with inner spaces"},
      {" \t\r\n", ""},
      {"", ""},
  };
  const std::string dir = StorageDir();
  for (const Case& c : cases) {
    // Without this the id of the previous case would be returned and the new file never read.
    resetDeviceInfoForTesting();
    WriteFile(dir + "/zrtc_device_uuid", c.content);
    const std::string id = getDeviceId();
    if (c.expected.empty()) {
      // 36 is the UUID text length: 32 hex digits and 4 hyphens.
      EXPECT_EQ(36u, id.size()) << "content \"" << c.content << "\"";
      EXPECT_EQ(id, ReadFile(dir + "/zrtc_device_uuid"));
      // WriteFile created the file with the default mode, so replacing the id must also narrow the
      // permissions.
      EXPECT_EQ(0600u, ModeOf(dir + "/zrtc_device_uuid"));
    } else {
      EXPECT_EQ(c.expected, id);
    }
  }
}

TEST_F(DeviceInfoTest, TheApplicationsIdWinsWithoutTouchingTheFile) {
  const std::string dir = StorageDir();
  WriteFile(dir + "/zrtc_device_uuid", "from-file");
  ZDeviceInfoImp info;
  info.setDeviceId("from-app");
  EXPECT_EQ("from-app", info.getDeviceId());
  EXPECT_EQ("from-file", ReadFile(dir + "/zrtc_device_uuid"));
  // An empty id withdraws the application's choice, and the stored one shows through again.
  info.setDeviceId("");
  EXPECT_EQ("from-file", info.getDeviceId());
}

// StorageDir is not called, so the lookup finds no candidate and falls back to the application
// files directory.
TEST_F(DeviceInfoTest, WithoutPlatformStorageTheAppFilesDirectoryIsUsedOwnerOnly) {
  const std::string dir = getDeviceStorageDir();
  EXPECT_EQ(getAppFilesDir(), dir);
  EXPECT_EQ(0700u, ModeOf(dir));
  // A relative path, resolved in the fixture's work directory: the parent must be owner-only too,
  // not just the last level.
  EXPECT_EQ(0700u, ModeOf("data"));
  const std::string id = getDeviceId();
  EXPECT_EQ(id, ReadFile(dir + "/zrtc_device_uuid"));
  EXPECT_EQ(dir + "/zrtc_log", getLogDir());
  EXPECT_EQ(0700u, ModeOf(dir + "/zrtc_log"));
}

// Candidates are added from the least to the most preferred, and each new one takes over. No reset
// lies between the calls, so the directory has to be looked up again each time.
TEST_F(DeviceInfoTest, StorageDirectoryIsTheFirstCandidateThatExists) {
  MakeDirs(Fs("/data/storage/el1/base"));
  EXPECT_EQ(Fs("/data/storage/el1/base"), getDeviceStorageDir());
  MakeDirs(Fs("/data/storage/el1/base/files"));
  EXPECT_EQ(Fs("/data/storage/el1/base/files"), getDeviceStorageDir());
  MakeDirs(Fs("/data/storage/el2/base/files"));
  EXPECT_EQ(Fs("/data/storage/el2/base/files"), getDeviceStorageDir());
}

TEST_F(DeviceInfoTest, ConcurrentFirstCallsMakeOneId) {
  StorageDir();
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized, so the results need no
  // lock. The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < ids.size(); ++i) threads.emplace_back([&ids, i] { ids[i] = getDeviceId(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1u, std::set<std::string>(ids.begin(), ids.end()).size());
}

// An empty or null brand and a null model are left out together with the joining space. With
// neither, the kernel name and machine from uname are joined instead.
TEST_F(DeviceInfoTest, ModelAndOsVersionComeFromThePlatformTexts) {
  struct utsname name;
  ASSERT_EQ(0, ::uname(&name));
  struct Case {
    const char* brand;
    const char* model;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Brisvel", "Tab 9", "Brisvel Tab 9"},
      {"", "Tab 9", "Tab 9"},
      {nullptr, "Tab 9", "Tab 9"},
      {"Brisvel", nullptr, "Brisvel"},
      {nullptr, nullptr, std::string(name.sysname) + " " + name.machine},
  };
  for (const Case& c : cases) {
    ohos_stub::SetDeviceInfoOverride(DeviceInfoField::kBrand, c.brand);
    ohos_stub::SetDeviceInfoOverride(DeviceInfoField::kProductModel, c.model);
    EXPECT_EQ(c.expected, getDeviceModel());
  }
  ohos_stub::SetDeviceInfoOverride(DeviceInfoField::kOsFullName, "OpenHarmony-5.0.1");
  EXPECT_EQ("OpenHarmony-5.0.1", getOsVersion());
  // An empty full name falls back to the release type; with that null as well, the version is an
  // empty string.
  ohos_stub::SetDeviceInfoOverride(DeviceInfoField::kOsFullName, "");
  ohos_stub::SetDeviceInfoOverride(DeviceInfoField::kOsReleaseType, "Release");
  EXPECT_EQ("Release", getOsVersion());
  ohos_stub::SetDeviceInfoOverride(DeviceInfoField::kOsReleaseType, nullptr);
  EXPECT_EQ("", getOsVersion());
  ohos_stub::SetDeviceInfoOverride(DeviceInfoField::kDeviceType, "tablet");
  EXPECT_EQ("tablet", getDeviceType());
}

// With no overrides set, the stub takes its texts from files under the host root. The quotes
// around PRETTY_NAME and the line ends of the DMI files must not reach the result.
TEST_F(DeviceInfoTest, HostStandInReadsOsReleaseAndDmiNames) {
  MakeDirs(root_ + "/host/etc");
  MakeDirs(root_ + "/host/sys/devices/virtual/dmi/id");
  WriteFile(root_ + "/host/etc/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  WriteFile(root_ + "/host/sys/devices/virtual/dmi/id/sys_vendor", "ACME\n");
  WriteFile(root_ + "/host/sys/devices/virtual/dmi/id/product_name", "Box 1\n");
  ohos_stub::SetDeviceInfoHostRoot(root_ + "/host");
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm)", getOsVersion());
  EXPECT_EQ("ACME Box 1", getDeviceModel());
  EXPECT_EQ("default", getDeviceType());
  // TearDown makes no such call itself, so the host root is put back here.
  ohos_stub::SetDeviceInfoHostRoot("");
}

// The processor number is not taken as a model, and a Hardware key with no value is passed over
// for the model name after it.
TEST_F(DeviceInfoTest, CpuModelIsTheFirstUsableCpuinfoLine) {
  struct Case {
    std::string cpuinfo;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"processor\t: 0\nHardware\t: Kirin 9000\n", "Kirin 9000"},
      {"Hardware\t:\nmodel name\t: Cortex-A78\n", "Cortex-A78"},
      {"model name : X\nCPU implementer\t: 0x41\n", "X"},
      {"CPU implementer\t: 0x41\n", "0x41"},
  };
  MakeDirs(Fs("/proc"));
  for (const Case& c : cases) {
    resetDeviceInfoForTesting();
    WriteFile(Fs("/proc/cpuinfo"), c.cpuinfo);
    EXPECT_EQ(c.expected, getCpuModelInfo()) << c.cpuinfo;
  }
  resetDeviceInfoForTesting();
  // The flags key is not a model key, so the lookup ends at the uname fallback.
  WriteFile(Fs("/proc/cpuinfo"), "flags : none\n");
  struct utsname name;
  ASSERT_EQ(0, ::uname(&name));
  EXPECT_EQ(name.machine, getCpuModelInfo()) << "without a usable line, the machine name";
}

// Usage is the busy share of the ticks passed since the last call, cut to a whole percent. With no
// earlier sample or no ticks passed it is 0.
TEST_F(DeviceInfoTest, CpuUsageComparesWithThePreviousSample) {
  MakeDirs(Fs("/proc/self"));
  WriteFile(Fs("/proc/stat"), "cpu 100 0 100 700 100 0 0 0\ncpu0 1 2 3\n");
  // The process name holds spaces and parentheses, so fields can be counted only after the last
  // ")". User and system ticks are 50 and 30, 80 together.
  WriteFile(Fs("/proc/self/stat"), "42 (a (b) c) S 1 2 3 4 5 6 7 8 9 10 50 30 0\n");
  EXPECT_EQ(0u, getSystemCpuUsage()) << "first sample";
  EXPECT_EQ(0u, getAppCpuUsage()) << "first sample";
  EXPECT_EQ(0u, getSystemCpuUsage()) << "counters did not move";

  WriteFile(Fs("/proc/stat"), "cpu 200 0 200 750 150 0 0 0\n");                        // +300 total, +100 idle+iowait
  WriteFile(Fs("/proc/self/stat"), "42 (a (b) c) S 1 2 3 4 5 6 7 8 9 10 110 70 0\n");  // +100 busy
  // Total goes from 1000 to 1300 and idle plus iowait from 800 to 900, so 200 of 300 ticks were
  // busy: 66.
  EXPECT_EQ(66u, getSystemCpuUsage());
  // The process went from 80 to 180 ticks, and 100 of the system's 300 gives 33.
  EXPECT_EQ(33u, getAppCpuUsage());
  ZDeviceInfoImp info;
  WriteFile(Fs("/proc/stat"), "cpu 300 0 300 750 150 0 0 0\n");
  // All 200 new ticks are busy. A fresh object gives 100 and not a first-sample 0 because the
  // previous sample is shared with the free function.
  EXPECT_EQ(100, info.getSystemCpuUsage());
}

TEST_F(DeviceInfoTest, CpuAbilityIsCoresTimesGigahertz) {
  // sysconf can return -1, so the count is held at 1 or more.
  const long cores = ::sysconf(_SC_NPROCESSORS_CONF) < 1 ? 1 : ::sysconf(_SC_NPROCESSORS_CONF);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "%f", static_cast<double>(cores));
  EXPECT_EQ(expected, getCpuAbility()) << "without the frequency file";
  MakeDirs(Fs("/sys/devices/system/cpu/cpu0/cpufreq"));
  // cpufreq states kHz, so 2400000 is 2.4 GHz; 8 cores would give "19.200000". Without the file
  // each core counts as 1 GHz, and that earlier answer must not be remembered.
  WriteFile(Fs("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"), "2400000\n");
  std::snprintf(expected, sizeof(expected), "%f", 2.4 * static_cast<double>(cores));
  EXPECT_EQ(expected, getCpuAbility());
  EXPECT_EQ(std::to_string(cores), getCpuCoreCount());
}

TEST_F(DeviceInfoTest, FixedTextsAndMemoryFigures) {
  EXPECT_EQ("harmonyos", getOsType());
  EXPECT_EQ("zrtc_sdk", getSdkType());
  EXPECT_EQ("v5.5.100", getSdkVersion());
  EXPECT_EQ("", getNetType());
  EXPECT_EQ("0", getMemMB()) << "no statm under the fake root";
  EXPECT_THAT(getMemCapacity(), MatchesRegex("[0-9]+\\.[0-9][0-9]"));
  // stoll throws on text that does not start with a number, which also fails the test.
  EXPECT_GT(std::stoll(getTotalMemMB()), 0);
}

}  // namespace
}  // namespace ZRtcEngine
