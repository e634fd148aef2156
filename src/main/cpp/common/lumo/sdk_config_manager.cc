/*
 * Resolves SDK settings from a JSON document on disk, with per-device overrides and built-in
 * defaults. init() takes the first acceptable document, the post-back file and then the plain one,
 * into _jsonConfig; from it the "default" section fills _defaultMap and the matching "filters"
 * entries fill _filterMap. Getters then look in the filter map, the default map and the built-in
 * table, in that order. Filters match against _baseInfoMap, so base info has to be set before the
 * maps are built. The mutex is recursive because locked methods call one another.
 */
#include "src/main/cpp/common/lumo/sdk_config_manager.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <climits>

#include "client/common/atomic_file.h"
#include "client/common/json_text.h"
#include "client/common/wall_clock.h"
#include "client/config/city_hash.h"
#include "client/signal/string_utils.h"

namespace lumo {
namespace common {

namespace {

// Reads the number at the start of the text and ignores what follows: "12x" gives 12. Text with no
// leading number, or one outside 64 bits, returns false and leaves `out` alone.
bool leadingInt64(const std::string& s, int64_t* out) {
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (end == s.c_str() || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Failure and out-of-range values both give 0, which as a "percent" limit admits nobody.
int32_t leadingInt32(const std::string& s) {
  int64_t v;
  if (!leadingInt64(s, &v) || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

// This manager's own copy of the item check.
bool checkValue(ZRTC_Config_VItem_Type type, const std::string& value) {
  switch (type) {
    case ZRTC_Config_VItem_Switch:
      return value == "0" || value == "1";
    case ZRTC_Config_VItem_Bool:
      return value == "true" || value == "false";
    // Trailing text is allowed, as in "12x", because getConfigLong reads values with the same
    // helper.
    case ZRTC_Config_VItem_Int: {
      int64_t v;
      return !value.empty() && leadingInt64(value, &v);
    }
    case ZRTC_Config_VItem_Float: {
      if (value.empty()) return false;
      errno = 0;
      char* end = nullptr;
      strtof(value.c_str(), &end);
      return end != value.c_str() && errno != ERANGE;
    }
    default:
      return true;
  }
}

// Booleans, null, arrays and objects give an empty string, which checkValue refuses for switch,
// bool, int and float items. A bool item therefore has to arrive as the string "true" or "false".
std::string valueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Tested before the signed case because is_number_integer() is also true for unsigned numbers;
  // values above INT64_MAX would come out wrong there.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    char buf[64];
    // Narrowing to float bounds the text: the largest float has 39 digits before the point, so
    // sign, point and six decimals still fit in 64 bytes. 2.5 becomes "2.500000".
    snprintf(buf, sizeof(buf), "%f", static_cast<double>(static_cast<float>(v.get<double>())));
    return buf;
  }
  return std::string();
}

// The comma expression runs the table builder during static initialisation, ahead of the first
// lookup from a getter.
const bool kItemsFilled = (lumoConfigItems(), true);

}  // namespace

// The whitelist of keys a document may set, with each key's type and last-resort value. The map is
// allocated once and never deleted, so references stay valid during static destruction.
const std::unordered_map<std::string, ZRTC_Config_VItem>& lumoConfigItems() {
  static const auto* items = new std::unordered_map<std::string, ZRTC_Config_VItem>{
      {"test_config_item", {ZRTC_Config_VItem_Bool, "true"}},
      {"tmxlive_monitor_interval", {ZRTC_Config_VItem_Float, "6.0"}},
      {"brisvelplayer_monitor_interval", {ZRTC_Config_VItem_Float, "6.0"}},
      {"tmxrtc_monitor_interval", {ZRTC_Config_VItem_Float, "5.0"}},
  };
  return *items;
}

SDKConfigManager::SDKConfigManager() : _jsonConfig(nullptr) { srand(static_cast<unsigned>(time(nullptr))); }

SDKConfigManager::~SDKConfigManager() = default;

// Filters are resolved at the end of this method, so "deviceid", "sdkver", "roomid" and the like
// belong in setBaseInfo() before it. A later change counts only after loadConfigJson().
// "devicetype" is overwritten here.
void SDKConfigManager::init(const std::string& directory) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _configDir = directory;
  _baseInfoMap["devicetype"] = "unkown";
  auto d = _baseInfoMap.find("deviceid");
  if (d != _baseInfoMap.end() && !d->second.empty()) {
    auto s = _baseInfoMap.find("sdkver");
    std::string bytes = d->second + (s == _baseInfoMap.end() ? std::string() : s->second);
    // A bucket from 0 to 100 that stays the same for a given device id and SDK version, so a
    // device does not drift in and out of a "percent" rollout between starts.
    _random_value =
        static_cast<uint32_t>(zrtc::client::config_manager::CityHash64(bytes.data(), bytes.size()) % 101);
  }
  // A refused document leaves _jsonConfig as it was, so if both sources fail the maps are rebuilt
  // from whatever was held before.
  if (!loadConfigFromSouce(1)) loadConfigFromSouce(2);
  loadConfigByDefaut();
  loadConfigByFilter();
}

void SDKConfigManager::setBaseInfo(const std::string& key, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!key.empty()) _baseInfoMap[key] = value;
}

std::string SDKConfigManager::getBaseInfo(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (key.empty()) return std::string();
  auto it = _baseInfoMap.find(key);
  return it == _baseInfoMap.end() ? std::string() : it->second;
}

// Writes the plain file but leaves _jsonConfig and the maps alone; the text takes effect at a
// later load. On invalid text or a failed write the earlier string stays.
void SDKConfigManager::setSDKConfigString(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!isValidConfigJson(zrtc::common::parseJsonText(text))) return;
  // The text counts as stored only once it is on disk.
  if (zrtc::common::writeFileAtomic(getConfigFilePath(), text)) _sdkConfigString = text;
}

std::string SDKConfigManager::getSDKConfigString() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _sdkConfigString;
}

