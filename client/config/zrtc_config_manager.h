// The configuration manager: holds the current configuration document, evaluates it into value maps and
// answers every read of a configuration item from any thread.
#ifndef CLIENT_CONFIG_ZRTC_CONFIG_MANAGER_H_
#define CLIENT_CONFIG_ZRTC_CONFIG_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/common/singleton.h"
#include "client/config/zrtc_config_items.h"
#include "client/http/http_manager.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace zrtc {
namespace client {
namespace config_manager {

class MachinePerfIdentyConfig;

struct ABOptimizationTerm {
  bool value = false;
  bool configValue = false;
  int32_t random = -1;
  int32_t testPercent = 0;
  bool inABTest = false;
  std::string filterAppid;
};

struct ABOptimizationReason {
  bool inABTest = false;
  bool value = false;
};

// Replaces the application files directory (getAppFilesDir) in tests; an empty text restores it.
void setAppFilesDirForTesting(const std::string& dir);

// Replaces the A/B draw (rand() % 100, 0 to 99) in tests; an empty function restores it.
void setABTestDrawForTesting(std::function<int()> draw);

class SDKConfigManager : public zrtc::common::singleton<SDKConfigManager> {
 public:
  // Public so tests can build managers of their own; the library uses getInstance().
  SDKConfigManager();
  ~SDKConfigManager() override;

  // Start-up and documents.
  void init(const std::string& configDir);
  void setBaseInfo(const std::string& key, const std::string& value);
  bool loadConfigFromSouce(int source);
  bool loadLocalConfig(const std::string& path, bool checkExpire);
  bool loadConfigString(const std::string& text);
  bool isValidConfigJson(const nlohmann::json& doc);
  void loadConfigJson();
  std::string getConfigFilePath();
  std::string getConfigFilePathPostBack();
  bool saveShareConfigToFile();
  bool isTextFileExists(const std::string& path);
  void readTextFile(const std::string& path, std::string& text);
  bool writeTextFile(const std::string& path, const std::string& text);
  void deleteTextFile(const std::string& path);
  std::string getSafeDogValue() { return std::string(); }
  void startSafeDog() {}
  void stopSafeDog() {}

  // Reads.
  std::string getConfigString(const std::string& key);
  long getConfigLong(const std::string& key, long defaultValue);
  float getConfigFloat(const std::string& key, float defaultValue);
  std::string readByFilter(const std::string& key);
  std::string readByAbTest(const std::string& key);
  std::string readByDefault(const std::string& key);
  std::string readByConfigMap(const std::string& key);
  std::string getBaseInfo(const std::string& key);
  std::string getSDKConfigDir() { return _configDir; }

  // Default section and filters.
  void loadConfigByDefaut();
  void loadConfigByFilter();
  bool isMatchFilter(const nlohmann::json& sets);
  bool isMatchConfigItem(const std::string& key, const std::string& value, const std::string& condition);

  // A/B tests.
  void loadConfigByABTest();
  void loadABTestValue();
  void onJoinRoomAndReRandomABTest();
  void onLeaveRoomCleanABTest();
  std::vector<ABOptimizationReason> GetABTestInfo() const;

  // Device score and capability.
  void initMachinePerIdenty();
  void loadDeviceCapability();
  bool saveDeviceCapability();
  bool getDeviceCapabilityByKey(const std::string& key);
  int getDeviceScore();
  const char* getDeviceScoreDetail() { return ""; }

  // Per-device configuration and push.
  void checkAndUpdateZrtcConfig();
  void queryDevLogConfigNeedUploaded(const std::string& deviceKey, std::function<void(std::string)> onSuccess,
                                     std::function<void(std::string)> onFailure);
  void deleteLogUploadConfig(const std::string& deviceKey, std::function<void(std::string)> onSuccess,
                             std::function<void(std::string)> onFailure);
  bool saveSDKConfigFileByBase64(const std::string& base64);
  bool onSDKConfigChanged(const std::string& base64);

