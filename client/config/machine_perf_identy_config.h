// Device-performance configuration: facts about the device, a performance-identification document whose
// filter entries attach values to classes of devices, and the device score (70 until better is known).
#ifndef CLIENT_CONFIG_MACHINE_PERF_IDENTY_CONFIG_H_
#define CLIENT_CONFIG_MACHINE_PERF_IDENTY_CONFIG_H_

#include <atomic>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "client/common/singleton.h"

namespace zrtc {
namespace client {
namespace config_manager {

class MachinePerfIdentyConfig : public zrtc::common::singleton<MachinePerfIdentyConfig> {
 public:
  MachinePerfIdentyConfig() = default;
  ~MachinePerfIdentyConfig() override = default;

  void init();
  void setBaseInfo(const std::string& key, const std::string& value);
  std::string getBaseInfo(const std::string& key);
  // A document that loads marks the object initialised, so getConfigString answers from it.
  bool loadLocalConfig(const std::string& path);
  std::string getConfigString(const std::string& key);
  std::string readByFilter(const std::string& key);
  bool isMatchFilter(const nlohmann::json& filter);
  int getDeviceScore() { return _device_score; }
  const char* getDeviceScoreDetail() { return ""; }
  void printConfigInfo();
  bool isInit() const { return _is_init.load(); }

 private:
  std::map<std::string, std::string> _baseInfoMap;
  nlohmann::json _jsonConfig;
  std::string _script;
  std::string _script_ver;
  std::atomic<bool> _is_init{false};
  int32_t _device_score = 70;
};

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_CONFIG_MACHINE_PERF_IDENTY_CONFIG_H_