int SDKConfigManager::onSDKConfigChanged(const std::string& text) { return saveSDKConfigToPostBackFile(text); }

// The text is stored unchecked; takeDocument() judges its structure and expiry when the file is
// loaded. Returns 0 on success, -1 when the write fails.
int SDKConfigManager::saveSDKConfigToPostBackFile(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return zrtc::common::writeFileAtomic(getConfigFilePathPostBack(), text) ? 0 : -1;
}

bool SDKConfigManager::loadConfigFromSouce(int source) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (source == 1) return loadLocalConfig(getConfigFilePathPostBack(), true);
  if (source == 2) return loadLocalConfig(getConfigFilePath(), false);
  return false;
}

bool SDKConfigManager::loadLocalConfig(const std::string& path, bool checkExpiry) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  std::string text;
  if (!zrtc::common::readWholeFile(path, &text) || text.empty()) return false;
  return takeDocument(text, checkExpiry);
}

// Replaces only the document. Call loadConfigJson() afterwards to bring the maps, and so the
// getters, up to date.
bool SDKConfigManager::loadConfigString(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (text.empty()) return false;
  return takeDocument(text, false);
}

// All checks run on a local copy, so a refused text never disturbs the document in use.
bool SDKConfigManager::takeDocument(const std::string& text, bool checkExpiry) {
  nlohmann::json doc = zrtc::common::parseJsonText(text);
  if (!isValidConfigJson(doc)) return false;
  if (checkExpiry) {
    auto it = doc.find("expireTime");
    if (it == doc.end() || !it->is_number_integer()) return false;
    // An unsigned value beyond INT64_MAX turns negative in the cast and is then refused as
    // expired. An expiry equal to the current second still passes.
    int64_t expire = it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
    if (expire == 0 || expire < zrtc::common::wallClockSeconds()) return false;
  }
  _jsonConfig = std::move(doc);
  return true;
}

bool SDKConfigManager::isValidConfigJson(const nlohmann::json& doc) {
  if (!doc.is_object()) return false;
  auto it = doc.find("default");
  return it != doc.end() && it->is_object();
}

void SDKConfigManager::loadConfigJson() {
  loadConfigByDefaut();
  loadConfigByFilter();
}

// Unknown keys and values of the wrong type are skipped, leaving an existing entry in `out`
// untouched; accepted ones overwrite it. Takes no lock itself, so callers hold the mutex.
void SDKConfigManager::fillFrom(const nlohmann::json& section, std::map<std::string, std::string>& out) {
  const auto& items = lumoConfigItems();
  for (auto it = section.begin(); it != section.end(); ++it) {
    auto item = items.find(it.key());
    if (item == items.end()) continue;
    std::string text = valueText(it.value());
    if (checkValue(item->second.type, text)) out[it.key()] = text;
  }
}

void SDKConfigManager::loadConfigByDefaut() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _defaultMap.clear();
  try {
    // The validity check also keeps operator[] from inserting a missing "default" key into the
    // document.
    if (isValidConfigJson(_jsonConfig)) fillFrom(_jsonConfig["default"], _defaultMap);
  } catch (const std::exception&) {
  }
}

void SDKConfigManager::loadConfigByFilter() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _filterMap.clear();
  try {
    if (!_jsonConfig.is_object()) return;
    auto filters = _jsonConfig.find("filters");
    if (filters == _jsonConfig.end() || !filters->is_array()) return;
    for (const auto& entry : *filters) {
      if (!entry.is_object()) continue;
      auto config = entry.find("config");
      if (config == entry.end() || !config->is_object()) continue;
      auto w = entry.find("filter_white");
      auto b = entry.find("filter_black");
      bool white = w != entry.end() && w->is_array() && isMatchFilter(*w);
      // With a black list, an entry applies unless that list matches, and a white match overrides
      // it. Without one, only a white match will do, so an entry with neither list never applies,
      // while an empty black list applies to everyone.
      bool applies = (b != entry.end() && b->is_array()) ? (white || !isMatchFilter(*b)) : white;
      // Entries run in document order, so a later match overwrites keys set by an earlier one.
      if (applies) fillFrom(*config, _filterMap);
    }
  } catch (const std::exception&) {
  }
}

// The list matches when one of its sets does, and a set matches when all its keys do. An empty set
// has nothing to fail and matches everyone.
bool SDKConfigManager::isMatchFilter(const nlohmann::json& list) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!list.is_array()) return false;
  for (const auto& set : list) {
    if (!set.is_object()) continue;
    bool all = true;
    for (auto it = set.begin(); it != set.end() && all; ++it) {
      const std::string& key = it.key();
      const auto& value = it.value();
      if (key == "percent" || key == "userroomid_percent" || key == "roomid_percent") {
        // Only the first element counts and it must be a non-empty string, as in ["30"]; a bare
        // number fails the set.
        if (!value.is_array() || value.empty() || !value[0].is_string() || value[0].get<std::string>().empty()) {
          all = false;
          continue;
        }
        int32_t p = leadingInt32(value[0].get<std::string>());
        if (key == "percent") {
          // With "30", buckets 1 to 30 match. Bucket 0 matches at no percentage, not even 100. The
          // cast to a signed type keeps a negative limit from comparing as a huge unsigned one.
          all = _random_value > 0 && static_cast<int64_t>(_random_value) <= p;
          continue;
        }
        auto base = _baseInfoMap.find(key == "userroomid_percent" ? "userroomid" : "roomid");
        int64_t u;
        // Uses the last two digits of the id: with "30", id 12329 matches (29 < 30) and 12330 does
        // not. An id that does not start with a number fails the set.
        all = base != _baseInfoMap.end() && !base->second.empty() && leadingInt64(base->second, &u) && u % 100 < p;
        continue;
      }
      auto base = _baseInfoMap.find(key);
      if (!value.is_array() || base == _baseInfoMap.end() || base->second.empty()) {
        all = false;
        continue;
      }
      bool any = false;
      for (const auto& e : value) {
        if (!e.is_string()) continue;
        const std::string s = e.get<std::string>();
        if (s == base->second || isMatchConfigItem(key, base->second, s)) {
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

// Only "sdkver" and "dscore" understand '>' and '<'; other keys need equality. An exception while
// comparing counts as no match.
bool SDKConfigManager::isMatchConfigItem(const std::string& key, const std::string& base, const std::string& filter) {
  namespace sig = zrtc::client::signal;
  try {
    if (filter.empty()) return false;
    bool version = key == "sdkver";
    if (!version && key != "dscore") return filter == base;
    // Only the base value is stripped, so filters are written bare: "v2.3.0-SNAPSHOT" becomes
    // "2.3.0", which equals the filter "2.3.0" and is compared with "2.2.0" for ">2.2.0".
    std::string v = version ? sig::subreplace(sig::subreplace(base, "v", ""), "-SNAPSHOT", "") : base;
    if (v.empty()) return false;
    if (filter == v) return true;
    auto cmp = [&](const std::string& other) {
      return version ? sig::compare_version(v, other) : sig::compare_intvalue(v, other);
    };
    if (filter[0] == '>') return cmp(filter.substr(1)) > 0;
    if (filter[0] == '<') return cmp(filter.substr(1)) < 0;
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

// An empty value counts as missing at each level, so the search moves on to the next.
std::string SDKConfigManager::getConfigString(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  std::string v = readByFilter(key);
  if (v.empty()) v = readByDefault(key);
  if (v.empty()) v = readByConfigMap(key);
  return v;
}

// The built-in value comes before `defaultValue`: with no document, "tmxrtc_monitor_interval"
// holds "5.0" and gives 5 whatever the caller passed.
int64_t SDKConfigManager::getConfigLong(const std::string& key, int64_t defaultValue) {
  std::string v = getConfigString(key);
  int64_t out;
  if (v.empty() || !leadingInt64(v, &out)) return defaultValue;
  return out;
}

float SDKConfigManager::getConfigFloat(const std::string& key, float defaultValue) {
  std::string v = getConfigString(key);
  if (v.empty()) return defaultValue;
  return static_cast<float>(atof(v.c_str()));
}

std::string SDKConfigManager::readByFilter(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto it = _filterMap.find(key);
  return it == _filterMap.end() ? std::string() : it->second;
}

std::string SDKConfigManager::readByDefault(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto it = _defaultMap.find(key);
  return it == _defaultMap.end() ? std::string() : it->second;
}

// No lock needed: the table does not change once built.
std::string SDKConfigManager::readByConfigMap(const std::string& key) {
  const auto& items = lumoConfigItems();
  auto it = items.find(key);
  return it == items.end() ? std::string() : it->second.defaultValue;
}

// Depends on the directory given to init(); while that is empty the path points at the filesystem
// root.
std::string SDKConfigManager::getConfigFilePath() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _configDir + "/sdk_config.json";
}

std::string SDKConfigManager::getConfigFilePathPostBack() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _configDir + "/sdk_config_postback.json";
}

std::string SDKConfigManager::getSDKConfigDir() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _configDir;
}

uint32_t SDKConfigManager::randomValue() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _random_value;
}

}  // namespace common
}  // namespace lumo
