/*
 * Keeps one log file per local day in a single directory, on top of the clogan core. Init settles
 * the settings, opens today's file and then clears leftover snapshots and old days; EnsureRolling
 * later moves the core to a new file when the date changes. CopyTodayToTemp makes a copy for
 * upload and RemoveTempFile takes it away again. Directory scans go through ListAllEntries and
 * then filter by name shape and file type. The default key and the free-space probe live outside
 * the object, under a mutex of their own.
 */
#include "src/main/cpp/logstore/logan_file_manager.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "client/common/wall_clock.h"
#include "src/main/cpp/logstore/clogan_core.h"
#include "src/main/cpp/logstore/log_store_log.h"

#include "log_store_build_settings.h"

namespace lumolog {
namespace {

constexpr int64_t kSpaceCheckPeriodSec = 60;
constexpr int64_t kMinFreeBytes = 5 * 1024 * 1024;
constexpr const char* kTempSuffix = ".temp";

// Guards the default key and the probe below; hold it while using either reference. Init asks for
// the default key while holding mutex_, so the order is mutex_ first, then this one, and the
// reverse could deadlock.
std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}

std::string& defaultKey() {
  static std::string* key = new std::string(BRISVEL_LOG_DEFAULT_KEY);
  return *key;
}

std::function<int64_t(const std::string&)>& freeSpaceProbe() {
  static std::function<int64_t(const std::string&)>* probe = new std::function<int64_t(const std::string&)>();
  return *probe;
}

int64_t statvfsFree(const std::string& dir) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex());
    // The probe runs with settingsMutex held, and that mutex is not recursive, so a probe must not
    // call the default-key functions.
    if (freeSpaceProbe()) return freeSpaceProbe()(dir);
  }
  struct statvfs sv {};
  if (statvfs(dir.c_str(), &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_bsize) * static_cast<int64_t>(sv.f_bavail);
}

// Creates missing levels parents first: for /a/b it makes /a and then /a/b. Failures are not
// reported here; Init notices them when the core cannot open its file.
void makeDirs(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) return;
  std::string prefix;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') {
      if (prefix.size() > 1) mkdir(prefix.c_str(), 0755);
    }
    prefix.push_back(path[i]);
  }
  if (prefix.size() > 1) mkdir(prefix.c_str(), 0755);
}

// A file already gone counts as removed, so callers need no existence check first. LUMO_LOG fills
// the leading [%s] itself, here and in the other messages.
void unlinkLogged(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    LUMO_LOG(kLogWarn, "[%s] unlink failed path=%s err=%d", path.c_str(), errno);
}

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// Local midnight of a date name, or -1.
int64_t dateToTime(const std::string& name) {
  // Only the length is checked. mktime carries large fields over, so 2024-13-45 becomes 14
  // February 2025 instead of an error.
  if (name.size() != 10) return -1;
  struct tm tm {};
  tm.tm_year = std::atoi(name.substr(0, 4).c_str()) - 1900;
  tm.tm_mon = std::atoi(name.substr(5, 2).c_str()) - 1;
  tm.tm_mday = std::atoi(name.substr(8, 2).c_str());
  // Reading both dates as standard time keeps days 86400 seconds apart. With daylight saving
  // applied, a span over the spring change would be an hour short and DaysBetween would lose a
  // day.
  tm.tm_isdst = 0;
  time_t t = mktime(&tm);
  return static_cast<int64_t>(t);
}

}  // namespace

bool SetLogDefaultKey(const std::string& key16) {
  if (key16.size() != 16) return false;
  std::lock_guard<std::mutex> lock(settingsMutex());
  defaultKey() = key16;
  return true;
}

std::string GetLogDefaultKey() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return defaultKey();
}

LoganFileManager& LoganFileManager::Instance() {
  static LoganFileManager* manager = new LoganFileManager();
  return *manager;
}

