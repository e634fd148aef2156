/*
 * Answers configuration lookups from four layers, tried in order: matching filter entries, drawn
 * A/B values, the document's default section and the built-in registry. init picks one source
 * document and loadConfigJson rebuilds the layer maps from it, so base info used by filters must
 * be set first. Pushed and downloaded documents are written to files; a push is also reloaded at
 * once. _mutex guards the document and maps and is recursive because methods holding it call
 * others that lock it. Device capability has its own lock, and HTTP requests are made without
 * _mutex.
 */
#include "client/config/zrtc_config_manager.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/common/atomic_file.h"
#include "client/common/json_text.h"
#include "client/common/wall_clock.h"
#include "client/config/city_hash.h"
#include "client/config/machine_perf_identy_config.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/string_utils.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_ab_test.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc {
namespace client {
namespace config_manager {


namespace {

// The built-in log-configuration service: a reserved placeholder, replaced through "dev_log_conf_url".
const char kDefaultDevLogConfigBaseUrl[] = "https://devlog.brisvel-rtc.invalid:443";

// Guards the override pointer below. A null pointer means appFilesDir() asks the platform for the
// directory.
std::mutex g_files_dir_mutex;
std::string* g_files_dir_override = nullptr;

std::string appFilesDir() {
  {
    std::lock_guard<std::mutex> lock(g_files_dir_mutex);
    if (g_files_dir_override) return *g_files_dir_override;
  }
  return getAppFilesDir();
}

// The text a document value gives an item.
std::string itemText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  // A value above the signed 64-bit maximum wraps: 18446744073709551615 becomes "-1".
  if (v.is_number_unsigned()) return std::to_string(static_cast<int64_t>(v.get<uint64_t>()));
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    char buf[64];
    // The value is narrowed to float first, so digits beyond float precision are lost: 16777217.0
    // becomes "16777216.000000". The largest float printed this way still fits in 64 bytes.
    snprintf(buf, sizeof(buf), "%f", static_cast<double>(static_cast<float>(v.get<double>())));
    return buf;
  }
  // Booleans, null, arrays and objects give empty text, which checkConfigItemValue refuses for
  // every declared type except String. A Bool item must therefore be written in the document as
  // the string "true", not as a bare true.
  return std::string();
}

// Leading decimal integer, strtol style; false when there is none or it is out of range.
bool leadingInt64(const std::string& s, int64_t* out) {
  errno = 0;
  char* end = nullptr;
  // Leading spaces and trailing text are tolerated, so " 12ms" gives 12. On failure *out keeps its
  // old value.
  long long v = strtoll(s.c_str(), &end, 10);
  if (end == s.c_str() || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Narrows with a range check instead of a wrap: "3000000000" gives the fallback, as does text
// without a leading number.
int32_t leadingInt32(const std::string& s, int32_t fallback) {
  int64_t v;
  if (!leadingInt64(s, &v) || v < INT32_MIN || v > INT32_MAX) return fallback;
  return static_cast<int32_t>(v);
}

double leadingDouble(const std::string& s) { return s.empty() ? 0.0 : atof(s.c_str()); }

// Fixed-width form of the 64-bit hash for log lines: 16 zero-padded hex digits plus the terminator
// fill the 17 bytes.
std::string shortHash(const std::string& text) {
  char buf[17];
  snprintf(buf, sizeof(buf), "%016llx",
           static_cast<unsigned long long>(CityHash64(text.data(), text.size())));
  return buf;
}

}  // namespace

namespace {
std::mutex g_draw_mutex;
std::function<int()>* g_draw = nullptr;

// Gives a draw from 0 to 99 unless a test function is installed. The lock is held during that
// function's call, so it cannot be replaced and deleted while running; it must not call
// setABTestDrawForTesting itself, because this mutex is not recursive.
int abDraw() {
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  if (g_draw) return (*g_draw)();
  return rand() % 100;
}
}  // namespace

// Takes ownership of a heap copy and frees the previous one. An empty function brings back rand().
void setABTestDrawForTesting(std::function<int()> draw) {
  std::lock_guard<std::mutex> lock(g_draw_mutex);
  delete g_draw;
  g_draw = draw ? new std::function<int()>(std::move(draw)) : nullptr;
}

// An empty dir removes the override, and later calls use the platform directory again.
void setAppFilesDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_files_dir_mutex);
  delete g_files_dir_override;
  g_files_dir_override = dir.empty() ? nullptr : new std::string(dir);
}
// ---------------------------------------------------------------------------------------------------------
// Creation, start-up and documents.

SDKConfigManager::SDKConfigManager() : _jsonConfig(nullptr) {
  srand(static_cast<unsigned>(time(nullptr)));
  // These addresses hold until init reads "dev_log_conf_url". The two paths are later joined
  // behind an optional prefix taken from that URL.
  _devLogConfigBaseUrl = kDefaultDevLogConfigBaseUrl;
  _getDeviceLogConfigPath = "/v1/getDeviceLogConfig";
  _removeDeviceLogConfigPath = "/v1/removeDeviceLogConfig";
  _configUpdateThread = rtc::Thread::Create();
  _configUpdateThread->SetName("config_update_thread", nullptr);
  _configUpdateThread->Start();
}

// Stopping the thread first waits for the task in progress, since update tasks use this object.
// The counter is then polled until the detached capability threads have finished with it.
SDKConfigManager::~SDKConfigManager() {
  _configUpdateThread->Stop();
  // A capability query still running holds a pointer to this manager.
  while (_capabilityQueriesRunning.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void SDKConfigManager::init(const std::string& configDir) {
  RTC_LOG(LS_INFO) << "::init configDir:" << configDir;
  _configDir = configDir;
  // Device and app type must enter the base info before the document is evaluated below, because
  // filter sets are matched against that map. Empty settings leave values set earlier untouched.
  std::string v = signal::getUserDeviceInfo("deviceType");
  if (!v.empty()) setBaseInfo("devicetype", v);
  v = signal::getUserDeviceInfo("appType");
  if (!v.empty()) setBaseInfo("apptype", v);
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto d = _baseInfoMap.find("deviceid");
    auto s = _baseInfoMap.find("sdkver");
    std::string device = d == _baseInfoMap.end() ? std::string() : d->second;
    std::string sdk = s == _baseInfoMap.end() ? std::string() : s->second;
    if (!device.empty()) {
      std::string bytes = device + sdk;
      // The remainder is 0 to 100 and depends only on device id and SDK version, so a device stays
      // in the same rollout group across restarts until its SDK version changes. Without a device
      // id the value is left as it was.
      _random_value = static_cast<uint32_t>(CityHash64(bytes.data(), bytes.size()) % 101);
    }
  }
  // The pushed document comes first, then the settings string, then the settings path, and the
  // first call to return true ends the search. Sources 2 and 3 return true as soon as their
  // setting is not empty, whatever the parse gives.
  if (!loadConfigFromSouce(1) && !loadConfigFromSouce(2)) loadConfigFromSouce(3);
  // The steps after this read through getConfigString, so the layer maps have to be built first.
  loadConfigJson();
  saveShareConfigToFile();
  initMachinePerIdenty();
  std::string url = getConfigString("dev_log_conf_url");
  if (!url.empty()) {
    std::string base, path;
    // Splits the URL so that its path becomes a prefix. With a path of "/a", a query goes to
    // "/a/v1/getDeviceLogConfig".
    http::HttpManager::parseUrl(url, base, path);
    _devLogConfigBaseUrl = base;
    _devLogConfigPathPrefix = path;
  }
}

// Rebuilds each layer from the document already in memory, without reading that document's source
// again. loadABTestValue must follow both the filter and the A/B step, because it draws for the
// terms of one and checks names against the other.
void SDKConfigManager::loadConfigJson() {
  clock_t start = clock();
  loadConfigByDefaut();
  loadConfigByFilter();
  loadConfigByABTest();
  loadABTestValue();
  loadDeviceCapability();
  clock_t end = clock();
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // clock() counts processor time of the whole process, so this is not elapsed time: waiting is
  // left out and work on other threads is counted.
  _fLoadTimeMs = static_cast<double>(end - start) * 1000.0 / static_cast<double>(CLOCKS_PER_SEC);
}

// Source 1 is the pushed file and the only one with an expiry check; 2 is the settings string, 3
// the settings path, and other values mean the downloaded sdk_config.json, recorded as 0.
// _configSource later goes into the event report.
bool SDKConfigManager::loadConfigFromSouce(int source) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (source == 3) {
    std::string p = signal::getSDKConfigPath();
    if (p.empty()) return false;
    loadLocalConfig(p, false);
    _configSource = 3;
    return true;
  }
  if (source == 2) {
    std::string t = signal::getSDKConfigString();
    if (t.empty()) return false;
    loadConfigString(t);
    _configSource = 2;
    return true;
  }
  if (source == 1) {
    bool ok = loadLocalConfig(getConfigFilePathPostBack(), true);
    // A missing, invalid or expired pushed file leaves _configSource unchanged, so the caller can
    // go on to the next source.
    if (ok) _configSource = 1;
    return ok;
  }
  bool ok = loadLocalConfig(getConfigFilePath(), false);
  _configSource = 0;
  return ok;
}

