// Tests: the tuning configuration answers from a fixed table for the life of this object (every other key
// reads as unset), and the process-wide snapshot is taken again from it. Keys left out keep the tuning
// object's own initial values.
#ifndef TEST_SCOPED_TUNING_H_
#define TEST_SCOPED_TUNING_H_

#include <map>
#include <string>

#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace test {

class ScopedTuning {
 public:
  explicit ScopedTuning(std::map<std::string, std::string> values) {
    setGlobalConfigValueGetter([values = std::move(values)](const std::string& key) {
      auto it = values.find(key);
      return it == values.end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  ~ScopedTuning() {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  ScopedTuning(const ScopedTuning&) = delete;
  ScopedTuning& operator=(const ScopedTuning&) = delete;
};

}  // namespace test
}  // namespace webrtc

#endif  // TEST_SCOPED_TUNING_H_