// Returns 0 when ready, -2 for an empty logDir and -3 when the core fails. After a success, later
// calls return 0 without looking at their config. A failed call leaves initialized_ false, and the
// next one overwrites the settings it took, so Init can be tried again.
int32_t LoganFileManager::Init(const LoganInitConfig& config) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (initialized_.load(std::memory_order_acquire)) return 0;
  log_dir_ = config.logDir;
  mmap_dir_ = config.mmapDir;
  file_max_mb_ = config.fileMaxMB;
  max_reversed_day_ = config.maxReversedDay;
  debug_ = config.debug;
  mirror_to_hilog_ = config.mirrorToHilog;
  key_ = config.encryptKey;
  iv_ = config.encryptIv;
  if (log_dir_.empty()) {
    LUMO_LOG(kLogError, "[%s] init failed: logDir empty");
    return -2;
  }
  if (mmap_dir_.empty()) mmap_dir_ = log_dir_ + "/mmap";
  if (key_.size() != 16) key_ = GetLogDefaultKey();
  if (iv_.size() != 16) iv_ = GetLogDefaultKey();
  if (max_reversed_day_ < 1) max_reversed_day_ = 7;
  if (file_max_mb_ < 1) file_max_mb_ = 50;
  makeDirs(log_dir_);
  makeDirs(mmap_dir_);
  clogan_debug(debug_);
  // The limit is widened before multiplying: 2048 MB times 1048576 is 2147483648, one more than
  // int32_t can hold.
  int rc = clogan_init(mmap_dir_, log_dir_, static_cast<int64_t>(file_max_mb_) * 1048576, key_, iv_);
  if (rc != CLOGAN_INIT_SUCCESS_MMAP && rc != CLOGAN_INIT_SUCCESS_MEMORY) {
    LUMO_LOG(kLogError, "[%s] clogan_init failed code=%d dir=%s", rc, log_dir_.c_str());
    return -3;
  }
  const std::string today = CurrentDate();
  rc = clogan_open(today);
  if (rc != CLOGAN_OPEN_SUCCESS) {
    LUMO_LOG(kLogError, "[%s] clogan_open failed code=%d date=%s", rc, today.c_str());
    return -3;
  }
  current_date_ = today;
  // Stored after the settings and current_date_, with release order, so a thread that sees
  // IsInitialized() true also sees those values.
  initialized_.store(true, std::memory_order_release);
  CleanTempFiles();
  CleanOutdatedFiles();
  LUMO_LOG(kLogInfo, "[%s] init ok dir=%s fileMaxMB=%d maxDay=%d", log_dir_.c_str(), file_max_mb_,
           max_reversed_day_);
  return 0;
}

std::string LoganFileManager::CurrentDate() const {
  time_t now = static_cast<time_t>(zrtc::common::wallClockSeconds());
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

void LoganFileManager::EnsureRolling() {
  if (!IsInitialized()) return;
  const std::string today = CurrentDate();
  if (today == current_date_) return;
  // Flushed before the new file is opened, so that lines cached for the old day are written out
  // while its file is still the current one.
  clogan_flush();
  int rc = clogan_open(today);
  if (rc == CLOGAN_OPEN_SUCCESS) {
    LUMO_LOG(kLogInfo, "[%s] rollover %s -> %s", current_date_.c_str(), today.c_str());
    current_date_ = today;
  } else {
    // current_date_ keeps the old day, so the next call sees the difference again and retries.
    LUMO_LOG(kLogError, "[%s] rollover open failed code=%d date=%s", rc, today.c_str());
  }
}

bool LoganFileManager::HasFreeSpace() {
  const int64_t now = zrtc::common::wallClockSeconds();
  std::string dir;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (now < last_space_check_sec_ + kSpaceCheckPeriodSec) return has_space_;
    // Set before measuring, so callers arriving in the meantime get the previous answer instead of
    // measuring too. The measurement itself runs without mutex_, so a slow file system does not
    // hold up readers of the settings.
    last_space_check_sec_ = now;
    dir = log_dir_;
  }
  int64_t free_bytes = statvfsFree(dir);
  const bool unlimited = free_bytes < 0;
  bool space;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Exactly 5242880 free bytes is too little, 5242881 is enough. A failed measurement counts as
    // room, so writing goes on.
    has_space_ = unlimited || free_bytes > kMinFreeBytes;
    space = has_space_;
  }
  if (!space) {
    LUMO_LOG(kLogWarn, "[%s] low disk space, drop writes. free=%lld bytes", static_cast<long long>(free_bytes));
  }
  return space;
}