// Parses into a local document and replaces _jsonConfig only after every check has passed. A
// failed load therefore leaves the previous document and version in force.
bool SDKConfigManager::loadLocalConfig(const std::string& path, bool checkExpire) {
  RTC_LOG(LS_INFO) << "::loadLocalConfig path:" << path;
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
      RTC_LOG(LS_ERROR) << " open file fail:" << path;
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    // Size and hash only: the document may carry what does not belong in a log.
    RTC_LOG(LS_INFO) << "::loadLocalConfig strAll size:" << all.size() << " hash:" << shortHash(all);
    if (all.empty()) return false;
    nlohmann::json doc = common::parseJsonText(all);
    if (!isValidConfigJson(doc)) return false;
    if (checkExpire) {
      auto it = doc.find("expireTime");
      int64_t expire = 0;
      // A missing expireTime, one written as text and one equal to 0 all leave expire at 0 and are
      // refused, so a document loaded with this check must carry an integer.
      if (it != doc.end() && it->is_number_integer()) {
        expire = it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
      }
      if (expire == 0) {
        RTC_LOG(LS_ERROR) << " expireTime == 0";
        return false;
      }
      // The last second still counts: with expireTime 1000 the document loads at 1000 and is
      // refused at 1001.
      if (common::wallClockSeconds() > expire) {
        RTC_LOG(LS_ERROR) << " currentTime > expireTime";
        return false;
      }
    }
    _jsonConfig = std::move(doc);
    auto ver = _jsonConfig.find("configVer");
    // A document without a string configVer keeps the version of the one before it.
    // handleDescribeAnswer compares against this value.
    if (ver != _jsonConfig.end() && ver->is_string()) _configCurVer = ver->get<std::string>();
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadLocalConfig exception:" << e.what();
    return false;
  }
}

