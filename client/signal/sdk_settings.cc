#include "client/signal/sdk_settings.h"

#include <map>
#include <mutex>

#include "client/config/zrtc_config_manager.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

// Built-in endpoints are reserved placeholders: nothing resolves them, deployments and tests set their own.
const char kDefaultConfigHttpHost[] = "config.brisvel-rtc.invalid";
const char kDefaultColorSecretKey[] = "00000000000000000000000000000000";

struct Settings {
  std::mutex mutex;
  std::string config_string;
  std::string config_path;
  std::map<std::string, std::string> user_device_info;
  int env = 2;
  std::string http_host;
  std::string color_secret_key = kDefaultColorSecretKey;
  std::string app_id;
  SDKBaseInfoCallback base_info_callback;
};

Settings& settings() {
  static Settings* s = new Settings();
  return *s;
}

}  // namespace

void setSDKConfigString(const std::string& text) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().config_string = text;
}

std::string getSDKConfigString() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().config_string;
}

void setSDKConfigPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().config_path = path;
}

std::string getSDKConfigPath() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().config_path;
}

void setUserDeviceInfo(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().user_device_info[key] = value;
}

std::string getUserDeviceInfo(const std::string& key) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().user_device_info[key];
}

void setEnv(int env) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().env = env;
}

int getEnv() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().env;
}

std::string getEnvString() {
  switch (getEnv()) {
    case 0:
      return "dev";
    case 1:
      return "gray";
    case 3:
      return "vpc";
    case 6:
      return "local";
    default:
      return "normal";
  }
}

void setHttpHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().http_host = host;
}

std::string getConfigHttpHost() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  if (!settings().http_host.empty()) return settings().http_host;
  return kDefaultConfigHttpHost;
}

void setColorSecretKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().color_secret_key = key;
}

std::string getColorSecretKey() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().color_secret_key;
}

void setAppId(const std::string& appid) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().app_id = appid;
}

std::string getAppId() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().app_id;
}

void setGetSDKBaseInfoCallback(SDKBaseInfoCallback callback) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().base_info_callback = std::move(callback);
}

std::string getSDKBaseInfoByKey(const std::string& key) {
  SDKBaseInfoCallback cb;
  {
    std::lock_guard<std::mutex> lock(settings().mutex);
    cb = settings().base_info_callback;
  }
  if (cb) {
    bool known = false;
    std::string v = cb(key, &known);
    if (known) return v;
  }
  return config_manager::SDKConfigManager::getInstance()->getBaseInfo(key);
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
