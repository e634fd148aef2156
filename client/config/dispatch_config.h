// The dispatch cache: the last edge-access answer, in memory and in a per-environment file that counts as
// fresh for 24 hours.
#ifndef CLIENT_CONFIG_DISPATCH_CONFIG_H_
#define CLIENT_CONFIG_DISPATCH_CONFIG_H_

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "client/common/singleton.h"

namespace zrtc {
namespace client {
namespace config_manager {

class DispatchConfig : public zrtc::common::singleton<DispatchConfig> {
 public:
  DispatchConfig() = default;
  ~DispatchConfig() override = default;

  void init(const std::string& dir);
  std::string getConfigFilePath();
  bool isValidConfigJson(const nlohmann::json& doc);
  bool loadLocalConfig();
  void updateDispathInfo(const nlohmann::json& doc);
  // False when the file could not be written (memory holds the new answer in any case).
  bool saveDispatchInfo(const nlohmann::json& result);
  std::string getDispatchHost();
  std::string getCityCode();
  std::string getExtranetIp();
  void printConfigInfo() {}

  int64_t expiryTimeForTesting();

 private:
  std::string getValue(std::string DispatchConfig::*member);

  std::recursive_mutex _mutex;
  std::string _dir;
  int64_t _upTodate = 0;
  std::string _dispatchHost;
  std::string _cityCode;
  std::string _extranetIp;
};

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_CONFIG_DISPATCH_CONFIG_H_