bool SDKConfigManager::loadConfigString(const std::string& text) {
  if (text.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  try {
    // Follows the same replace-last rule as loadLocalConfig but checks no expiry.
    nlohmann::json doc = common::parseJsonText(text);
    if (!isValidConfigJson(doc)) return false;
    _jsonConfig = std::move(doc);
    auto ver = _jsonConfig.find("configVer");
    if (ver != _jsonConfig.end() && ver->is_string()) _configCurVer = ver->get<std::string>();
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigString exception:" << e.what();
    return false;
  }
}

// The one structural requirement is an object with a "default" object. "filters" and "abTest" are
// optional, and the steps that read them check their shape themselves.
bool SDKConfigManager::isValidConfigJson(const nlohmann::json& doc) {
  if (!doc.is_object()) return false;
  auto it = doc.find("default");
  return it != doc.end() && it->is_object();
}

std::string SDKConfigManager::getConfigFilePath() { return _configDir + "/sdk_config.json"; }

std::string SDKConfigManager::getConfigFilePathPostBack() { return _configDir + "/sdk_config_postback.json"; }

bool SDKConfigManager::saveShareConfigToFile() {
  std::string path = _configDir + "/share_config.json";
  try {
    nlohmann::json doc = nlohmann::json::object();
    // Stores the value in effect after all four layers, not the document's raw one. Both keys are
    // written even when the value is empty.
    doc["beauty_effect_params"] = getConfigString("beauty_effect_params");
    doc["enable_zaimanager"] = getConfigString("enable_zaimanager");
    std::string all = common::toJsonText(doc);
    RTC_LOG(LS_INFO) << "::saveShareConfigToFile strAll:" << all;
    std::string error;
    if (!common::writeFileAtomic(path, all, &error)) {
      RTC_LOG(LS_ERROR) << " open file fail:" << path << " (" << error << ")";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " saveShareConfigToFile exception:" << e.what();
    return false;
  }
}

void SDKConfigManager::setBaseInfo(const std::string& key, const std::string& value) {
  RTC_LOG(LS_INFO) << "::setBaseInfo key:" << key << " value:" << value;
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // An empty key is ignored and an existing one overwritten. Filter results do not change until
  // the next loadConfigJson evaluates the sets again.
  if (!key.empty()) _baseInfoMap[key] = value;
}

// Tests whether the file can be opened for reading, so an existing file without read permission
// also gives false.
bool SDKConfigManager::isTextFileExists(const std::string& path) {
  std::ifstream in(path);
  return in.is_open();
}

void SDKConfigManager::readTextFile(const std::string& path, std::string& text) {
  std::string bytes;
  // A missing or empty file leaves text as the caller passed it. readDownloadFile depends on this.
  if (common::readWholeFile(path, &bytes) && !bytes.empty()) text = std::move(bytes);
}

bool SDKConfigManager::writeTextFile(const std::string& path, const std::string& text) {
  std::string error;
  if (!common::writeFileAtomic(path, text, &error)) {
    RTC_LOG(LS_WARNING) << "write open file fail:" << path << " (" << error << ")";
    return false;
  }
  return true;
}

void SDKConfigManager::deleteTextFile(const std::string& path) {
  {
    // The probe keeps a missing file silent, and its own block closes the stream before the file
    // is removed.
    std::ifstream in(path);
    if (!in.is_open()) return;
  }
  if (remove(path.c_str()) == 0) {
    RTC_LOG(LS_INFO) << "File " << path << " has been deleted.";
  } else {
    RTC_LOG(LS_WARNING) << "Failed to delete file " << path;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Reads.

std::string SDKConfigManager::getConfigString(const std::string& key) {
  // Empty text means "not set" in every layer, so an empty value in the document cannot hide a
  // lower layer. _mutex is taken for each layer separately, not across all four. n names the last
  // layer tried for the log and is 3 even when nothing was found.
  std::string v = readByFilter(key);
  int n = 0;
  if (v.empty()) {
    v = readByAbTest(key);
    n = 1;
  }
  if (v.empty()) {
    v = readByDefault(key);
    n = 2;
  }
  if (v.empty()) {
    v = readByConfigMap(key);
    n = 3;
  }
  RTC_LOG(LS_INFO) << "getConfigString key:" << key << " value:" << v << " cfrom:" << n;
  return v;
}

long SDKConfigManager::getConfigLong(const std::string& key, long defaultValue) {
  std::string v = getConfigString(key);
  if (v.empty()) return defaultValue;
  try {
    // Reads a leading number, so "12ms" gives 12. Text without one, or a number too large for
    // long, throws and gives defaultValue; long has 32 bits on 32-bit Android.
    return std::stol(v);
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "get config err:" << e.what();
    return defaultValue;
  }
}

float SDKConfigManager::getConfigFloat(const std::string& key, float defaultValue) {
  std::string v = getConfigString(key);
  if (v.empty()) return defaultValue;
  // defaultValue covers only an empty value. Text without a leading number, such as "abc", gives
  // 0.
  return static_cast<float>(atof(v.c_str()));
}

std::string SDKConfigManager::readByFilter(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto it = _filterMap.find(key);
  return it == _filterMap.end() ? std::string() : it->second;
}

std::string SDKConfigManager::readByAbTest(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto it = _abTestValueMap.find(key);
  if (it == _abTestValueMap.end()) return std::string();
  // False becomes the non-empty text "false", so a drawn A/B value overrides the default section
  // in both directions. Only a name missing from the map falls through.
  return it->second ? "true" : "false";
}

std::string SDKConfigManager::readByDefault(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto it = _defaultMap.find(key);
  return it == _defaultMap.end() ? std::string() : it->second;
}

std::string SDKConfigManager::readByConfigMap(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // The registry is shared by the whole process and has no lock of its own here; this read relies
  // on _mutex.
  auto& map = g_rtc_config_vmap;
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second.defaultValue;
}

std::string SDKConfigManager::getBaseInfo(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (key.empty()) return std::string();
  auto it = _baseInfoMap.find(key);
  return it == _baseInfoMap.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------------------------------------------------
// Default section and filters.

void SDKConfigManager::loadConfigByDefaut() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  try {
    // Cleared before the document is checked, so an unusable document leaves this layer empty and
    // lookups reach the registry.
    _defaultMap.clear();
    if (!isValidConfigJson(_jsonConfig)) return;
    const auto& section = _jsonConfig["default"];
    auto& registry = g_rtc_config_vmap;
    for (auto it = section.begin(); it != section.end(); ++it) {
      auto item = registry.find(it.key());
      // Keys unknown to the registry are dropped without an error entry. The registry also
      // supplies the type each value is checked against.
      if (item == registry.end()) continue;
      std::string text = itemText(it.value());
      if (checkConfigItemValue(item->second.type, text)) {
        _defaultMap[it.key()] = text;
      } else {
        // A refused value is kept under its section and key for printConfigInfo, and the lookup
        // falls to the next layer. This step does not clear _errorMap, so entries from earlier
        // loads remain.
        _errorMap["[default]-" + it.key()] = common::toJsonTextOrEmpty(it.value());
      }
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigByDefaut exception:" << e.what();
  }
}

void SDKConfigManager::loadConfigByFilter() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  try {
    _filterMap.clear();
    if (!_jsonConfig.is_object()) return;
    auto filters = _jsonConfig.find("filters");
    if (filters == _jsonConfig.end() || !filters->is_array()) return;
    auto& registry = g_rtc_config_vmap;
    // Entries are applied in document order and write into the same map, so for a key set by
    // several matching entries the last one wins.
    for (const auto& entry : *filters) {
      if (!entry.is_object()) continue;
      auto config = entry.find("config");
      if (config == entry.end() || !config->is_object()) continue;
      auto white_it = entry.find("filter_white");
      auto black_it = entry.find("filter_black");
      bool white = white_it != entry.end() && white_it->is_array() && isMatchFilter(*white_it);
      bool applies;
      // With a black list, the entry applies unless that list matches, and a white match overrides
      // a black one. Without a black list the white list must match, so an entry with neither is
      // skipped.
      if (black_it != entry.end() && black_it->is_array()) {
        applies = white || !isMatchFilter(*black_it);
      } else {
        applies = white;
      }
      if (!applies) continue;
      for (auto it = config->begin(); it != config->end(); ++it) {
        auto item = registry.find(it.key());
        if (item == registry.end()) continue;
        std::string text = itemText(it.value());
        if (checkConfigItemValue(item->second.type, text)) {
          _filterMap[it.key()] = text;
        } else {
          _errorMap["[filters]-" + it.key()] = common::toJsonTextOrEmpty(it.value());
        }
      }
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigByFilter exception:" << e.what();
  }
}

// The array is a choice between sets, and every key inside one set must hold.
// [{"a":["1"]},{"b":["2"]}] needs either key, while [{"a":["1"],"b":["2"]}] needs both. An empty
// set matches every device; an empty array matches none.
bool SDKConfigManager::isMatchFilter(const nlohmann::json& sets) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!sets.is_array()) return false;
  for (const auto& set : sets) {
    if (!set.is_object()) continue;
    bool all = true;
    for (auto it = set.begin(); it != set.end() && all; ++it) {
      const std::string& key = it.key();
      const nlohmann::json& value = it.value();
      // These three keys read only the first array element, and it must be a non-empty string, as
      // in ["30"]. Text without a leading number counts as 0.
      if (key == "percent" || key == "userroomid_percent" || key == "roomid_percent") {
        if (!value.is_array() || value.empty() || !value[0].is_string() || value[0].get<std::string>().empty()) {
          all = false;
          continue;
        }
        int32_t p = leadingInt32(value[0].get<std::string>(), 0);
        if (key == "percent") {
          // Uses the per-device value from init. With "30", a value of 30 passes and 31 fails; a
          // value of 0 fails even at "100".
          all = _random_value > 0 && static_cast<int64_t>(_random_value) <= p;
          continue;
        }
        auto base = _baseInfoMap.find(key == "userroomid_percent" ? "userroomid" : "roomid");
        int64_t u;
        if (base == _baseInfoMap.end() || base->second.empty() || !leadingInt64(base->second, &u)) {
          all = false;
          continue;
        }
        // Takes the last two digits of a positive id: 1234 gives 34, which passes "35" but not
        // "34". An id without a leading number fails the set above.
        all = (u % 100) < p;
        continue;
      }
      auto base = _baseInfoMap.find(key);
      // A condition on base info that was not set, or is empty, fails the whole set.
      if (!value.is_array() || base == _baseInfoMap.end() || base->second.empty()) {
        all = false;
        continue;
      }
      bool any = false;
      for (const auto& element : value) {
        if (!element.is_string()) continue;
        const std::string cond = element.get<std::string>();
        // The plain comparison is needed for sdkver, whose value is stripped of its "v" and
        // "-SNAPSHOT" inside isMatchConfigItem. A condition of "v2.1" equals the raw text but not
        // the stripped "2.1".
        if (isMatchConfigItem(key, base->second, cond) || cond == base->second) {
          any = true;
          break;
        }
      }
      all = any;
    }
    if (all) return true;
  }
  return false;
}

bool SDKConfigManager::isMatchConfigItem(const std::string& key, const std::string& value,
                                         const std::string& condition) {
  try {
    if (condition.empty()) return false;
    bool version = key == "sdkver";
    bool score = key == "dscore";
    // Only sdkver and dscore understand ">" and "<". For other keys the condition is plain text,
    // so ">5" matches just a value spelled ">5".
    if (!version && !score) return condition == value;
    std::string v = value;
    if (version) {
      v = signal::subreplace(signal::subreplace(value, "v", ""), "-SNAPSHOT", "");
      RTC_LOG(LS_INFO) << " sdkver0:" << v << " sdkver1:" << condition;
    } else {
      RTC_LOG(LS_INFO) << " score0:" << v << " score1:" << condition;
    }
    if (v.empty()) return false;
    // Covers conditions without an operator. Those left over must start with ">" or "<" to match.
    if (condition == v) return true;
    auto cmp = [&](const std::string& other) {
      return version ? signal::compare_version(v, other) : signal::compare_intvalue(v, other);
    };
    // The device's value stands on the left: a dscore of "70" matches ">50" and fails "<50". Both
    // are strict, so ">70" fails too.
    if (condition[0] == '>') return cmp(condition.substr(1)) > 0;
    if (condition[0] == '<') return cmp(condition.substr(1)) < 0;
    return false;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " isMatchConfigItem exception:" << e.what();
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------------
// A/B tests.

void SDKConfigManager::loadConfigByABTest() {
  // Turns the "abTest" section into one term per key but draws nothing; loadABTestValue does that
  // next. An exception ends the step and keeps the terms added so far.
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  try {
    _abTestMap.clear();
    nlohmann::json section;
    if (_jsonConfig.is_object()) {
      auto it = _jsonConfig.find("abTest");
      if (it != _jsonConfig.end() && it->is_array()) section = *it;
    }
    if (section.is_array()) {
      for (const auto& element : section) {
        if (!element.is_object()) continue;
        auto percent_it = element.find("percent");
        // An element needs an integer percent. The value is narrowed to 32 bits before the
        // comparison with -1, so 4294967295 is refused as well.
        if (percent_it == element.end() || !percent_it->is_number_integer() ||
            static_cast<int32_t>(percent_it->get<int64_t>()) == -1) {
          RTC_LOG(LS_ERROR) << " loadABFilter Error:" << common::toJsonTextOrEmpty(element);
          continue;
        }
        int32_t percent = static_cast<int32_t>(percent_it->get<int64_t>());
        const nlohmann::json* config = nullptr;
        auto config_it = element.find("config");
        if (config_it != element.end() && config_it->is_object()) config = &*config_it;
        std::string appid, sdkver;
        const nlohmann::json* device_type = nullptr;
        auto filter_it = element.find("filter");
        const nlohmann::json* filter = nullptr;
        if (filter_it != element.end() && filter_it->is_object()) {
          filter = &*filter_it;
          // The appid is only copied into the term; it does not decide here whether the element
          // applies. device_type and sdkver do.
          auto a = filter->find("appid");
          if (a != filter->end() && a->is_string()) appid = a->get<std::string>();
          auto s = filter->find("sdkver");
          if (s != filter->end() && s->is_string()) sdkver = s->get<std::string>();
          auto d = filter->find("device_type");
          if (d != filter->end() && d->is_array()) device_type = &*d;
        }
        // Without a device_type array the element applies to every device type. An empty array
        // matches none.
        if (device_type) {
          bool found = false;
          for (const auto& t : *device_type) {
            // A non-string element throws here and ends the step, as a malformed section should.
            if (t.get<std::string>() == "android") {
              found = true;
              break;
            }
          }
          if (!found) {
            RTC_LOG(LS_ERROR) << " Match Error:" << common::toJsonTextOrEmpty(element) << " Device:" << "android";
            continue;
          }
        }
        // Goes through isMatchConfigItem, so a range such as ">2.1" works here too. When the
        // device's own version is unknown, an element with an sdkver filter is skipped.
        if (!sdkver.empty()) {
          auto base = _baseInfoMap.find("sdkver");
          std::string base_ver = base == _baseInfoMap.end() ? std::string() : base->second;
          if (!isMatchConfigItem("sdkver", base_ver, sdkver)) {
            RTC_LOG(LS_ERROR) << " loadABFilter Failed: UnMatch AbFilter:" << common::toJsonTextOrEmpty(*filter);
            continue;
          }
        }
        if (!config) continue;
        for (auto it = config->begin(); it != config->end(); ++it) {
          if (!it->is_number_integer()) {
            _errorMap["[abTest]-" + it.key()] = common::toJsonTextOrEmpty(it.value());
            continue;
          }
          // The first applicable element to name a key keeps it, the opposite of the filters,
          // where the last one wins.
          if (_abTestMap.count(it.key())) continue;
          ABOptimizationTerm term;
          term.configValue = static_cast<int32_t>(it->get<int64_t>()) != 0;
          // Starts on the opposite of the configured value, outside the test, until
          // loadABTestValue has drawn.
          term.value = !term.configValue;
          term.random = -1;
          term.testPercent = percent;
          term.inABTest = false;
          term.filterAppid = appid;
          _abTestMap[it.key()] = term;
        }
      }
    }
    if (RTC_LOG_SEV_ENABLED(rtc::LS_INFO)) {
      for (const auto& kv : _abTestMap) {
        RTC_LOG(LS_INFO) << " ABFilter:" << kv.first << " " << (kv.second.inABTest ? "InABTest" : "OutABTest")
                         << " Percent:" << kv.second.testPercent << " Value" << (kv.second.configValue ? 1 : 0);
      }
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigByABTest exception:" << e.what();
  }
}

void SDKConfigManager::loadABTestValue() {
  std::map<std::string, bool> values;
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    try {
      srand(static_cast<unsigned>(time(nullptr)));
      for (auto& kv : _abTestMap) {
        ABOptimizationTerm& t = kv.second;
        // Shifts the draw to 1 to 100, so a percent of 0 selects nobody.
        t.random = abDraw() + 1;
        int32_t p = t.testPercent;
        // Two groups of p percent each need 2 * p to stay within 100, so from 51 on everyone gets
        // the configured value and no test runs. With p = 20, draws 1 to 20 get the configured
        // value and 21 to 40 the opposite, both marked as in the test; 41 to 100 also get the
        // opposite but are not marked.
        if (p >= 51) {
          t.value = t.configValue;
          t.inABTest = false;
        } else if (t.random <= p) {
          t.value = t.configValue;
          t.inABTest = true;
        } else if (t.random <= 2 * p) {
          t.value = !t.configValue;
          t.inABTest = true;
        } else {
          t.value = !t.configValue;
          t.inABTest = false;
        }
      }
      std::vector<ABOptimizationReason> records;
      std::string summary;
      // Only names in this fixed list are published. A term for another key is drawn above, but
      // readByAbTest will not find it.
      for (const std::string& name : ABTestManager::ABTestName) {
        std::string part;
        bool m = false, v = false;
        auto term = _abTestMap.find(name);
        if (term != _abTestMap.end()) {
          m = term->second.inABTest;
          v = term->second.value;
          part = " Percent:" + std::to_string(term->second.testPercent) +
                 " Random:" + std::to_string(term->second.random);
        } else {
          part = " AbTest Not Config";
        }
        if (!readByFilter(name).empty()) {
          part += " Match Filter";
          // A filter value overrides the experiment, so the name is reported as outside the test.
          // getConfigString reads the filter layer first and does not reach this false.
          m = v = false;
        }
        // A name without a term stays out of the map, so lookups fall through to the default
        // section instead of reading "false".
        if (term != _abTestMap.end()) values[name] = v;
        summary += " Key:" + name + part + " Value:" + (m ? "1" : "0") + (v ? "1" : "0");
        // One record is added per listed name, configured or not, so a record's position equals
        // the name's position in the list.
        records.push_back(ABOptimizationReason{m, v});
      }
      RTC_LOG(LS_INFO) << "[ABTest]:" << summary;
      _abTestValueMap = values;
      // Lock order: the manager's lock, then the media engine's list lock.
      ABTestManager::load(values);
      _abReasons = std::move(records);
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << " loadConfigByABTest exception:" << e.what();
    }
  }
}

void SDKConfigManager::onJoinRoomAndReRandomABTest() {
  // Makes a new draw for every term, so A/B values can differ from one room to the next. It also
  // sends the event report through printConfigInfo.
  loadConfigJson();
  printConfigInfo();
}

void SDKConfigManager::onLeaveRoomCleanABTest() {
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // With the map empty, A/B keys read their default section or registry value until the next
    // draw. The terms in _abTestMap stay.
    _abTestValueMap.clear();
    _abReasons.clear();
  }
  ABTestManager::clear();
}

std::vector<ABOptimizationReason> SDKConfigManager::GetABTestInfo() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _abReasons;
}

// ---------------------------------------------------------------------------------------------------------
// Device score and capability.

void SDKConfigManager::initMachinePerIdenty() {
  // The object is created once, so a second init neither scores again nor repeats the replacement
  // below. The switch is an exact comparison with "true".
  if (getConfigString("machine_per_identy_config_enable") == "true" && !_machinePerfConfig) {
    _machinePerfConfig.reset(new MachinePerfIdentyConfig());
    int score = _machinePerfConfig->getDeviceScore();
    // During init the filters have already been evaluated at this point, so conditions on dscore
    // see this value from the next loadConfigJson on.
    setBaseInfo("dscore", std::to_string(score));
    // A score of 50 still counts as weak, 51 does not. The replacement changes the last lookup
    // layer for the whole process, so a value from the document or from an A/B draw still wins
    // over it.
    if (getConfigString("low_machine_downgrade_enable") == "true" && score <= 50) {
      _lowMachineDowngraded = true;
      auto& registry = g_rtc_config_vmap;
      registry["enable_zaimanager"] = ZRTC_Config_VItem{ZRTC_Config_VItem_Bool, "false"};
      registry["max_smooth_desktop_frame_fps"] = ZRTC_Config_VItem{ZRTC_Config_VItem_Int, "10"};
      registry["max_desktop_frame_fps"] = ZRTC_Config_VItem{ZRTC_Config_VItem_Int, "2"};
    }
  }
  std::string url = getConfigString("device_capability_url");
  if (url.empty()) return;
  try {
    // Counted before the thread starts, so the destructor and waitCapabilityQuery cannot miss a
    // query that is about to run. The catch block takes the count back when no thread was created.
    ++_capabilityQueriesRunning;
    std::thread([this, url] {
      runCapabilityQuery(url);
      --_capabilityQueriesRunning;
    }).detach();
  } catch (const std::exception& e) {
    --_capabilityQueriesRunning;
    RTC_LOG(LS_ERROR) << "initMachinePerIdenty thread start failed:" << e.what();
  }
}

void SDKConfigManager::runCapabilityQuery(const std::string& url) {
  // Runs on the detached thread, so the delay does not hold up init.
  std::this_thread::sleep_for(std::chrono::milliseconds(_capabilityQueryDelayMs));
  http::DeviceCapabilityRequest req;
  req.cpuModel = signal::getSDKBaseInfoByKey("cpuModel");
  req.osType = signal::getSDKBaseInfoByKey("osType");
  req.osVersion = signal::getSDKBaseInfoByKey("osVersion");
  req.deviceModel = signal::getSDKBaseInfoByKey("deviceModel");
  // Missing or unreadable numbers are sent as 0. Only osType and deviceModel are required, and
  // without either no request is made.
  req.cpuFrequency = leadingDouble(signal::getSDKBaseInfoByKey("cpuFrequency"));
  req.cpuCores = leadingInt32(signal::getSDKBaseInfoByKey("cpuCores"), 0);
  req.memorySize = leadingDouble(signal::getSDKBaseInfoByKey("memorySize"));
  RTC_LOG(LS_INFO) << "osType:" << req.osType << " deviceModel:" << req.deviceModel;
  if (req.osType.empty() || req.deviceModel.empty()) return;
  auto callback = [this](const http::DeviceCapabilityResponse& r) {
    // Any other code keeps the capability already loaded from disk. A 200 answer replaces it in
    // memory and then in dev_cap.json, which the next load reads back.
    if (r.code != 200) return;
    {
      std::lock_guard<std::recursive_mutex> lock(_deviceCapabilityMutex);
      _deviceCapability = r;
    }
    saveDeviceCapability();
  };
  if (getConfigString("zrtc_http_manage_v2") == "true") {
    http::HttpManagerV2::queryDeviceCapability(url, req, callback);
  } else {
    http::HttpManager::queryDeviceCapability(url, req, callback);
  }
}

bool SDKConfigManager::waitCapabilityQuery(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Polls the counter every 2 ms and gives false once the timeout has passed. The query itself
  // goes on running.
  while (_capabilityQueriesRunning.load() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void SDKConfigManager::loadDeviceCapability() {
  std::string path = _configDir + "/dev_cap.json";
  std::string text;
  // A missing file is only a warning, and the flags keep their current values.
  if (!common::readWholeFile(path, &text)) {
    RTC_LOG(LS_WARNING) << "loadDeviceCapability failed to open file: " << path;
    return;
  }
  nlohmann::json doc;
  std::string error;
  if (!common::parseFirstJsonValue(text, &doc, &error)) {
    RTC_LOG(LS_ERROR) << "loadDeviceCapability exception: " << error;
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(_deviceCapabilityMutex);
  if (doc.is_object()) {
    struct Flag {
      const char* name;
      bool http::DeviceCapabilityResponse::*field;
    };
    // The names must equal the keys saveDeviceCapability writes. A new flag needs a row here and a
    // line there, plus one in getDeviceCapabilityByKey if it is to be looked up.
    static const Flag kFlags[] = {
        {"encoderH265Supported", &http::DeviceCapabilityResponse::encoderH265Supported},
        {"decoderH265Supported", &http::DeviceCapabilityResponse::decoderH265Supported},
        {"hardwareAecSupported", &http::DeviceCapabilityResponse::hardwareAecSupported},
        {"superResolutionSupported", &http::DeviceCapabilityResponse::superResolutionSupported},
    };
    // An absent flag keeps its current value. The first one that is not a boolean ends the load,
    // and flags already read from earlier rows stay applied.
    for (const Flag& f : kFlags) {
      auto it = doc.find(f.name);
      if (it == doc.end()) continue;
      if (!it->is_boolean()) {
        RTC_LOG(LS_ERROR) << "loadDeviceCapability exception: " << f.name << " is not a boolean";
        return;
      }
      _deviceCapability.*(f.field) = it->get<bool>();
    }
  }
  RTC_LOG(LS_INFO) << "loadDeviceCapability success: " << path;
}

bool SDKConfigManager::saveDeviceCapability() {
  // The lock covers both the read of the flags and the write, so the file holds one consistent
  // answer. It is recursive, like _mutex.
  std::lock_guard<std::recursive_mutex> lock(_deviceCapabilityMutex);
  std::string path = _configDir + "/dev_cap.json";
  try {
    nlohmann::json doc = nlohmann::json::object();
    doc["encoderH265Supported"] = _deviceCapability.encoderH265Supported;
    doc["decoderH265Supported"] = _deviceCapability.decoderH265Supported;
    doc["hardwareAecSupported"] = _deviceCapability.hardwareAecSupported;
    doc["superResolutionSupported"] = _deviceCapability.superResolutionSupported;
    std::string error;
    if (!common::writeFileAtomic(path, common::toJsonText(doc, 4), &error)) {
      RTC_LOG(LS_ERROR) << "saveDeviceCapability failed to open file: " << path << " (" << error << ")";
      return false;
    }
    RTC_LOG(LS_INFO) << "saveDeviceCapability success: " << path;
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "saveDeviceCapability exception: " << e.what();
    return false;
  }
}

// Lookup names differ from the field and file names, and an unknown name gives false just like an
// unsupported feature.
bool SDKConfigManager::getDeviceCapabilityByKey(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_deviceCapabilityMutex);
  if (key == "encoder_h265") return _deviceCapability.encoderH265Supported;
  if (key == "decoder_h265") return _deviceCapability.decoderH265Supported;
  if (key == "hardware_aec") return _deviceCapability.hardwareAecSupported;
  if (key == "super_resolution") return _deviceCapability.superResolutionSupported;
  return false;
}

// 70 stands in while scoring is switched off. It lies above the weak-device limit of 50.
int SDKConfigManager::getDeviceScore() { return _machinePerfConfig ? _machinePerfConfig->getDeviceScore() : 70; }

// ---------------------------------------------------------------------------------------------------------
// Per-device configuration and push.

namespace {

// Standard Base64 up to the first "=" or character outside the alphabet.
std::string decodeBase64(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) break;
    // Each character adds 6 bits, so four make 24 bits, or three bytes: "TWFu" gives "Man".
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xff));
      out.push_back(static_cast<char>((acc >> 8) & 0xff));
      out.push_back(static_cast<char>(acc & 0xff));
      acc = 0;
      n = 0;
    }
  }
  // Two characters left over hold 12 bits, one byte plus 4 spare bits: "TQ" gives 1232, and 1232
  // >> 4 is 77, the letter M. Three hold 18 bits, two bytes plus 2 spare. A single leftover
  // character holds less than a byte and is dropped.
  if (n == 2) {
    out.push_back(static_cast<char>((acc >> 4) & 0xff));
  } else if (n == 3) {
    out.push_back(static_cast<char>((acc >> 10) & 0xff));
    out.push_back(static_cast<char>((acc >> 2) & 0xff));
  }
  return out;
}

}  // namespace

