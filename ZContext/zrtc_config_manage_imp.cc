#include "ZContext/zrtc_config_manage_imp.h"

#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/zrtc_global_callback.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "system_wrappers/ohos/device_info.h"

namespace ZRtcEngine {

using zrtc::client::config_manager::DispatchConfig;
using zrtc::client::config_manager::SDKConfigManager;

namespace {

constexpr char kHttps[] = "https://";
constexpr int kLocalEnv = 6;

// The host (with port) of a URL of the local service's form; empty for any other text.
std::string localServerAuthority(const std::string& url) {
  if (url.compare(0, sizeof(kHttps) - 1, kHttps) != 0) return std::string();
  std::string authority = url.substr(sizeof(kHttps) - 1);
  if (!authority.empty() && authority.back() == '/') authority.pop_back();
  if (authority.empty() || authority.find_first_of("/?#@ \t\r\n") != std::string::npos) return std::string();
  return authority;
}

// A service on this host: ICE must then gather on the loopback interfaces too.
bool isLoopbackAuthority(const std::string& authority) {
  const std::string host = authority.front() == '[' ? authority.substr(0, authority.find(']') + 1)
                                                    : authority.substr(0, authority.find(':'));
  return host.compare(0, 4, "127.") == 0 || host == "[::1]" || host == "localhost";
}

// The documents' switch "sdk_local_server_enable" selects environment 6, the local service. Off leaves the
// environment as the application's setEnv made it.
void applyServiceEnvironment() {
  if (SDKConfigManager::getInstance()->getConfigString("sdk_local_server_enable") != "true") return;
  const std::string url = zrtc::client::signal::getLocalServerUrl();
  RTC_LOG(LS_INFO) << "ZRtcConfigManageImp [ENGINE] local server " << url;
  zrtc::client::signal::setEnv(kLocalEnv);
  const std::string authority = localServerAuthority(url);
  if (!authority.empty() && isLoopbackAuthority(authority))
    zrtc::ohos::OhosDeviceManager::Inst()->SetAllowLoopbackNetworks(true);
}

}  // namespace

bool isLocalServerUrl(const std::string& url) { return !localServerAuthority(url).empty(); }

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
  applyServiceEnvironment();
  return true;
}

void ZRtcConfigManageImp::reloadDocuments() {
  SDKConfigManager* config = SDKConfigManager::getInstance();
  // The order of init: a pushed document in force keeps its place before the application's text.
  if (!config->loadConfigFromSouce(1) && !config->loadConfigFromSouce(2)) config->loadConfigFromSouce(3);
  config->loadConfigJson();
  applyServiceEnvironment();
}

std::string ZRtcConfigManageImp::getConfigString(const std::string& key) {
  return SDKConfigManager::getInstance()->getConfigString(key);
}

long ZRtcConfigManageImp::getConfigLong(const std::string& key, long defaultValue) {
  return SDKConfigManager::getInstance()->getConfigLong(key, defaultValue);
}

}  // namespace ZRtcEngine
