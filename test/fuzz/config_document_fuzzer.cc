// Configuration documents, per-device answers and cache files come from outside: none may crash the
// manager or the dispatch cache.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/common/json_text.h"
#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zrtc::client::config_manager::SDKConfigManager* manager = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    auto* m = new zrtc::client::config_manager::SDKConfigManager();
    m->setBaseInfo("sdkver", "2.5.1");
    m->setBaseInfo("deviceid", "fuzz");
    m->setBaseInfo("userroomid", "-17");
    return m;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (manager->loadConfigString(text)) {
    manager->loadConfigJson();
    manager->getConfigString("audio_fec");
    manager->getConfigLong("interval_getStats", 0);
    manager->getConfigFloat("mas_reupgrade_growth_factor", 0);
  }
  manager->saveSDKConfigFileByBase64(text);  // the directory is unset, so nothing can be written
  zrtc::client::config_manager::DispatchConfig cache;
  cache.updateDispathInfo(zrtc::common::parseJsonText(text));
  nlohmann::json first;
  std::string error;
  if (zrtc::common::parseFirstJsonValue(text, &first, &error)) {
    try {
      zrtc::common::toJsonText(first, 4);
    } catch (const nlohmann::json::exception&) {
    }
  }
  return 0;
}