void SDKConfigManager::checkAndUpdateZrtcConfig() {
  // Copies the ids under the lock and posts the request to the update thread, so the caller does
  // not wait for the network. Without a device id nothing is posted.
  std::string deviceId, appId;
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto d = _baseInfoMap.find("deviceid");
    auto a = _baseInfoMap.find("appid");
    if (d != _baseInfoMap.end()) deviceId = d->second;
    if (a != _baseInfoMap.end()) appId = a->second;
  }
  if (appId.empty()) appId = "appid";
  RTC_LOG(LS_INFO) << "checkAndUpdateZrtcConfig deviceId:" << deviceId << " appId:" << appId;
  if (deviceId.empty()) return;
  _configUpdateThread->PostTask(RTC_FROM_HERE, [this, deviceId, appId] {
    std::string key = deviceId + "-config";
    queryDevLogConfigNeedUploaded(
        key, [this, deviceId, appId](std::string body) { handleDevLogConfigReply(deviceId, body); },
        [](std::string) {});
  });
}

void SDKConfigManager::handleDevLogConfigReply(const std::string& deviceId, const std::string& body) {
  nlohmann::json reply = common::parseJsonText(body);
  auto code = reply.is_object() ? reply.find("code") : reply.end();
  // The code must be the integer 200; the string "200" is taken as an error reply. Testing the
  // signedness first compares each stored kind in its own type.
  if (reply.is_object() && code != reply.end() && code->is_number_integer() &&
      (code->is_number_unsigned() ? code->get<uint64_t>() == 200 : code->get<int64_t>() == 200)) {
    auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return;
    std::string replyKey, date;
    auto k = result->find("deviceId");
    if (k != result->end() && k->is_string()) replyKey = k->get<std::string>();
    auto d = result->find("date");
    if (d != result->end() && d->is_string()) date = d->get<std::string>();
    // "date" carries the Base64 text of the document. The device id is the local one, while the
    // delete request below uses the key the service returned.
    if (deviceId.empty() || date.empty()) return;
    RTC_LOG(LS_INFO) << "checkUpdateSDKConfig return deviceId:" << deviceId << " date size:" << date.size();
    // The service forgets the document only once this device holds it.
    if (!saveSDKConfigFileByBase64(date)) {
      RTC_LOG(LS_INFO) << "checkUpdateSDKConfig store failed, entry kept at the service";
      return;
    }
    deleteLogUploadConfig(replyKey, [](std::string) {}, [](std::string) {});
    return;
  }
  std::string error;
  if (reply.is_object()) {
    auto e = reply.find("error");
    if (e != reply.end() && e->is_string()) error = e->get<std::string>();
  }
  RTC_LOG(LS_INFO) << "checkAndPostBack error:" << error;
}

