// Tests only: tuning keys answered from a table for the life of the object, with a fresh snapshot of the
// tuning configuration on entry and on exit.
#ifndef RTC_BASE_SCOPED_TUNING_FOR_TESTING_H_
#define RTC_BASE_SCOPED_TUNING_FOR_TESTING_H_

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace rtc {

class ScopedTuningForTesting {
 public:
  explicit ScopedTuningForTesting(std::map<std::string, std::string> values) {
    setGlobalConfigValueGetter([values = std::move(values)](const std::string& key) {
      auto it = values.find(key);
      return it == values.end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  // One literal key and its value. It cannot be made from {} or from a pair of pairs, so `{{}}` and a
  // doubly braced list of several entries still mean the map; without it g++ finds a table of one literal
  // entry ambiguous (it also reads the pair as a map built from an iterator pair of literals).
  struct Entry {
    Entry(const char* key, const char* value) : key(key), value(value) {}
    const char* key;
    const char* value;
  };
  explicit ScopedTuningForTesting(std::initializer_list<Entry> entries) : ScopedTuningForTesting(ToMap(entries)) {}
  ~ScopedTuningForTesting() {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  ScopedTuningForTesting(const ScopedTuningForTesting&) = delete;
  ScopedTuningForTesting& operator=(const ScopedTuningForTesting&) = delete;

 private:
  static std::map<std::string, std::string> ToMap(std::initializer_list<Entry> entries) {
    std::map<std::string, std::string> values;
    for (const Entry& e : entries) values[e.key] = e.value;
    return values;
  }
};

}  // namespace rtc

#endif  // RTC_BASE_SCOPED_TUNING_FOR_TESTING_H_
