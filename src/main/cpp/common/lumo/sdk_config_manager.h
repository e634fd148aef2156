// The logging module's own configuration manager: a small, self-contained reader of the configuration
// document (default section and filters) over four built-in items. An ordinary class: every object is an
// independent manager, owning no thread and writing no log lines.
#ifndef LUMO_COMMON_SDK_CONFIG_MANAGER_H_
#define LUMO_COMMON_SDK_CONFIG_MANAGER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "client/config/zrtc_config_items.h"

namespace lumo {
namespace common {

// The four built-in items of this manager, shared by every instance.
const std::unordered_map<std::string, ZRTC_Config_VItem>& lumoConfigItems();

class SDKConfigManager {
 public:
  SDKConfigManager();
  virtual ~SDKConfigManager();

  void init(const std::string& directory);
  void setBaseInfo(const std::string& key, const std::string& value);
  std::string getBaseInfo(const std::string& key);
  void setSDKConfigString(const std::string& text);
  std::string getSDKConfigString();
  // 0 when the pushed text reached its file, -1 when it could not be written.
  int onSDKConfigChanged(const std::string& text);
  int saveSDKConfigToPostBackFile(const std::string& text);
  bool loadConfigFromSouce(int source);
  bool loadLocalConfig(const std::string& path, bool checkExpiry);
  bool loadConfigString(const std::string& text);
  bool isValidConfigJson(const nlohmann::json& doc);
  void loadConfigJson();
  void loadConfigByDefaut();
  void loadConfigByFilter();
  bool isMatchFilter(const nlohmann::json& list);
  bool isMatchConfigItem(const std::string& key, const std::string& base, const std::string& filter);
  std::string getConfigString(const std::string& key);
  int64_t getConfigLong(const std::string& key, int64_t defaultValue);
  float getConfigFloat(const std::string& key, float defaultValue);
  std::string readByFilter(const std::string& key);
  std::string readByDefault(const std::string& key);
  std::string readByConfigMap(const std::string& key);
  std::string getConfigFilePath();
  std::string getConfigFilePathPostBack();
  std::string getSDKConfigDir();
  std::string getDeviceType() { return "android"; }
  uint32_t randomValue();

 private:
  bool takeDocument(const std::string& text, bool checkExpiry);
  void fillFrom(const nlohmann::json& section, std::map<std::string, std::string>& out);

  std::string _configDir;
  std::map<std::string, std::string> _baseInfoMap;
  std::map<std::string, std::string> _defaultMap;
  std::map<std::string, std::string> _filterMap;
  nlohmann::json _jsonConfig;
  std::recursive_mutex _mutex;
  uint32_t _random_value = 0;
  std::string _sdkConfigString;
};

}  // namespace common
}  // namespace lumo

#endif  // LUMO_COMMON_SDK_CONFIG_MANAGER_H_