  // Summary and event report.
  void printConfigInfo();
  void sendSDKConfigEventReport();

  // Remote download.
  void updateRemoteConfig();
  void updateRemoteConfigSync();
  std::string getDeviceType() { return "android"; }
  void getDescribeClientConfig(const std::string& deviceType, std::function<void(int, std::string)> handler);
  void downloadConfigFile(const std::string& url, std::function<void(int, std::string)> handler);
  bool saveConfigFile(const nlohmann::json& document, const std::string& path);

  // Resource files.
  void updateAndDownloadFile(const std::string& key);
  void copyAndDeleteDownloadFile(const std::string& key);
  void readDownloadFile(const std::string& key, std::string& version, std::string& data);

  // Inspection for tests and the summary.
  uint32_t randomValue() const { return _random_value; }
  int configSource();
  std::string configCurVer();
  nlohmann::json jsonConfig();
  std::map<std::string, std::string> errorMap();
  std::map<std::string, std::string> defaultMap();
  std::map<std::string, std::string> filterMap();
  std::map<std::string, bool> abTestValueMap();
  std::map<std::string, ABOptimizationTerm> abTestMap();
  std::string clientConfig();
  std::string devLogConfigBaseUrl() const { return _devLogConfigBaseUrl; }
  std::string devLogConfigPathPrefix() const { return _devLogConfigPathPrefix; }
  bool lowMachineDowngraded() const { return _lowMachineDowngraded; }
  double loadTimeMs();
  bool isUpdatingRemoteConfig() const { return _isUpdatingRemoteConfig.load(); }
  http::DeviceCapabilityResponse deviceCapability();
  // Runs queued per-device tasks to completion (tests).
  void flushConfigUpdateThread();
  // Waits for the device-capability query thread of init (tests); false on time-out.
  bool waitCapabilityQuery(int timeout_ms);
  // Delay before the capability query (2 s on the device; tests shorten it).
  void setCapabilityQueryDelayMsForTesting(int ms) { _capabilityQueryDelayMs = ms; }

 private:
  void runCapabilityQuery(const std::string& url);
  void handleDevLogConfigReply(const std::string& deviceId, const std::string& body);
  void handleDescribeAnswer(int code, const std::string& text);

  std::string _configDir;
  std::map<std::string, std::string> _baseInfoMap;
  std::map<std::string, std::string> _defaultMap;
  std::map<std::string, std::string> _filterMap;
  std::map<std::string, std::string> _errorMap;
  std::map<std::string, ABOptimizationTerm> _abTestMap;
  std::map<std::string, bool> _abTestValueMap;
  nlohmann::json _jsonConfig;
  std::string _configCurVer;
  mutable std::recursive_mutex _mutex;
  uint32_t _random_value = 0;
  std::string _clientConfig;
  bool _deviceScoreReported = false;
  bool _lowMachineDowngraded = false;
  bool _isSyncDownloadConfig = false;
  std::vector<ABOptimizationReason> _abReasons;
  int32_t _configSource = 0;
  std::atomic<bool> _isUpdatingRemoteConfig{false};
  std::unique_ptr<MachinePerfIdentyConfig> _machinePerfConfig;
  double _fLoadTimeMs = 0;
  std::unique_ptr<rtc::Thread> _configUpdateThread;
  std::string _devLogConfigBaseUrl;
  std::string _devLogConfigPathPrefix;
  std::string _getDeviceLogConfigPath;
  std::string _removeDeviceLogConfigPath;
  http::DeviceCapabilityResponse _deviceCapability;
  std::recursive_mutex _deviceCapabilityMutex;

  // Serialises writers of the stored remote document (overlapping updates).
  std::mutex _remoteWriteMutex;
  std::atomic<int> _capabilityQueriesRunning{0};
  int _capabilityQueryDelayMs = 2000;
};

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_CONFIG_ZRTC_CONFIG_MANAGER_H_
