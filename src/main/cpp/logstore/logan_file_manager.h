// Owner of the log store's directory: checks the configuration, brings up the file core, names and rolls
// the daily files ("YYYY-MM-DD", local time), takes upload snapshots ("YYYY-MM-DD.temp") and removes old
// ones. Clean-ups and uploads touch only regular files whose names have those two shapes, inside logDir.
#ifndef SRC_MAIN_CPP_LOGSTORE_LOGAN_FILE_MANAGER_H_
#define SRC_MAIN_CPP_LOGSTORE_LOGAN_FILE_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumolog {

struct LoganInitConfig {
  std::string logDir;
  std::string mmapDir;
  int32_t fileMaxMB = 50;
  int32_t maxReversedDay = 7;
  int32_t debug = 0;
  bool mirrorToHilog = false;
  std::string encryptKey;
  std::string encryptIv;
};

// The key (and IV) used when the configuration brings none of exactly 16 characters. A setting whose
// default is the built-in value; whoever decrypts uploaded files must use the same one. Setting it affects
// the next successful Init only. Returns false (and changes nothing) for a value that is not 16 bytes.
bool SetLogDefaultKey(const std::string& key16);
std::string GetLogDefaultKey();

class LoganFileManager {
 public:
  static LoganFileManager& Instance();

  int32_t Init(const LoganInitConfig& config);
  bool IsInitialized() const { return initialized_.load(std::memory_order_acquire); }

  std::string CurrentDate() const;
  void EnsureRolling();
  bool HasFreeSpace();
  int64_t FreeDiskSpaceBytes() const;
  std::vector<std::string> ListAllEntries() const;
  static bool IsValidDateFile(const std::string& name);
  static int32_t DaysBetween(const std::string& a, const std::string& b);
  void DeleteFile(const std::string& path) const;
  void CleanTempFiles() const;
  void CleanOutdatedFiles() const;
  std::map<std::string, uint64_t> AllFilesInfo() const;
  void ClearAllLogs();
  std::string LogFilePath(const std::string& date) const;
  std::string TempFilePath(const std::string& date) const;
  std::string CopyTodayToTemp();
  std::string ResolveUploadPath(const std::string& date) const;
  void RemoveTempFile(const std::string& path) const;

  // The values Init settled on (for the facade and tests).
  std::string logDir() const;
  std::string mmapDir() const;
  int32_t fileMaxMB() const;
  int32_t maxReversedDay() const;
  std::string currentDateForTesting() const { return current_date_; }

  // Tests: forget everything (the file core too), as at process start. Call only while nothing else uses
  // the store.
  void ResetForTesting();
  // Tests: replaces the free-space measurement (bytes; -1 for a failed measurement); empty restores statvfs.
  static void SetFreeSpaceProbeForTesting(std::function<int64_t(const std::string&)> probe);

 private:
  LoganFileManager() = default;
  int64_t MeasureFreeSpace() const;
  bool IsSnapshotName(const std::string& name) const;
  bool IsRegularFile(const std::string& path) const;

  mutable std::recursive_mutex mutex_;  // Init holds it while its clean-ups read the settings
  std::string log_dir_;
  std::string mmap_dir_;
  int32_t file_max_mb_ = 50;
  int32_t max_reversed_day_ = 7;
  int32_t debug_ = 0;
  bool mirror_to_hilog_ = false;
  std::string key_;
  std::string iv_;
  std::atomic<bool> initialized_{false};
  std::string current_date_;  // write-queue thread only after Init
  int64_t last_space_check_sec_ = 0;
  bool has_space_ = true;
};

}  // namespace lumolog

#endif  // SRC_MAIN_CPP_LOGSTORE_LOGAN_FILE_MANAGER_H_