void SDKConfigManager::queryDevLogConfigNeedUploaded(const std::string& deviceKey,
                                                     std::function<void(std::string)> onSuccess,
                                                     std::function<void(std::string)> onFailure) {
  std::string path = _devLogConfigPathPrefix + _getDeviceLogConfigPath + "?deviceId=" + http::urlEncode(deviceKey);
  RTC_LOG(LS_INFO) << "query host:" << _devLogConfigBaseUrl << " path:" << path;
  http::HttpResult r = http::HttpManager::request("GET", _devLogConfigBaseUrl, path);
  std::string text = "queryDevLogConfigNeedUploaded. ";
  // A negative status means no HTTP answer arrived. Any status with a body goes to onSuccess, so
  // the receiver has to check the code inside the body. The call blocks and runs one of the two
  // callbacks before it returns.
  if (r.status < 0) {
    text += "network error";
    RTC_LOG(LS_INFO) << text << " " << r.error;
    onFailure(text);
  } else if (r.body.empty()) {
    text += "error: response is null";
    RTC_LOG(LS_INFO) << text;
    onFailure(text);
  } else {
    RTC_LOG(LS_INFO) << text << "finish body size:" << r.body.size() << " status:" << r.status;
    onSuccess(r.body);
  }
}

void SDKConfigManager::deleteLogUploadConfig(const std::string& deviceKey,
                                             std::function<void(std::string)> onSuccess,
                                             std::function<void(std::string)> onFailure) {
  std::string path =
      _devLogConfigPathPrefix + _removeDeviceLogConfigPath + "?deviceId=" + http::urlEncode(deviceKey);
  RTC_LOG(LS_INFO) << "delete host:" << _devLogConfigBaseUrl << " path:" << path;
  http::HttpResult r = http::HttpManager::request("DELETE", _devLogConfigBaseUrl, path);
  std::string text = "deleteLogUploadConfig. ";
  // Splits results like the query above, but onSuccess receives a log-style sentence ending in the
  // body, not the body alone.
  if (r.status < 0) {
    text += "error:network error";
    RTC_LOG(LS_INFO) << text << " " << r.error;
    onFailure(text);
  } else if (r.body.empty()) {
    text += "error:response is null";
    RTC_LOG(LS_INFO) << text;
    onFailure(text);
  } else {
    text += "finish body:" + r.body;
    RTC_LOG(LS_INFO) << "deleteLogUploadConfig. finish body size:" << r.body.size() << " status:" << r.status;
    onSuccess(text);
  }
}

bool SDKConfigManager::saveSDKConfigFileByBase64(const std::string& base64) {
  std::string data;
  try {
    data = decodeBase64(base64);
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "updateSDKConfigFile exception:" << e.what();
    data.clear();
  }
  RTC_LOG(LS_INFO) << "updateSDKConfigFile data size:" << data.size() << " hash:" << shortHash(data);
  nlohmann::json doc = common::parseJsonText(data);
  // Only the object shape is checked here. The "default" section and the expiry are tested when
  // the file is loaded, so a document can be stored and still be refused later.
  if (!doc.is_object()) {
    RTC_LOG(LS_INFO) << "updateSDKConfigFile isValidConfigJson false";
    return false;
  }
  // A document that did not reach the disk is a failed store.
  return saveConfigFile(doc, getConfigFilePathPostBack());
}

bool SDKConfigManager::onSDKConfigChanged(const std::string& base64) {
  RTC_LOG(LS_INFO) << "onSDKConfigChanged";
  // The file must be written first, because the reload below reads it back from disk as source 1.
  bool ok = saveSDKConfigFileByBase64(base64);
  if (!ok) {
    RTC_LOG(LS_INFO) << "saveSDKConfigFileByBase64 failed";
    return false;
  }
  // A stored document that the reload refuses leaves the previous one in force: that is no success.
  bool taken = loadConfigFromSouce(1);
  // Runs after a refused reload too: the layers are rebuilt from the document still held, with a
  // new A/B draw.
  loadConfigJson();
  printConfigInfo();
  if (!taken) RTC_LOG(LS_INFO) << "onSDKConfigChanged reload refused the pushed document";
  return taken;
}

// ---------------------------------------------------------------------------------------------------------
// Summary and event report.

void SDKConfigManager::printConfigInfo() {
  {
    // The block ends before the report is sent, so this method's hold on _mutex does not extend
    // over the callbacks made there.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    try {
      RTC_LOG(LS_INFO) << "printConfigInfo _isSyncDownloadConfig:" << (_isSyncDownloadConfig ? 1 : 0);
      RTC_LOG(LS_INFO) << "printConfigInfo _configDir:" << _configDir;
      for (const auto& kv : _baseInfoMap)
        RTC_LOG(LS_INFO) << "::printConfigInfo _baseInfoMap key:" << kv.first << " value:" << kv.second;
      RTC_LOG(LS_INFO) << "printConfigInfo _clientConfig size:" << _clientConfig.size();
      RTC_LOG(LS_INFO) << "printConfigInfo _configCurVer:" << _configCurVer;
      RTC_LOG(LS_INFO) << "printConfigInfo _random_value:" << _random_value;
      RTC_LOG(LS_INFO) << "printConfigInfo _configSource:" << _configSource;
      if (_machinePerfConfig) _machinePerfConfig->printConfigInfo();
      RTC_LOG(LS_INFO) << "_fLoadTimeMs:" << _fLoadTimeMs;
      for (const auto& kv : _defaultMap) RTC_LOG(LS_INFO) << "_defaultMap:" << kv.first << "=" << kv.second;
      for (const auto& kv : _filterMap) RTC_LOG(LS_INFO) << "_filterMap:" << kv.first << "=" << kv.second;
      for (const auto& kv : _errorMap) RTC_LOG(LS_INFO) << "_errorMap:" << kv.first << "=" << kv.second;
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << " printConfigInfo exception:" << e.what();
    }
  }
  sendSDKConfigEventReport();
}

void SDKConfigManager::sendSDKConfigEventReport() {
  // Events are gathered under the lock and handed to the global callback after it is released, so
  // the callback's work does not run under this lock.
  std::vector<std::vector<std::string>> events;
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The score event goes out once per manager, while the configuration event below is sent on
    // every call.
    if (_machinePerfConfig && !_deviceScoreReported) {
      char score[64];
      snprintf(score, sizeof(score), "%f", static_cast<double>(_machinePerfConfig->getDeviceScore()));
      std::string line;
      // Joins the five values with "|" and ends with the downgrade flag, as in "2|4|A1|chip|0|1".
      // An unset value leaves its place empty, so positions stay fixed.
      for (const char* k : {"cpuability", "memcapacity", "devicemodel", "cpubrandstring", "disableGPU"})
        line += _machinePerfConfig->getBaseInfo(k) + "|";
      line += _lowMachineDowngraded ? "1" : "0";
      RTC_LOG(LS_INFO) << "DeviceInfo Log " << line;
      events.push_back({"1004", "deviceScore", score, line});
      _deviceScoreReported = true;
    }
    std::vector<std::string> texts = {"1004", "sdkConfig", std::to_string(_configSource)};
    if (_jsonConfig.is_object()) {
      std::string doc = common::toJsonTextOrEmpty(_jsonConfig);
      RTC_LOG(LS_INFO) << "printConfigInfo _jsonConfig size:" << doc.size() << " hash:" << shortHash(doc)
                       << " configVer:" << _configCurVer;
      // Commas are swapped for semicolons only in the reported copy; _jsonConfig keeps its text.
      texts.push_back(signal::subreplace(doc, ",", ";"));
    } else {
      RTC_LOG(LS_INFO) << "printConfigInfo _jsonConfig is not object";
      texts.push_back(std::string());
    }
    events.push_back(std::move(texts));
  }
  for (auto& texts : events) callGlobalEventReportCallback("profileEvent", 0, texts);
}

// ---------------------------------------------------------------------------------------------------------
// Remote download.

namespace {

bool isHttpsUrl(const std::string& url) {
  std::string scheme, host, path;
  int port = 443;
  http::HttpManager::parseUrl(url, scheme, host, port, path);
  return scheme == "https" && url.compare(0, 8, "https://") == 0;
}

void mapResult(const http::HttpResult& r, std::function<void(int, std::string)>& handler) {
  // Handlers see three codes: -1 when no answer arrived, 1 for an HTTP status other than 200, and
  // 0 with the body. The handler runs once, before this returns.
  if (r.status < 0) {
    RTC_LOG(LS_ERROR) << "network error:" << r.error;
    handler(-1, std::string());
  } else if (r.status != 200) {
    handler(1, std::string());
  } else {
    // Going through c_str() cuts the body at its first null byte, so only text bodies pass through
    // whole.
    handler(0, std::string(r.body.c_str()));
  }
}

}  // namespace

void SDKConfigManager::updateRemoteConfig() {
  // Test-and-set, so two quick calls never start two updates.
  bool expected = false;
  if (!_isUpdatingRemoteConfig.compare_exchange_strong(expected, true)) return;
  try {
    std::thread([this] { updateRemoteConfigSync(); }).detach();
  } catch (...) {
    // No thread exists to clear the flag in this case, and leaving it set would block every later
    // update.
    _isUpdatingRemoteConfig = false;
    throw;
  }
}

void SDKConfigManager::updateRemoteConfigSync() {
  // Sets the flag for direct callers too, who do not pass through the test in updateRemoteConfig.
  // handleDescribeAnswer clears it.
  _isUpdatingRemoteConfig = true;
  getDescribeClientConfig(getDeviceType(), [this](int code, std::string text) { handleDescribeAnswer(code, text); });
}

void SDKConfigManager::handleDescribeAnswer(int code, const std::string& text) {
  RTC_LOG(LS_INFO) << "SDKConfigManage::getDescribeClientConfig error:" << code << " data size:" << text.size();
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _clientConfig = text;
  }
  // The loop runs once and exists for its breaks: each early exit lands on the line that clears
  // the updating flag. The download finishes inside the loop, so the flag covers it as well.
  do {
    if (code != 0) break;
    nlohmann::json answer = common::parseJsonText(text);
    if (!answer.is_object()) break;
    auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) break;
    auto str = [&](const char* name) {
      auto it = result->find(name);
      return it != result->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string configUrl = str("configUrl"), configVer = str("configVer"), configPercent = str("configPercent");
    if (configUrl.empty() || configVer.empty()) break;
    bool valid;
    std::string curVer;
    {
      std::lock_guard<std::recursive_mutex> lock(_mutex);
      valid = isValidConfigJson(_jsonConfig);
      curVer = _configCurVer;
    }
    // Versions are compared as leading integers. An unknown current version is -1, so even version
    // 0 is newer, and an unreadable new one counts as 0. A missing percent means 100, which
    // includes every device because the device value is at most 100.
    int32_t current = curVer.empty() ? -1 : leadingInt32(curVer, -1);
    int32_t next = leadingInt32(configVer, 0);
    int32_t percent = configPercent.empty() ? 100 : leadingInt32(configPercent, 100);
    // Without a valid document the download ignores version and percent. Otherwise, with current
    // 7, next 8 and percent 30, a device value of 30 downloads and 31 does not. Unlike the
    // "percent" filter, a device value of 0 passes here.
    if (!valid || (next > current && static_cast<int64_t>(_random_value) <= percent)) {
      downloadConfigFile(configUrl, [this, configVer](int c, std::string body) {
        RTC_LOG(LS_INFO) << "::downloadConfigFile error:" << c << " data size:" << body.size();
        if (c != 0) return;
        nlohmann::json doc = common::parseJsonText(body);
        if (!isValidConfigJson(doc)) return;
        // Overwrites any version inside the file with the announced one. Once the file is loaded,
        // the same announcement no longer counts as newer.
        doc["configVer"] = configVer;
        // Only the file changes; the running configuration keeps its document.
        saveConfigFile(doc, getConfigFilePath());
      });
    }
  } while (false);
  _isUpdatingRemoteConfig = false;
}

