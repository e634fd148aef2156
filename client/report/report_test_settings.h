// Test helper: puts settings into the process-wide configuration manager's "default" section.
#ifndef CLIENT_REPORT_REPORT_TEST_SETTINGS_H_
#define CLIENT_REPORT_REPORT_TEST_SETTINGS_H_

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "client/config/zrtc_config_manager.h"

namespace zrtc {
namespace testing_util {

// Every call replaces the whole set; an empty map restores the built-in defaults.
inline bool setReportSettings(const std::map<std::string, std::string>& values) {
  nlohmann::json doc = {{"configVer", 1}, {"default", nlohmann::json::object()}};
  for (const auto& kv : values) doc["default"][kv.first] = kv.second;
  auto* m = client::config_manager::SDKConfigManager::getInstance();
  if (!m->loadConfigString(doc.dump())) return false;
  m->loadConfigJson();
  return true;
}

}  // namespace testing_util
}  // namespace zrtc

#endif  // CLIENT_REPORT_REPORT_TEST_SETTINGS_H_