int64_t LoganFileManager::FreeDiskSpaceBytes() const { return statvfsFree(logDir()); }

// Names are collected before anything is deleted, so callers do not change the directory while it
// is being read. An empty or unreadable directory gives an empty list.
std::vector<std::string> LoganFileManager::ListAllEntries() const {
  std::vector<std::string> names;
  const std::string dir = logDir();
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

// Checks the shape, not the calendar, so 2024-13-45 passes. A name that passes holds no slash and
// cannot lead out of the directory.
bool LoganFileManager::IsValidDateFile(const std::string& name) {
  if (name.size() != 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    const char ch = name[i];
    if (i == 4 || i == 7) {
      if (ch != '-') return false;
    } else if (ch < '0' || ch > '9') {
      return false;
    }
  }
  return true;
}

// Negative when b is the earlier date. An unusable date gives 0, the same as today, so
// CleanOutdatedFiles keeps such a file.
int32_t LoganFileManager::DaysBetween(const std::string& a, const std::string& b) {
  int64_t ta = dateToTime(a), tb = dateToTime(b);
  if (ta < 0 || tb < 0) return 0;
  return static_cast<int32_t>((tb - ta) / 86400);
}

void LoganFileManager::DeleteFile(const std::string& path) const {
  if (!path.empty()) unlinkLogged(path);
}

bool LoganFileManager::IsSnapshotName(const std::string& name) const {
  return name.size() == 15 && endsWith(name, kTempSuffix) && IsValidDateFile(name.substr(0, 10));
}

bool LoganFileManager::IsRegularFile(const std::string& path) const {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link with a daily name is refused whatever it
  // points to.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only our own snapshots go: a ".temp" file of another shape, or a link, is not ours.
void LoganFileManager::CleanTempFiles() const {
  const std::string dir = logDir();
  for (const std::string& name : ListAllEntries()) {
    const std::string path = dir + "/" + name;
    if (IsSnapshotName(name) && IsRegularFile(path)) unlinkLogged(path);
  }
}

// Only dated daily files old enough go; anything else in the directory belongs to someone else.
void LoganFileManager::CleanOutdatedFiles() const {
  const int32_t max_days = maxReversedDay();
  if (max_days < 1) return;
  const std::string dir = logDir();
  const std::string today = CurrentDate();
  for (const std::string& name : ListAllEntries()) {
    const std::string path = dir + "/" + name;
    if (!IsValidDateFile(name) || !IsRegularFile(path)) continue;
    const int32_t days = DaysBetween(name, today);
    // On 2024-03-08 with a limit of 7, 2024-03-01 gives 7 and goes, while 2024-03-02 gives 6 and
    // stays. A future date gives a negative count and stays.
    if (days >= max_days) {
      unlinkLogged(path);
      LUMO_LOG(kLogInfo, "[%s] delete outdated %s (days=%d)", name.c_str(), days);
    }
  }
}

std::map<std::string, uint64_t> LoganFileManager::AllFilesInfo() const {
  std::map<std::string, uint64_t> out;
  const std::string dir = logDir();
  for (const std::string& name : ListAllEntries()) {
    if (!IsValidDateFile(name)) continue;
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      out[name] = static_cast<uint64_t>(st.st_size);
  }
  return out;
}

void LoganFileManager::ClearAllLogs() {
  const std::string dir = logDir();
  for (const std::string& name : ListAllEntries()) {
    const std::string path = dir + "/" + name;
    if ((IsValidDateFile(name) || IsSnapshotName(name)) && IsRegularFile(path)) unlinkLogged(path);
  }
  if (IsInitialized()) {
    const std::string today = CurrentDate();
    // Today's file was among those removed, so it has to be opened anew.
    clogan_open(today);
    current_date_ = today;
  }
}

std::string LoganFileManager::LogFilePath(const std::string& date) const { return logDir() + "/" + date; }

std::string LoganFileManager::TempFilePath(const std::string& date) const {
  return logDir() + "/" + date + kTempSuffix;
}

std::string LoganFileManager::CopyTodayToTemp() {
  if (!IsInitialized()) return std::string();
  const std::string today = CurrentDate();
  // Without the flush the copy would miss lines still in the core's cache.
  clogan_flush();
  const std::string source = LogFilePath(today);
  const std::string snapshot = TempFilePath(today);
  // If a link has this name, opening it for output would write through to its target, so the name
  // is cleared first.
  unlinkLogged(snapshot);
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    LUMO_LOG(kLogError, "[%s] copyTodayToTemp open src failed: %s", source.c_str());
    return std::string();
  }
  std::ofstream out(snapshot, std::ios::binary | std::ios::trunc);
  if (!out) {
    LUMO_LOG(kLogError, "[%s] copyTodayToTemp open dst failed: %s", snapshot.c_str());
    return std::string();
  }
  out << in.rdbuf();
  // Buffered bytes may fail only when written out, for example on a full disk, so the flush comes
  // before the check.
  out.flush();
  if (!out) {
    // A half-written snapshot would upload as a cut file.
    out.close();
    unlinkLogged(snapshot);
    LUMO_LOG(kLogError, "[%s] copyTodayToTemp open dst failed: %s", snapshot.c_str());
    return std::string();
  }
  return snapshot;
}

std::string LoganFileManager::ResolveUploadPath(const std::string& date) const {
  if (!IsValidDateFile(date)) return std::string();
  const std::string path = LogFilePath(date);
  return IsRegularFile(path) ? path : std::string();
}

void LoganFileManager::RemoveTempFile(const std::string& path) const {
  const std::string dir = logDir();
  // The path must be logDir, a slash and a snapshot name, compared as text. For
  // logDir/../2024-03-08.temp the prefix matches, but the rest has 18 characters instead of 15 and
  // is refused below.
  if (dir.empty() || path.size() <= dir.size() + 1 || path.compare(0, dir.size() + 1, dir + "/") != 0) return;
  if (!IsSnapshotName(path.substr(dir.size() + 1))) return;
  unlinkLogged(path);
}

std::string LoganFileManager::logDir() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return log_dir_;
}

std::string LoganFileManager::mmapDir() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return mmap_dir_;
}

int32_t LoganFileManager::fileMaxMB() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return file_max_mb_;
}

int32_t LoganFileManager::maxReversedDay() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return max_reversed_day_;
}

void LoganFileManager::ResetForTesting() {
  clogan_reset_for_testing();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_dir_.clear();
  mmap_dir_.clear();
  file_max_mb_ = 50;
  max_reversed_day_ = 7;
  debug_ = 0;
  mirror_to_hilog_ = false;
  key_.clear();
  iv_.clear();
  initialized_.store(false, std::memory_order_release);
  current_date_.clear();
  // Zero makes the next HasFreeSpace measure at once instead of using a cached answer.
  last_space_check_sec_ = 0;
  has_space_ = true;
}

void LoganFileManager::SetFreeSpaceProbeForTesting(std::function<int64_t(const std::string&)> probe) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  freeSpaceProbe() = std::move(probe);
}

}  // namespace lumolog