void SDKConfigManager::getDescribeClientConfig(const std::string& deviceType,
                                               std::function<void(int, std::string)> handler) {
  std::string base = signal::getConfigHttpHost();
  RTC_LOG(LS_INFO) << "getDescribeClientConfig strUrl = " << base;
  std::string host, basePath;
  http::HttpManager::parseUrl(base, host, basePath);
  RTC_LOG(LS_INFO) << "getDescribeClientConfig parseUrl host = " << host << " path = " << basePath;
  // The configured host may carry a path of its own, which goes in front of the fixed one. The
  // device type is encoded because it becomes part of the query string.
  std::string requestPath = basePath + "/v1/describeClientConfig?deviceType=" + http::urlEncode(deviceType);
  RTC_LOG(LS_INFO) << "getDescribeClientConfig strPath" << requestPath;
  mapResult(http::HttpManager::request("GET", host, requestPath), handler);
}

void SDKConfigManager::downloadConfigFile(const std::string& url, std::function<void(int, std::string)> handler) {
  std::string host, path;
  http::HttpManager::parseUrl(url, host, path);
  RTC_LOG(LS_INFO) << "downloadConfigFile paser url:" << url << " host:" << host << " path:" << path;
  // A configuration document is only taken over a verified TLS connection.
  if (!isHttpsUrl(url)) {
    RTC_LOG(LS_ERROR) << "network error:refused, not an https url";
    // Reported with the same code as a network failure, so callers need no extra case.
    handler(-1, std::string());
    return;
  }
  mapResult(http::HttpManager::request("GET", host, path), handler);
}

bool SDKConfigManager::saveConfigFile(const nlohmann::json& document, const std::string& path) {
  RTC_LOG(LS_INFO) << "::saveConfigFile path:" << path;
  try {
    std::string all = common::toJsonText(document);
    RTC_LOG(LS_INFO) << "::saveConfigFile strAll size:" << all.size() << " hash:" << shortHash(all);
    // Pushed and downloaded documents can be saved from different threads, and this lock makes
    // those writes take turns. It is separate from _mutex, so lookups do not wait for the disk.
    std::lock_guard<std::mutex> lock(_remoteWriteMutex);
    std::string error;
    if (!common::writeFileAtomic(path, all, &error)) {
      RTC_LOG(LS_ERROR) << " open file fail:" << path << " (" << error << ")";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " saveConfigFile exception:" << e.what();
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Resource files.

namespace {

// Splits "digest|version|url" with an optional fourth field, which copyAndDeleteDownloadFile
// compares with "true". Both callers index the first three without a further check.
bool splitDescriptor(const std::string& descriptor, std::vector<std::string>* items) {
  signal::string_split_vector(*items, descriptor, "|");
  if (items->size() < 3) {
    RTC_LOG(LS_INFO) << "items size < 3";
    return false;
  }
  return true;
}

// Resource keys become file names: refuse anything that could leave the download directory.
bool isSafeResourceKey(const std::string& key) {
  if (key.empty() || key == "." || key == "..") return false;
  // A std::string can hold a null byte, and file calls would end the name there, so that is
  // refused along with both separators.
  return key.find('/') == std::string::npos && key.find('\\') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

}  // namespace

void SDKConfigManager::updateAndDownloadFile(const std::string& key) {
  std::string descriptor = getConfigString(key);
  if (descriptor.empty()) return;
  std::vector<std::string> items;
  if (!splitDescriptor(descriptor, &items)) return;
  if (!isSafeResourceKey(key)) {
    RTC_LOG(LS_ERROR) << "updateAndDownloadFile refused key";
    return;
  }
  std::string dir = _configDir + "/download/";
  std::string digest = http::HttpManager::calcFileMD5(dir + key + ".dat");
  RTC_LOG(LS_INFO) << " downKey:" << key << " md5_str:" << digest;
  // The file in use already has the wanted content, so nothing is downloaded.
  if (digest == items[0]) {
    RTC_LOG(LS_INFO) << "md5_str == md5";
    return;
  }
  // The download goes to "-new" names, so the pair in use stays untouched until
  // copyAndDeleteDownloadFile swaps it. The version file is written only after the data has
  // arrived.
  if (http::HttpManager::downloadBinFile(items[2], dir + key + "-new.dat", items[0])) {
    RTC_LOG(LS_INFO) << "downloadBinFile ok";
    http::HttpManager::writeStringToFile(items[1], dir + key + "-new.ver");
  } else {
    RTC_LOG(LS_INFO) << "downloadBinFile fail";
  }
}

void SDKConfigManager::copyAndDeleteDownloadFile(const std::string& key) {
  std::string descriptor = getConfigString(key);
  if (descriptor.empty()) return;
  std::vector<std::string> items;
  if (!splitDescriptor(descriptor, &items)) return;
  if (!isSafeResourceKey(key)) {
    RTC_LOG(LS_ERROR) << "copyAndDeleteDownloadFile refused key";
    return;
  }
  std::string dir = _configDir + "/download/";
  // With the fourth field "true", an outdated pair is deleted even if no replacement has been
  // downloaded yet. An empty digest gives nothing to compare, so the files stay.
  if (items.size() > 3 && items[3] == "true") {
    std::string digest = http::HttpManager::calcFileMD5(dir + key + ".dat");
    if (!digest.empty() && digest != items[0]) {
      deleteTextFile(dir + key + ".ver");
      deleteTextFile(dir + key + ".dat");
    }
  }
  http::HttpManager::copyFileAndDelete(dir + key + "-new.dat", dir + key + ".dat");
  http::HttpManager::copyFileAndDelete(dir + key + "-new.ver", dir + key + ".ver");
}

void SDKConfigManager::readDownloadFile(const std::string& key, std::string& version, std::string& data) {
  if (!isSafeResourceKey(key)) return;
  // The root is appFilesDir(), not the _configDir used by the two methods above.
  std::string base = appFilesDir() + "/download/" + key;
  readTextFile(base + ".ver", version);
  // The version decides whether data is read at all. A missing version file leaves the caller's
  // string as it was, so pass an empty one to have the missing file skip the data.
  if (!version.empty()) readTextFile(base + ".dat", data);
}

// ---------------------------------------------------------------------------------------------------------
// Inspection.

int SDKConfigManager::configSource() {
  // This and the accessors below return copies made under the lock, so a caller's value does not
  // change during a later reload. Separate calls can still straddle one.
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _configSource;
}
std::string SDKConfigManager::configCurVer() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _configCurVer;
}
nlohmann::json SDKConfigManager::jsonConfig() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _jsonConfig;
}
std::map<std::string, std::string> SDKConfigManager::errorMap() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _errorMap;
}
std::map<std::string, std::string> SDKConfigManager::defaultMap() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _defaultMap;
}
std::map<std::string, std::string> SDKConfigManager::filterMap() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _filterMap;
}
std::map<std::string, bool> SDKConfigManager::abTestValueMap() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _abTestValueMap;
}
std::map<std::string, ABOptimizationTerm> SDKConfigManager::abTestMap() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _abTestMap;
}
std::string SDKConfigManager::clientConfig() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _clientConfig;
}
double SDKConfigManager::loadTimeMs() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _fLoadTimeMs;
}
http::DeviceCapabilityResponse SDKConfigManager::deviceCapability() {
  // Capability data has its own lock, which the query callback also takes; _mutex would not
  // protect this copy.
  std::lock_guard<std::recursive_mutex> lock(_deviceCapabilityMutex);
  return _deviceCapability;
}
// Not an Invoke: a blocking call runs ahead of the tasks already queued. A marker task runs after them; a
// stopped thread drops it, so the wait also ends when the thread is no longer running.
void SDKConfigManager::flushConfigUpdateThread() {
  // Shared with the posted task, because this method can return while the marker is still queued
  // and the event must outlive it.
  auto done = std::make_shared<rtc::Event>();
  _configUpdateThread->PostTask(RTC_FROM_HERE, [done] { done->Set(); });
  while (!done->Wait(20)) {
    if (!_configUpdateThread->IsRunning()) return;
  }
}

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc
