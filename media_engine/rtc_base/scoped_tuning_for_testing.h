// Tests only: tuning keys answered from a table for the life of the object, with a fresh snapshot of the
// tuning configuration on entry and on exit.
#ifndef RTC_BASE_SCOPED_TUNING_FOR_TESTING_H_
#define RTC_BASE_SCOPED_TUNING_FOR_TESTING_H_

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
  ~ScopedTuningForTesting() {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  ScopedTuningForTesting(const ScopedTuningForTesting&) = delete;
  ScopedTuningForTesting& operator=(const ScopedTuningForTesting&) = delete;
};

}  // namespace rtc

#endif  // RTC_BASE_SCOPED_TUNING_FOR_TESTING_H_
