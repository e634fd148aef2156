/*
 * Holds facts about the device as strings, and a JSON document whose entries give values to
 * devices that match their filters. setBaseInfo records facts, loadLocalConfig stores the
 * document, and getConfigString evaluates the entries against the facts as they stand at that
 * call. init does not involve the document: it turns the deviceScore fact into the numeric score,
 * so that fact has to be set first. Only the initialised flag is atomic; the map and the document
 * have no lock, so callers must keep changes apart from reads on other threads.
 */
#include "client/config/machine_perf_identy_config.h"

#include <errno.h>
#include <stdlib.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

#include "client/common/json_text.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace config_manager {

namespace {

// Fixed six decimals, so 2.5 becomes "2.500000".
std::string fixed6(double v) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%.6f", v);
  return buf;
}

// Reads a leading number and ignores what follows, so "2.5x" gives 2.5; text without a leading
// number gives 0.
float readFloat(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  float v = strtof(s.c_str(), &end);
  if (end == s.c_str()) return 0.0f;
  return v;
}

}  // namespace

// The score keeps its earlier value when the fact is missing, has no leading number or does not
// fit an int.
void MachinePerfIdentyConfig::init() {
  auto it = _baseInfoMap.find("deviceScore");
  if (it == _baseInfoMap.end() || it->second.empty()) {
    RTC_LOG(LS_ERROR) << "getConfigString(\"device_score\") is empty.";
    return;
  }
  // strtoll reports overflow through errno but does not reset it on success, so an old ERANGE
  // would otherwise reject a good value.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(it->second.c_str(), &end, 10);
  if (end == it->second.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return;
  _device_score = static_cast<int32_t>(v);
}

void MachinePerfIdentyConfig::setBaseInfo(const std::string& key, const std::string& value) {
  RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::setBaseInfo key:" << key << " value:" << value;
  if (key.empty() || value.empty()) return;
  auto gpu = _baseInfoMap.find("disableGPU");
  // With disableGPU already "1", cpuability is stored as a third of its value: "6" becomes
  // "2.000000". The order of calls matters, since setting disableGPU later does not recompute a
  // stored cpuability.
  if (key == "cpuability" && gpu != _baseInfoMap.end() && gpu->second == "1") {
    _baseInfoMap[key] = fixed6(static_cast<double>(readFloat(value)) / 3.0);
    return;
  }
  _baseInfoMap[key] = value;
}

// An empty result means the fact is unknown, since setBaseInfo never stores an empty value.
std::string MachinePerfIdentyConfig::getBaseInfo(const std::string& key) {
  if (key.empty()) return std::string();
  auto it = _baseInfoMap.find(key);
  return it == _baseInfoMap.end() ? std::string() : it->second;
}

bool MachinePerfIdentyConfig::loadLocalConfig(const std::string& path) {
  RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::loadLocalConfig path:" << path;
  try {
    std::ifstream in(path);
    if (!in.is_open()) {
      RTC_LOG(LS_ERROR) << "MachinePerfIdentyConfig open file fail:" << path;
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    // The document itself stays out of the log.
    RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::loadLocalConfig strAll size:" << all.size();
    if (all.empty()) {
      RTC_LOG(LS_ERROR) << "MachinePerfIdentyConfig the file content is empty.";
      return false;
    }
    // The assignment happens only once parsing has succeeded, so a failed reload keeps the earlier
    // document and flag.
    _jsonConfig = common::parseJsonText(all);
    // Set after the document is in place, so a reader that sees true does not find the first
    // document half stored.
    _is_init = true;
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "SDKConfigManager loadLocalConfig exception:" << e.what();
    return false;
  }
}

std::string MachinePerfIdentyConfig::getConfigString(const std::string& key) {
  if (!_is_init) {
    RTC_LOG(LS_ERROR) << "MachinePerfIdentyConfig uninit,_is_init:" << (_is_init ? 1 : 0);
    return std::string();
  }
  std::string v = readByFilter(key);
  RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::getConfigString key:" << key << " value:" << v;
  return v;
}

// The sets in the array are alternatives, the keys within a set must all pass, and one matching
// item is enough for a key. So [{"a":["1","2"],"b":["3"]}] needs a to be 1 or 2, and b to be 3. An
// empty array matches no device, while an empty set matches every device because no condition can
// fail.
bool MachinePerfIdentyConfig::isMatchFilter(const nlohmann::json& filter) {
  RTC_LOG(LS_INFO) << common::toJsonTextOrEmpty(filter);
  if (!filter.is_array()) {
    RTC_LOG(LS_ERROR) << "fileter format error,filter is " << common::toJsonTextOrEmpty(filter);
    return false;
  }
  for (const auto& set : filter) {
    if (!set.is_object()) {
      RTC_LOG(LS_ERROR) << "filter sub-item isn't format error.";
      continue;
    }
    bool all = true;
    for (auto it = set.begin(); it != set.end() && all; ++it) {
      const std::string& key = it.key();
      const nlohmann::json& values = it.value();
      auto fact_it = _baseInfoMap.find(key);
      // An unknown fact fails its condition, even a "<" comparison that a default of 0 might have
      // passed.
      bool has_fact = fact_it != _baseInfoMap.end() && !fact_it->second.empty();
      bool pass = false;
      // These two keys are compared as numbers, with the operator as the first character: ">4"
      // passes for a fact of "6.0".
      if (key == "cpuability" || key == "memcapacity") {
        if (values.is_array()) {
          for (const auto& item : values) {
            if (!item.is_string()) {
              RTC_LOG(LS_ERROR) << "filter_white or filter_black item isn't string.";
              continue;
            }
            const std::string text = item.get<std::string>();
            // An item needs the operator and at least one more character to be compared.
            if (text.size() < 2 || !has_fact) continue;
            float threshold = readFloat(text.substr(1));
            float fact = readFloat(fact_it->second);
            char op = text[0];
            // Both sides are parsed as float, so "=3" matches a fact of "3.0" although the texts
            // differ.
            if ((op == '>' && fact > threshold) || (op == '<' && fact < threshold) ||
                (op == '=' && fact == threshold)) {
              pass = true;
              break;
            }
          }
        }
      } else if (has_fact && values.is_array()) {
        // Other keys need exact, case-sensitive equality with one of the listed strings.
        for (const auto& item : values) {
          if (!item.is_string()) {
            RTC_LOG(LS_ERROR) << "filter sub-item isn't sting.";
            continue;
          }
          if (item.get<std::string>() == fact_it->second) {
            pass = true;
            break;
          }
        }
      }
      // A value that is not an array leaves pass false, so the whole set fails.
      all = pass;
    }
    if (all) return true;
  }
  return false;
}

// Walks the entries in document order. For most keys the last matching entry wins; for
// device_score the lowest matching value does, so matches of 80 and 60 give "60". Without a
// filters array or a match the result is empty.
std::string MachinePerfIdentyConfig::readByFilter(const std::string& key) {
  std::string result;
  std::vector<long long> scores;
  if (_jsonConfig.is_object() && _jsonConfig.contains("filters") && _jsonConfig["filters"].is_array()) {
    for (const auto& entry : _jsonConfig["filters"]) {
      if (!entry.is_object() || !entry.contains("config") || !entry["config"].is_object()) continue;
      const auto& config = entry["config"];
      std::string value;
      bool have = false;
      auto it = config.find(key);
      if (it != config.end()) {
        // Booleans, null, arrays and objects do not count as values.
        have = it->is_string() || it->is_number();
        // The unsigned test comes before the integer test, which is also true for unsigned numbers
        // and would turn very large ones negative.
        if (it->is_string()) {
          value = it->get<std::string>();
        } else if (it->is_number_unsigned()) {
          value = std::to_string(it->get<uint64_t>());
        } else if (it->is_number_integer()) {
          value = std::to_string(it->get<int64_t>());
        } else if (it->is_number_float()) {
          // Floats come out with six decimals, so 0.5 is returned as "0.500000".
          value = fixed6(static_cast<float>(it->get<double>()));
        }
      }
      // An entry that does not give this key (or gives it a non-scalar) says nothing about it.
      if (!have) continue;
      auto white = entry.find("filter_white");
      // An entry applies only through a matching filter_white array; one without it is skipped
      // even though it has a value.
      if (white == entry.end() || !white->is_array() || !isMatchFilter(*white)) continue;
      if (key == "device_score") {
        // Only the leading integer counts, so 72.5 is taken as 72, and text without a number as 0.
        scores.push_back(strtoll(value.c_str(), nullptr, 10));
      } else {
        result = value;
      }
    }
  }
  if (key == "device_score" && !scores.empty()) {
    long long lowest = scores[0];
    for (long long s : scores) lowest = s < lowest ? s : lowest;
    result = std::to_string(lowest);
  }
  RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::readByFilter key:" << key << " value:" << result;
  return result;
}

// Facts are logged in full, but the document and the script only by size.
void MachinePerfIdentyConfig::printConfigInfo() {
  try {
    for (const auto& kv : _baseInfoMap)
      RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::printConfigInfo _baseInfoMap key:" << kv.first
                       << " value:" << kv.second;
    RTC_LOG(LS_INFO) << "printConfigInfo _jsonConfig size:" << common::toJsonTextOrEmpty(_jsonConfig).size();
    RTC_LOG(LS_INFO) << "printConfigInfo _script_ver:" << _script_ver;
    RTC_LOG(LS_INFO) << "printConfigInfo _script size:" << _script.size();
    RTC_LOG(LS_INFO) << "printConfigInfo _is_init:" << (_is_init ? 1 : 0);
    RTC_LOG(LS_INFO) << "printConfigInfo _device_score:" << _device_score;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "MachinePerfIdentyConfig printConfigInfo exception:" << e.what();
  }
}

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc
