/*
 * Keeps the last dispatch answer in memory and in a JSON file named after the current environment.
 * saveDispatchInfo stamps an answer with an expiry, updates the members and then writes the file;
 * the getters answer from memory and turn to the file only while the wanted member is empty.
 * Expiry is checked when the file is loaded, so values already in memory are not dropped as they
 * age. init has to set the directory before files are used. The mutex is recursive because the
 * locked methods call one another.
 */
#include "client/config/dispatch_config.h"

#include <stdio.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "client/common/atomic_file.h"
#include "client/common/json_text.h"
#include "client/common/wall_clock.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace config_manager {

namespace {

// 24 hours in microseconds, the unit of wallClockMicros: 24 * 3600 * 1000000.
constexpr int64_t kFreshForMicros = 86400000000LL;

// Unsigned is tested first because the library's is_number_integer is true for unsigned values
// too. Floats, strings and other types give 0, which the freshness check treats as expired.
int64_t integerOf(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  return 0;
}

// Used for the log only: 1700000000123456 ends in ".123", as the last three digits are cut off,
// not rounded.
std::string localTimeText(int64_t micros) {
  time_t secs = static_cast<time_t>(micros / 1000000);
  struct tm tm_local;
  localtime_r(&secs, &tm_local);
  char buf[64];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm_local.tm_year + 1900, tm_local.tm_mon + 1,
           tm_local.tm_mday, tm_local.tm_hour, tm_local.tm_min, tm_local.tm_sec,
           static_cast<int>((micros / 1000) % 1000));
  return buf;
}

}  // namespace

void DispatchConfig::init(const std::string& dir) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _dir = dir;
}

std::string DispatchConfig::getConfigFilePath() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // The environment is asked for on each call, so the path follows a switch at once while the
  // members in memory stay as they are.
  return _dir + "/dispatch_config_" + signal::getEnvString() + ".json";
}

bool DispatchConfig::isValidConfigJson(const nlohmann::json& doc) {
  if (!doc.is_object()) return false;
  auto up = doc.find("upTodate");
  int64_t expiry = up != doc.end() ? integerOf(*up) : 0;
  // The expiry must lie strictly after now; one equal to the clock is already stale, and a missing
  // one counts as 0.
  if (expiry <= common::wallClockMicros()) return false;
  auto d = doc.find("dispatch");
  return d != doc.end() && d->is_object();
}

// Returns false for a file that is missing, empty, unparsable or stale. The members change only
// after the document passes isValidConfigJson, so a rejected file leaves them as they were.
bool DispatchConfig::loadLocalConfig() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  std::string path = getConfigFilePath();
  RTC_LOG(LS_INFO) << "DispatchConfig::loadLocalConfig path:" << path;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
      RTC_LOG(LS_ERROR) << "DispatchConfig open file fail:" << path;
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    // The answer names the device's public address: log its size only.
    RTC_LOG(LS_INFO) << "DispatchConfig::loadLocalConfig strAll size:" << all.size();
    if (all.empty()) return false;
    nlohmann::json doc = common::parseJsonText(all);
    if (!isValidConfigJson(doc)) return false;
    updateDispathInfo(doc);
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "DispatchConfig loadLocalConfig exception:" << e.what();
    return false;
  }
}

// Does not check freshness itself; loadLocalConfig does so before calling. The city code and
// address keep their old value when the document lacks them or gives something other than text,
// but the host is rebuilt on each call.
void DispatchConfig::updateDispathInfo(const nlohmann::json& doc) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!doc.is_object()) return;
  auto up = doc.find("upTodate");
  if (up != doc.end() && up->is_number_integer()) _upTodate = integerOf(*up);
  // Stands in for a missing or malformed dispatch member. It is static so that the reference below
  // stays bound to a living object, and lookups in it just find nothing.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  auto d = doc.find("dispatch");
  const nlohmann::json& dispatch = (d != doc.end() && d->is_object()) ? *d : kEmpty;
  auto text = [&](const char* name, bool* present) {
    auto it = dispatch.find(name);
    *present = it != dispatch.end() && it->is_string();
    return *present ? it->get<std::string>() : std::string();
  };
  bool present;
  std::string city = text("cityCode", &present);
  if (present) _cityCode = city;
  std::string ip = text("extranetIp", &present);
  if (present) _extranetIp = ip;
  _dispatchHost = text("protocol", &present) + "://" + text("domain", &present);
}

bool DispatchConfig::saveDispatchInfo(const nlohmann::json& result) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  try {
    int64_t expiry = common::wallClockMicros() + kFreshForMicros;
    nlohmann::json doc = nlohmann::json::object();
    // The answer is stored whole, including members this class never reads.
    doc["dispatch"] = result;
    doc["upTodate"] = expiry;
    // Runs before serialising and writing, so a failure in either still leaves the new answer
    // available to the getters.
    updateDispathInfo(doc);
    std::string path = getConfigFilePath();
    RTC_LOG(LS_INFO) << "DispatchConfig::saveConfigFile path:" << path << "upTodate: " << localTimeText(expiry);
    // Serialise first: a text that cannot be written (invalid UTF-8) leaves the old file as it was.
    std::string all = common::toJsonText(doc);
    RTC_LOG(LS_INFO) << "DispatchConfig::saveConfigFile strAll size:" << all.size();
    std::string error;
    if (!common::writeFileAtomic(path, all, &error)) {
      RTC_LOG(LS_ERROR) << "DispatchConfig open file fail:" << path << " (" << error << ")";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "DispatchConfig saveConfigFile exception:" << e.what();
    return false;
  }
}

// The member pointer lets the three getters share one lookup. An empty member causes a file read
// on each call, and a successful load refreshes the other members as well. If the file lacks the
// wanted member too, the result is empty. The string is copied while the lock is held.
std::string DispatchConfig::getValue(std::string DispatchConfig::*member) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!(this->*member).empty()) return this->*member;
  if (loadLocalConfig()) return this->*member;
  return std::string();
}

std::string DispatchConfig::getDispatchHost() { return getValue(&DispatchConfig::_dispatchHost); }
std::string DispatchConfig::getCityCode() { return getValue(&DispatchConfig::_cityCode); }
std::string DispatchConfig::getExtranetIp() { return getValue(&DispatchConfig::_extranetIp); }

int64_t DispatchConfig::expiryTimeForTesting() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _upTodate;
}

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc
