// The process-wide front door for event records. Records go either to the persistent store (the default) or,
// when the setting "event_report_v2_enable" is not "true", into an in-memory queue of comma-separated lines
// that "EventReport_thread" posts to the report service. The same object writes and sends crash records and
// carries the local log upload.
#ifndef CLIENT_REPORT_EVENT_REPORT_H_
#define CLIENT_REPORT_EVENT_REPORT_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/common/singleton.h"
#include "client/report/user_info.h"

namespace rtc {
class AsyncInvoker;
class Thread;
}  // namespace rtc

namespace zrtc {
namespace client {
namespace config_manager {
class SDKConfigManager;
}  // namespace config_manager
namespace report {

class ZRtcEventReportV2;

struct ZRTC_ERROR_LEVEL_VItem {
  std::string level;
};
// Error code (decimal text) to level; codes not listed are "Warn".
extern const std::unordered_map<std::string, ZRTC_ERROR_LEVEL_VItem> g_rtc_error_level_map;

// Observer slot kept for the engine; nothing calls it.
class ListenerEventReport {
 public:
  virtual ~ListenerEventReport() = default;
};

// A field text as it may stand in a comma-separated record: "," becomes ";" and every line break a space, so
// a field can neither shift the fields after it nor start a record of its own.
std::string sanitizeReportField(const std::string& text);

// Replaces every occurrence of the SDK's token and secrets (when set) by "***", so no record carries them.
std::string redactReportSecrets(const std::string& text);

// True for a reply the report service gives to an accepted request: a 2xx status whose body is the JSON
// object {"code":200} (other members allowed). Anything else keeps the records for a retry.
bool isReportDelivered(int status, const std::string& body);

// Scheme, host and port ("https://host:443") and path of an https URL; false (outputs untouched) for any
// other scheme. A URL without a scheme counts as https.
bool splitHttpsUrl(const std::string& url, std::string* host, std::string* path);

class EventReport : public zrtc::common::singleton<EventReport> {
 public:
  // The library uses getInstance(); tests build their own with a configuration manager of their own.
  explicit EventReport(config_manager::SDKConfigManager* config = nullptr);
  ~EventReport() override;

  void start();
  void report(const std::string& category, int code, const std::string& text1, const std::string& text2,
              int number1, const std::string& text3, int number2, const std::string& text4,
              std::vector<std::string>& params);
  void report(const std::string& category, int code, const UserInfo& info, std::vector<std::string>& params);

  void startTimeSendServer();
  void stopTimeSendServer();
  void sendToServer();
  void onTimerTick();
  // One POST of `body` to the report service: 0 when the service accepted it, -1 otherwise.
  int sendAllData(const std::string& body);

  void setEventCallback(std::function<void(const std::string&)> callback);
  void setEventErrorActionCallback(std::function<void(const std::string&)> callback);
  void updateNetworkInfo(int avgRtt, float lossRate);
  void onSDKConfigChanged();
  bool isEnable() const { return enabled; }
  void setSDKConfigVer(const std::string& version);
  std::string getErrorLevelByCode(const std::string& code);
  std::string getBaseInfo(const std::string& key);
  void setListener(ListenerEventReport* l) { listener = l; }
  void shutdownV2();

  void loadLocalEventFileCache();
  void writeFileCache(const std::string& line);
  void clearFileCache();
  void testApi();

  // Crash records.
  void saveSDKCrashInfoToFile(const UserInfo& info, const std::string& crashDate, const std::string& crashText);
  void reportCrash(const std::vector<std::string>& crashDates, std::function<void(int)> done);

  // Local log file and its upload.
  int64_t getLocalLogFileSize();
  std::string getCurDate();
  int readLogData(const char* path, long offset, char** data, long length, long* size);
  void sendLocalLogFile();
  long getLogDataSendPosition(const std::string& date);
  void setLogDataSendPosition(const std::string& date, long pos);
  int sendLogData(const char* data, int64_t length, const std::string& date);
  std::string getCurDateTimeStamp();

  // Inspection and switches for tests. The *ForTesting calls that read thread state wait for the tasks
  // posted before them.
  std::vector<std::string> queuedLinesForTesting();
  void flushForTesting();
  std::string reportHostForTesting() const { return reportHost; }
  std::string reportPathForTesting() const { return reportPath; }
  std::string logHostForTesting() const { return logHost; }
  std::string logPathForTesting() const { return logPath; }
  int64_t intervalForTesting() const { return interval; }
  bool networkGoodForTesting();
  void setLogUploadEnabledForTesting(bool on);
  bool v2EnabledForTesting() const { return v2Enabled.load(std::memory_order_acquire); }
  ZRtcEventReportV2* storeForTesting() { return store.get(); }

  // Longest single log upload; the rest of the file goes with the next step.
  static constexpr long kMaxLogUploadBytes = 8 * 1024 * 1024;
  // Bounds of the send interval in seconds; values outside are replaced (a zero or negative interval would
  // re-arm the tick at once, forever).
  static constexpr int64_t kMinIntervalSec = 1;
  static constexpr int64_t kMaxIntervalSec = 86400;

 private:
  config_manager::SDKConfigManager* config();
  std::string setting(const std::string& key);
  // The first seventeen fields shared by the record line and the crash record, each followed by ",".
  std::string lineHead(const std::string& category, const std::string& level, const std::string& text1,
                       const std::string& text2, int number1, const std::string& text3, int number2,
                       const std::string& text4);
  std::string crashFilePath(const std::string& date);
  std::string logFilePath(const std::string& date);
  std::string positionFilePath();
  void postToThread(std::function<void()> task);
  std::string configVersionCopy();

  std::string deviceType, deviceModel, deviceId, osVersion, sdkType, sdkVersion;
  std::list<std::string> queue;
  std::atomic<bool> enabled{false};
  bool cacheEnabled = false;
  bool logUploadEnabled = false;
  int64_t lastLogUploadTime = 0;
  std::unique_ptr<rtc::Thread> reportThread;
  std::unique_ptr<rtc::AsyncInvoker> invoker;
  ListenerEventReport* listener = nullptr;
  std::string sdkConfigVersion;
  std::string reportHost;
  std::function<void(const std::string&)> eventCallback;
  std::function<void(const std::string&)> errorActionCallback;
  FILE* cacheFile = nullptr;
  std::string logHost;
  std::string logPath;
  std::string reportPath;
  std::string cacheFilePath;
  std::string cachedText;
  int64_t interval = 60;
  bool networkGood = true;
  std::unique_ptr<ZRtcEventReportV2> store;
  std::atomic<bool> v2Enabled{false};
  bool v2Decided = false;

  config_manager::SDKConfigManager* config_;
};

}  // namespace report
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_REPORT_EVENT_REPORT_H_
