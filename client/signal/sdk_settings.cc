/*
 * Keeps the SDK's settings in one process-wide object and works out from them which hosts to use.
 * Plain setters and getters copy values under a shared lock. The dispatch host, city code and
 * extranet address are filled from the dispatch cache on first need, and an environment change
 * invalidates a dispatch answer still on its way. The host getters combine the environment, an
 * explicit HTTP host and configured values, and their order of precedence differs from one getter
 * to the next. Calls to the configuration classes and the user's callback are made after this code
 * has released its lock.
 */
#include "client/signal/sdk_settings.h"

#include <map>
#include <mutex>

#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

// Built-in endpoints: reserved placeholders that never resolve.
const char kDevSignalUrl[] = "https://signal-dev.brisvel-rtc.invalid";
const char kGraySignalProxyUrl[] = "https://signal-gray.brisvel-rtc.invalid";
const char kGraySignalUrl2[] = "https://signal-gray2.brisvel-rtc.invalid";
const char kProdSignalProxyUrl[] = "https://signal.brisvel-rtc.invalid";
const char kGrayMsgUrl[] = "https://msg-gray.brisvel-rtc.invalid";
const char kProdMsgUrl[] = "https://msg.brisvel-rtc.invalid";
const char kGrayClientApiHost[] = "api-gray.brisvel-rtc.invalid";
const char kGrayProxyHost[] = "proxy-gray.brisvel-rtc.invalid";
const char kProdApiHost[] = "api.brisvel-rtc.invalid";
const char kReportHost[] = "report.brisvel-rtc.invalid";
const char kTestProxyHost[] = "proxy-test.brisvel-rtc.invalid";
const char kProdProxyHost[] = "proxy.brisvel-rtc.invalid";

// The local test service speaks https: tokens never travel in the clear, loopback included.
const char kDefaultLocalServerUrl[] = "https://127.0.0.1:3000";
const char kDefaultColorSecretKey[] = "00000000000000000000000000000000";

struct Settings {
  // Guards the fields below. Being recursive, it lets one accessor call another on the same
  // thread, but it gives no protection against two threads taking this and a foreign lock in
  // opposite order.
  std::recursive_mutex mutex;
  // 2 is the default, reported as "normal" by getEnvString.
  int env = 2;
  // Bumped by every environment change, so a dispatch-cache answer fetched for an older environment is
  // not stored after it.
  uint64_t env_generation = 0;
  std::string app_id;
  std::string token;
  std::string device_id;
  std::string color_secret_key = kDefaultColorSecretKey;
  std::string dispatch_host;
  std::string city_code;
  std::string extranet_ip;
  std::string http_host;
  std::string quic_host;
  std::string app_name;
  std::string config_path;
  std::string config_string;
  std::string overseas_host;
  std::string local_server_url = kDefaultLocalServerUrl;
  std::map<std::string, std::string> user_device_info;
  SDKBaseInfoCallback base_info_callback;
};

// Built on first use, which C++ makes thread-safe, and never deleted, so accessors still work
// while other static objects are destroyed at exit. The reference comes back unlocked; callers
// take the mutex themselves.
Settings& settings() {
  static Settings* s = new Settings();
  return *s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The pointer to member lets one function serve all the string fields. The result is copied before
// the lock is released, so the caller never holds a reference into shared state.
std::string get(std::string Settings::*member) {
  Lock lock(settings().mutex);
  return settings().*member;
}

void set(std::string Settings::*member, const std::string& value) {
  Lock lock(settings().mutex);
  settings().*member = value;
}

std::string configString(const std::string& key) {
  return config_manager::SDKConfigManager::getInstance()->getConfigString(key);
}

// Returns the stored value, first filling it from the dispatch cache when empty. The cache takes its own
// lock and reads the environment from here, so it is asked without the settings lock held; the answer is
// stored only when nothing was stored and the environment did not change meanwhile.
std::string getOrFillFromCache(std::string Settings::*member,
                               std::string (config_manager::DispatchConfig::*fetch)()) {
  // Noted together with the emptiness check, then compared after the fetch. If it was 4 and setEnv
  // made it 5 meanwhile, the answer is dropped and the caller gets whatever the field holds now,
  // possibly nothing.
  uint64_t generation;
  {
    Lock lock(settings().mutex);
    if (!(settings().*member).empty()) return settings().*member;
    generation = settings().env_generation;
  }
  std::string cached = (config_manager::DispatchConfig::getInstance()->*fetch)();
  Lock lock(settings().mutex);
  // The second emptiness check keeps a value that a setter stored during the fetch. An empty
  // answer leaves the field empty, so the next call asks the cache again.
  if ((settings().*member).empty() && settings().env_generation == generation) settings().*member = cached;
  return settings().*member;
}

}  // namespace

void setEnv(int env) {
  Lock lock(settings().mutex);
  // Setting the same environment again keeps the dispatch host. On a real change the clearing, the
  // new generation and the new value happen under one lock, so no other thread sees only part of
  // them.
  if (env != settings().env) {
    settings().dispatch_host.clear();
    ++settings().env_generation;
  }
  settings().env = env;
}

int getEnv() {
  Lock lock(settings().mutex);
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
    // Covers 2 and also any number without a name of its own.
    default:
      return "normal";
  }
}

void setAppId(const std::string& appid) { set(&Settings::app_id, appid); }
std::string getAppId() { return get(&Settings::app_id); }
void setToken(const std::string& token) { set(&Settings::token, token); }
std::string getToken() { return get(&Settings::token); }
void setDeviceId(const std::string& deviceId) { set(&Settings::device_id, deviceId); }
std::string getDeviceId() { return get(&Settings::device_id); }
std::string getAppIdKey() { return "x-brisvel-app"; }
std::string getTokenKey() { return "x-brisvel-token"; }
void setColorSecretKey(const std::string& key) { set(&Settings::color_secret_key, key); }
std::string getColorSecretKey() { return get(&Settings::color_secret_key); }

// The separator is added here, so the protocol is passed bare. A host set this way keeps the cache
// from being asked until an environment change clears it.
void setDispatchHost(const std::string& protocol, const std::string& domain) {
  set(&Settings::dispatch_host, protocol + "://" + domain);
}

std::string getDispatchHost() {
  // Environment 3 has no dispatch host: the answer is empty even if one was set, and the cache is
  // not asked.
  if (getEnv() == 3) return std::string();
  return getOrFillFromCache(&Settings::dispatch_host, &config_manager::DispatchConfig::getDispatchHost);
}

// Storing an empty string makes the next read ask the dispatch cache again; the same holds for the
// extranet address.
void setCityCode(const std::string& cityCode) { set(&Settings::city_code, cityCode); }
std::string getCityCode() {
  return getOrFillFromCache(&Settings::city_code, &config_manager::DispatchConfig::getCityCode);
}
void setExtranetIp(const std::string& ip) { set(&Settings::extranet_ip, ip); }
std::string getExtranetIp() {
  return getOrFillFromCache(&Settings::extranet_ip, &config_manager::DispatchConfig::getExtranetIp);
}

void setHttpHost(const std::string& host) { set(&Settings::http_host, host); }
void setAppName(const std::string& name) { set(&Settings::app_name, name); }
std::string getAppName() { return get(&Settings::app_name); }
void setSDKConfigPath(const std::string& path) { set(&Settings::config_path, path); }
std::string getSDKConfigPath() { return get(&Settings::config_path); }

void setSDKConfigString(const std::string& text) {
  // Logs the length only, which keeps the configuration text itself out of the log.
  RTC_LOG(LS_INFO) << " setSDKConfigString len:" << text.size();
  set(&Settings::config_string, text);
}

std::string getSDKConfigString() { return get(&Settings::config_string); }
void setOverseasHost(const std::string& host) { set(&Settings::overseas_host, host); }
std::string getOverseasHost() { return get(&Settings::overseas_host); }

void setUserDeviceInfo(const std::string& key, const std::string& value) {
  Lock lock(settings().mutex);
  settings().user_device_info[key] = value;
}

std::string getUserDeviceInfo(const std::string& key) {
  Lock lock(settings().mutex);
  // find is used so that reading an unknown key does not add it. The caller cannot tell a missing
  // key from one stored with an empty value.
  auto it = settings().user_device_info.find(key);
  return it == settings().user_device_info.end() ? std::string() : it->second;
}

