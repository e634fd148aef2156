#include "ZContext/zrtc_config_manage_imp.h"

#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/zrtc_global_callback.h"
#include "system_wrappers/ohos/device_info.h"

namespace ZRtcEngine {

using zrtc::client::config_manager::DispatchConfig;
using zrtc::client::config_manager::SDKConfigManager;

ZRtcConfigManageImp::ZRtcConfigManageImp(IRtcContext* context) : rtcContext_(context) {}

bool ZRtcConfigManageImp::initialize() {
  SDKConfigManager* config = SDKConfigManager::getInstance();
  if (IDeviceInfo* info = rtcContext_ ? rtcContext_->getDeviceInfo() : nullptr) {
    config->setBaseInfo("sdkver", info->getSdkVersion());
    config->setBaseInfo("deviceid", info->getDeviceId());
    config->setBaseInfo("devicemodel", info->getDeviceModel());
    config->setBaseInfo("osver", info->getOSVersion());
  }
  config->init(getAppFilesDir());
  DispatchConfig::getInstance()->init(getAppFilesDir());
  // The getter reads the never-destroyed singleton, not this object, so it stays valid after the engine goes.
  setGlobalConfigValueGetter(
      [](const std::string& key) { return SDKConfigManager::getInstance()->getConfigString(key); });
  rtc::LogMessage::LogThreads(true);
  rtc::LogMessage::LogTimestamps(true);
  return true;
}

std::string ZRtcConfigManageImp::getConfigString(const std::string& key) {
  return SDKConfigManager::getInstance()->getConfigString(key);
}

long ZRtcConfigManageImp::getConfigLong(const std::string& key, long defaultValue) {
  return SDKConfigManager::getInstance()->getConfigLong(key, defaultValue);
}

}  // namespace ZRtcEngine
