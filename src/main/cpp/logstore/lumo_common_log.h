// The log store's entry point: static operations over process-wide state. Lines go to one write-queue
// thread that owns every call into the file core after Init, in the order posted; AddLog itself does no
// file input or output.
#ifndef SRC_MAIN_CPP_LOGSTORE_LUMO_COMMON_LOG_H_
#define SRC_MAIN_CPP_LOGSTORE_LUMO_COMMON_LOG_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "src/main/cpp/logstore/logan_file_manager.h"
#include "src/main/cpp/logstore/logan_http_client.h"

namespace lumolog {

using PathCallback = std::function<void(int32_t code, const std::string& path)>;

// Longest line kept; longer ones are cut to this many bytes.
constexpr size_t kMaxLogLineBytes = 65536;
// Text waiting for the write queue beyond this is dropped (with a warning for the first three lines).
constexpr size_t kMaxPendingLogBytes = 32u << 20;

class LUMOCommonLog {
 public:
  static int32_t Init(const LoganInitConfig& config);
  static bool IsInitialized();
  static void AddLog(const std::string& text, int32_t level);
  static void Flush();
  static void FlushSync();
  // code 0 with the path, -1 not initialised, -2 empty or not a "YYYY-MM-DD" date, -6 no file for it.
  static void GetUploadFilePathByDate(const std::string& date, PathCallback callback);
  static std::map<std::string, uint64_t> AllFilesInfo();
  static void ClearAllLogs();
  static void UploadByDate(const std::string& url, const std::string& date, const std::string& appId,
                           const std::string& unionId, const std::string& deviceId, ResultCallback callback);
  static void AddUploadRecord(const std::string& deviceId, const std::string& date, ResultCallback callback);
  static void QueryNeedUpload(const std::string& deviceId, ResultCallback callback);
  static void DeleteLogUploaded(const std::string& deviceId, ResultCallback callback);
  static void QueryDevConfigNeedUpload(const std::string& deviceId, ResultCallback callback);
  static void DeleteDevConfigUploaded(const std::string& deviceId, ResultCallback callback);

  static void SetDomain(const std::string& domain);
  static std::string GetDomain();
  static void SetMirrorToHilog(bool mirror);
  static void SetUploadPlatform(int32_t platform);
  static int32_t GetUploadPlatform();
  static void SetAppVersion(const std::string& version);
  static std::string GetAppVersion();
  static void SetBundleVersion(const std::string& version);
  static std::string GetBundleVersion();

  // At unload: writes every line already added, flushes, and ends the worker thread. A later Init starts it
  // again; until then operations that need the worker are discarded.
  static void Shutdown();

  // Tests: waits for the queue to drain, then returns the facade, the file manager and the file core to
  // their state at load. The worker thread keeps running.
  static void ResetForTesting();
};

}  // namespace lumolog

#endif  // SRC_MAIN_CPP_LOGSTORE_LUMO_COMMON_LOG_H_
