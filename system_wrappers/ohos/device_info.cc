/*
 * Gathers device, OS, CPU and memory facts from the platform's device info calls, from /proc and
 * /sys, and from libc, and formats most of them as text. The device id, CPU model and log
 * directory are worked out on first use and then cached, while the two CPU usage functions compare
 * a new reading with the one kept from the previous call. Each such state has its own mutex, and
 * g_root_mutex is taken last, inside the others, when HostPath builds a path. ZDeviceInfoImp
 * forwards to the free functions and so shares their caches and samples.
 */
#include "system_wrappers/ohos/device_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "deviceinfo.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"

namespace ZRtcEngine {
namespace {

constexpr char kDeviceIdFileName[] = "/zrtc_device_uuid";
constexpr char kLogDirName[] = "/zrtc_log";
// Tried in this order by getDeviceStorageDir; the first that is a directory wins, so reordering
// can move the stored device id and the logs.
constexpr const char* kStorageCandidates[] = {
    "/data/storage/el2/base/files",
    "/data/storage/el1/base/files",
    "/data/storage/el2/base",
    "/data/storage/el1/base",
};

std::mutex g_root_mutex;
// Prefix put before the absolute paths given to HostPath; empty means the real file system.
std::string g_root;

std::string HostPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  return g_root + path;
}

// user_id comes from the application and is not written to disk; cached_id is the stored or
// generated one. Keeping them apart lets an emptied user_id bring cached_id back.
struct DeviceIdState {
  std::mutex mutex;
  std::string user_id;
  std::string cached_id;
};
DeviceIdState& deviceIdState() {
  // Allocated once and never freed, like the other state holders below, so that a thread still
  // running at process exit does not meet a destroyed mutex.
  static DeviceIdState* s = new DeviceIdState();
  return *s;
}

struct Generator {
  std::mutex mutex;
  bool seeded = false;
  std::mt19937_64 engine;
};
Generator& generator() {
  static Generator* g = new Generator();
  return *g;
}

struct CpuModelState {
  std::mutex mutex;
  std::string model;
};
CpuModelState& cpuModelState() {
  static CpuModelState* s = new CpuModelState();
  return *s;
}

// The previous reading of getAppCpuUsage: user and system are this process's ticks, total is the
// ticks of the whole machine. Until present is set the numbers mean nothing.
struct ProcessCpuSample {
  std::mutex mutex;
  bool present = false;
  uint64_t user = 0;
  uint64_t system = 0;
  uint64_t total = 0;
};
ProcessCpuSample& processSample() {
  static ProcessCpuSample* s = new ProcessCpuSample();
  return *s;
}

using CpuCounters = std::array<uint64_t, 8>;
// The previous reading of getSystemCpuUsage, with the counters in the order of the "cpu" line:
// user, nice, system, idle, iowait, irq, softirq, steal.
struct SystemCpuSample {
  std::mutex mutex;
  bool present = false;
  CpuCounters counters{};
};
SystemCpuSample& systemSample() {
  static SystemCpuSample* s = new SystemCpuSample();
  return *s;
}

struct LogDirState {
  std::mutex mutex;
  std::string dir;
};
LogDirState& logDirState() {
  static LogDirState* s = new LogDirState();
  return *s;
}

// Constructing a std::string from a null pointer is undefined, so platform texts pass through here
// first.
std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

std::string StripTrailingBlanks(std::string text) {
  while (!text.empty()) {
    char c = text.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    text.pop_back();
  }
  return text;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NewDeviceUuid() {
  uint64_t a, b;
  {
    Generator& g = generator();
    std::lock_guard<std::mutex> lock(g.mutex);
    // Seeding happens once per process; reseeding on each call could repeat an earlier sequence.
    if (!g.seeded) {
      const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      g.engine.seed(now ^ static_cast<uint64_t>(::getpid()));
      g.seeded = true;
    }
    a = g.engine();
    b = g.engine();
  }
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(a >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  // The high four bits become the UUID version, 4, and the low four stay random: 0xAB turns into
  // 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become binary 10, the standard UUID variant: 0xC5 turns into 0x85.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminator make 37.
  char text[37];
  std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return std::string(text, 36);
}

// Writes `text` owner-only through a temporary file that nobody else can have made, renamed over `path`.
bool WriteOwnerOnly(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target because rename replaces a file atomically only
  // within one file system. mkstemp fills in the six X characters in place.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t written = 0;
  while (ok && written < text.size()) {
    // write may accept only part of the text, so the loop resumes at the offset reached; an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      written += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that path does not come to name a file whose content
  // was never written out. The call stands left of "&& ok" here and in the next line so that it
  // runs even after an earlier failure; otherwise the descriptor would leak.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  // On failure only the temporary file goes; whatever was at path before is still there.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool ReadSystemCpuTimes(CpuCounters* counters) {
  std::ifstream in(HostPath("/proc/stat"));
  std::string first;
  // The first line of /proc/stat sums all cores and starts with exactly "cpu"; the per-core lines
  // start with "cpu0", "cpu1" and so on.
  if (!in || !(in >> first) || first != "cpu") return false;
  for (uint64_t& c : *counters) {
    if (!(in >> c)) return false;
  }
  return true;
}

uint64_t Sum(const CpuCounters& counters) {
  uint64_t total = 0;
  for (uint64_t c : counters) total += c;
  return total;
}

long ConfiguredProcessors() {
  long cores = ::sysconf(_SC_NPROCESSORS_CONF);
  // sysconf reports failure as -1; a floor of 1 keeps the count usable as a factor in
  // getCpuAbility.
  return cores < 1 ? 1 : cores;
}

int ParseIntOrZero(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be one number within int range: "42" gives 42, while "42x", "x" and an
  // overflowing value give 0.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int>(v);
}

}  // namespace

std::string getDeviceType() { return TextOrEmpty(OH_GetDeviceType()); }

void setZrtcUserDeviceId(const std::string& id) {
  DeviceIdState& s = deviceIdState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.user_id = id;
}

std::string getDeviceId() {
  DeviceIdState& s = deviceIdState();
  // Held through the file read and write, so two threads making the first call cannot generate
  // different ids.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.user_id.empty()) return s.user_id;
  if (!s.cached_id.empty()) return s.cached_id;
  const std::string path = getDeviceStorageDir() + kDeviceIdFileName;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream content;
      content << in.rdbuf();
      // A trailing line break in the file does not become part of the id, and a file holding only
      // blanks counts as no id.
      std::string id = StripTrailingBlanks(content.str());
      if (!id.empty()) {
        s.cached_id = id;
        return s.cached_id;
      }
    }
  }
  // Cached before the write is tried: if storing fails, the id still stays the same for this
  // process, but a later process will not find it.
  s.cached_id = NewDeviceUuid();
  if (!WriteOwnerOnly(path, s.cached_id)) RTC_LOG(LS_WARNING) << "getDeviceId: the device id was not stored";
  return s.cached_id;
}

std::string getDeviceModel() {
  const std::string brand = TextOrEmpty(OH_GetBrand());
  const std::string model = TextOrEmpty(OH_GetProductModel());
  if (!brand.empty() && !model.empty()) return brand + " " + model;
  if (!brand.empty()) return brand;
  if (!model.empty()) return model;
  // Without brand and model, the kernel's system name and machine type stand in; the result is
  // empty only if uname fails too.
  struct utsname name;
  if (::uname(&name) != 0) return std::string();
  return std::string(name.sysname) + " " + name.machine;
}

std::string getOsType() { return "harmonyos"; }

std::string getOsVersion() {
  const std::string full = TextOrEmpty(OH_GetOSFullName());
  if (!full.empty()) return full;
  return TextOrEmpty(OH_GetOsReleaseType());
}

std::string getSdkType() { return "zrtc_sdk"; }

std::string getSdkVersion() { return "v5.5.100"; }

std::string getCpuCoreCount() { return std::to_string(ConfiguredProcessors()); }

unsigned int getAppCpuUsage() {
  ProcessCpuSample& sample = processSample();
  std::lock_guard<std::mutex> lock(sample.mutex);
  std::ifstream in(HostPath("/proc/self/stat"));
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  // The process name in parentheses may itself contain spaces and ")", as in "12 (a) b) S 1", so
  // the last ")" is the one that ends it. Field 3 starts two characters later.
  const size_t paren = line.rfind(')');
  if (paren == std::string::npos) return 0;
  // Tokens from field 3 on; user time is field 14, system time field 15.
  std::istringstream fields(paren + 2 <= line.size() ? line.substr(paren + 2) : std::string());
  uint64_t user = 0, system = 0;
  std::string token;
  // A line that ends early leaves the times not reached at 0.
  for (int field = 3; field <= 15 && fields >> token; ++field) {
    if (field == 14) user = std::strtoull(token.c_str(), nullptr, 10);
    if (field == 15) system = std::strtoull(token.c_str(), nullptr, 10);
  }
  CpuCounters counters{};
  const uint64_t total = ReadSystemCpuTimes(&counters) ? Sum(counters) : 0;
  if (!sample.present) {
    sample.user = user;
    sample.system = system;
    sample.total = total;
    sample.present = true;
    return 0;
  }
  // The old values are saved and the new ones stored before the early return below, so the next
  // call measures from this reading even when this one reports 0.
  const uint64_t prev_busy = sample.user + sample.system;
  const uint64_t prev_total = sample.total;
  sample.user = user;
  sample.system = system;
  sample.total = total;
  if (total <= prev_total) return 0;
  // Subtracting as doubles lets a falling count become negative, to be clamped to 0, where
  // unsigned arithmetic would wrap. With busy going from 100 to 150 and total from 1000 to 1400,
  // usage is 50 / 400 * 100 = 12.5, returned as 12. The total spans all cores, so 100 means the
  // whole machine.
  const double busy = static_cast<double>(user + system) - static_cast<double>(prev_busy);
  double usage = busy / static_cast<double>(total - prev_total) * 100.0;
  usage = std::min(100.0, std::max(0.0, usage));
  return static_cast<unsigned int>(usage);
}

std::string getCpuUtilization() { return std::to_string(getAppCpuUsage()); }

unsigned int getSystemCpuUsage() {
  SystemCpuSample& sample = systemSample();
  std::lock_guard<std::mutex> lock(sample.mutex);
  CpuCounters now{};
  // A failed read leaves the stored sample alone, and the next good read compares with it.
  if (!ReadSystemCpuTimes(&now)) return 0;
  if (!sample.present) {
    sample.counters = now;
    sample.present = true;
    return 0;
  }
  const CpuCounters prev = sample.counters;
  sample.counters = now;
  const uint64_t total = Sum(now), prev_total = Sum(prev);
  if (total <= prev_total) return 0;
  // Waiting for I/O counts as idle. If total goes from 1000 to 1200 and idle from 700 to 850, then
  // 50 of 200 ticks were busy and the result is 25.
  const uint64_t idle = now[3] + now[4], prev_idle = prev[3] + prev[4];
  const uint64_t total_delta = total - prev_total;
  // An idle sum that went down counts as no idle time, and the cap at total_delta keeps the
  // unsigned subtraction below from wrapping.
  const uint64_t idle_delta = std::min(idle > prev_idle ? idle - prev_idle : 0, total_delta);
  const double usage = static_cast<double>(total_delta - idle_delta) / static_cast<double>(total_delta) * 100.0;
  return static_cast<unsigned int>(std::min(100.0, usage));
}

std::string getCpuSystem() { return std::to_string(getSystemCpuUsage()); }

std::string getMemMB() {
  std::ifstream in(HostPath("/proc/self/statm"));
  if (!in) return "0";
  uint64_t size = 0, resident = 0;
  in >> size >> resident;
  // statm counts in pages, so 25600 resident pages of 4096 bytes make 104857600 bytes, which the
  // shift by 20 turns into 100.
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  return std::to_string((resident * static_cast<uint64_t>(page)) >> 20);
}

std::string getTotalMemMB() {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return "0";
  // totalram is in units of mem_unit bytes; widening to 64 bits before multiplying avoids overflow
  // where the field is 32 bits wide.
  return std::to_string((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20);
}

std::string getMemCapacity() {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return "0";
  char text[32];
  // In units of 2^30 bytes with two decimals: 6442450944 bytes give "6.00".
  std::snprintf(text, sizeof(text), "%.2f",
                static_cast<double>(static_cast<uint64_t>(info.totalram) * info.mem_unit) / (1ULL << 30));
  return text;
}

std::string getCpuModelInfo() {
  CpuModelState& s = cpuModelState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.model.empty()) return s.model;
  std::ifstream in(HostPath("/proc/cpuinfo"));
  std::string line;
  while (in && std::getline(in, line)) {
    // rfind with position 0 tests only the start of the line. The first line with one of these
    // prefixes and a value wins, whichever prefix it is.
    if (line.rfind("Hardware", 0) != 0 && line.rfind("model name", 0) != 0 && line.rfind("CPU implementer", 0) != 0)
      continue;
    const size_t colon = line.find(':');
    // The value starts after the colon and one space, so a line with nothing there is passed over
    // and the search goes on.
    if (colon == std::string::npos || line.size() <= colon + 2) continue;
    s.model = line.substr(colon + 2);
    break;
  }
  // The machine type is cached like a real model. If uname fails as well, the model stays empty
  // and the next call searches again.
  if (s.model.empty()) {
    struct utsname name;
    if (::uname(&name) == 0) s.model = name.machine;
  }
  return s.model;
}

std::string getCpuBrandString() {
  const std::string hardware = TextOrEmpty(OH_GetHardwareModel());
  return hardware.empty() ? getCpuModelInfo() : hardware;
}

std::string getCpuAbility() {
  const long cores = ConfiguredProcessors();
  double ability = static_cast<double>(cores);
  std::ifstream in(HostPath("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
  unsigned long khz = 0;
  // The maximum frequency of cpu0 in GHz times the core count: 2400000 kHz on 8 cores gives
  // "19.200000". If the frequency cannot be read, the core count alone is used, "8.000000", so the
  // two scales differ.
  if (in && (in >> khz) && khz != 0) ability = static_cast<double>(khz) / 1000000.0 * static_cast<double>(cores);
  char text[64];
  std::snprintf(text, sizeof(text), "%f", ability);
  return text;
}

std::string getNetType() { return std::string(); }

std::string getLogDir() {
  LogDirState& s = logDirState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The directory is chosen and created once per process; a root changed later has no effect here
  // until resetDeviceInfoForTesting clears the cache.
  if (s.dir.empty()) {
    s.dir = getDeviceStorageDir() + kLogDirName;
    ::mkdir(s.dir.c_str(), 0700);
  }
  return s.dir;
}

std::string getDeviceStorageDir() {
  for (const char* candidate : kStorageCandidates) {
    const std::string path = HostPath(candidate);
    if (IsDirectory(path)) return path;
  }
  // Unlike the candidates, this path is used as getAppFilesDir returns it, without the g_root
  // prefix.
  const std::string files = getAppFilesDir();
  createOwnerOnlyDirectories(files);
  return files;
}

void createOwnerOnlyDirectories(const std::string& path) {
  // Parents come before children: "/a/b" tries "/a", then "/a/b". Searching from index 1 skips the
  // leading slash, and an empty path creates nothing. Errors from mkdir are not reported, so a
  // caller that needs the directory must check for it.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string part = pos == std::string::npos ? path : path.substr(0, pos);
    if (!part.empty() && !IsDirectory(part)) ::mkdir(part.c_str(), 0700);
    if (pos == std::string::npos) break;
  }
}

void setDeviceInfoRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  // "/" is stored as empty because the paths appended already begin with a slash.
  g_root = root == "/" ? std::string() : root;
}

// Each lock is released before the next is taken, except the last. The root, the random generator
// and the id file on disk are left alone, so getDeviceId may read the same id back.
void resetDeviceInfoForTesting() {
  {
    DeviceIdState& s = deviceIdState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.user_id.clear();
    s.cached_id.clear();
  }
  {
    CpuModelState& s = cpuModelState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.model.clear();
  }
  {
    ProcessCpuSample& s = processSample();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Clearing the flag is enough, since the next call overwrites the numbers and reports 0 as a
    // first call does.
    s.present = false;
  }
  {
    SystemCpuSample& s = systemSample();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.present = false;
  }
  LogDirState& s = logDirState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.dir.clear();
}

// The namespace prefix is needed where the free function has the member's name; without it the
// member would call itself.
std::string ZDeviceInfoImp::getDeviceType() { return ZRtcEngine::getDeviceType(); }
std::string ZDeviceInfoImp::getSdkVersion() { return ZRtcEngine::getSdkVersion(); }
std::string ZDeviceInfoImp::getDeviceId() { return ZRtcEngine::getDeviceId(); }
void ZDeviceInfoImp::setDeviceId(const std::string& id) { setZrtcUserDeviceId(id); }
std::string ZDeviceInfoImp::getDeviceModel() { return ZRtcEngine::getDeviceModel(); }
std::string ZDeviceInfoImp::getOSVersion() { return getOsVersion(); }
std::string ZDeviceInfoImp::getLogDir() { return ZRtcEngine::getLogDir(); }
// Goes through the text form and the shared sample, so a call here also restarts the interval for
// users of the free functions.
int ZDeviceInfoImp::getAppCpuUsage() { return ParseIntOrZero(getCpuUtilization()); }
int ZDeviceInfoImp::getSystemCpuUsage() { return ParseIntOrZero(getCpuSystem()); }

}  // namespace ZRtcEngine