// Passing an empty callback brings back the lookup in the configuration manager.
void setGetSDKBaseInfoCallback(SDKBaseInfoCallback callback) {
  Lock lock(settings().mutex);
  settings().base_info_callback = std::move(callback);
}

std::string getSDKBaseInfoByKey(const std::string& key) {
  // Copied under the lock and called without it, so the callback may take its own locks or replace
  // itself. A call already under way can therefore still use the old callback after a new one is
  // set.
  SDKBaseInfoCallback cb;
  {
    Lock lock(settings().mutex);
    cb = settings().base_info_callback;
  }
  if (cb) return cb(key);
  return config_manager::SDKConfigManager::getInstance()->getBaseInfo(key);
}

void setLocalServerUrl(const std::string& url) { set(&Settings::local_server_url, url); }
std::string getLocalServerUrl() { return get(&Settings::local_server_url); }

std::string getSocketHost() {
  int env;
  // Read under the same lock as the environment, so both describe one moment. Only the presence of
  // an HTTP host matters here, not its value.
  bool has_http_host;
  {
    Lock lock(settings().mutex);
    env = settings().env;
    has_http_host = !settings().http_host.empty();
  }
  // Environments 1 and 3 have fixed hosts that no configuration overrides. For the others the
  // configured host comes first.
  if (env == 1) return kGraySignalProxyUrl;
  if (env == 3) return kGraySignalUrl2;
  std::string host = configString("rtc_signal_server_host");
  if (!host.empty()) return host;
  // Once an HTTP host is set, the environment no longer decides. In environment 6, for instance,
  // the configured default is returned, even if empty, and not the local server.
  if (has_http_host) return configString("rtc_signal_server_host_default");
  switch (env) {
    case 2:
      return kProdSignalProxyUrl;
    case 6:
      return getLocalServerUrl();
    default:
      return kDevSignalUrl;
  }
}

// Chosen by environment alone; neither the configured hosts nor an explicit HTTP host has a say.
// Environments 0, 1 and 3 all share the gray host.
std::string getSocketMsgHost() {
  switch (getEnv()) {
    case 2:
      return kProdMsgUrl;
    case 6:
      return getLocalServerUrl();
    default:
      return kGrayMsgUrl;
  }
}

std::string getHttpHost() {
  Lock lock(settings().mutex);
  int env = settings().env;
  // Comes before the override, so setHttpHost has no effect on this result in environment 1.
  if (env == 1) return std::string(kGrayProxyHost) + "/zrtc_interiorapi";
  if (!settings().http_host.empty()) {
    RTC_LOG(LS_INFO) << "zrtc getHttpHost: " << settings().http_host;
    // Returned exactly as it was set. The built-in API hosts carry no scheme while the default
    // local URL does, so the form of the result varies.
    return settings().http_host;
  }
  RTC_LOG(LS_INFO) << " s_env_: " << env;
  switch (env) {
    case 2:
      return kProdApiHost;
    case 6:
      return settings().local_server_url;
    default:
      return kGrayClientApiHost;
  }
}

// Does not look at the environment: without an override, even environment 1 gets the production
// host.
std::string getConfigHttpHost() {
  Lock lock(settings().mutex);
  if (!settings().http_host.empty()) return settings().http_host;
  return kProdApiHost;
}

std::string getReportHttpHost() { return std::string("https://") + kReportHost + "/v1/peer/sdk"; }

std::string getGMHttpHost() { return std::string("https://") + kTestProxyHost + ":8443"; }

std::string getQuicHost() {
  // Asked before the lock is taken, so the configuration manager is not entered with the settings
  // mutex held by this function.
  std::string host = configString("rtc_quic_server_host");
  Lock lock(settings().mutex);
  // A configured host is used as it stands, with no scheme or path added. Otherwise environment 2
  // gets the production proxy and every other one the test proxy.
  if (host.empty()) {
    host = std::string("https://") + (settings().env == 2 ? kProdProxyHost : kTestProxyHost) + "/zrtc_internal";
  }
  settings().quic_host = host;
  return host;
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
