// Rate limit for periodic diagnostics and tasks: one entry per call site (source file, line).
#ifndef RTC_BASE_RUN_AT_MOST_EVERY_H_
#define RTC_BASE_RUN_AT_MOST_EVERY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "rtc_base/checks.h"

namespace rtc {

using CallSiteTimes = std::map<std::pair<std::string, int>, int64_t>;

// Runs `closure` now unless this call site ran it less than `interval_ms` ago. Returns whether it ran.
inline bool RunAtMostEvery(CallSiteTimes& times, int64_t interval_ms, const std::function<void()>& closure,
                           const std::string& file, int line, int64_t now) {
  RTC_CHECK(closure);
  auto key = std::make_pair(file, line);
  auto it = times.find(key);
  if (it != times.end() && now < it->second + interval_ms) return false;
  times[key] = now;
  closure();
  return true;
}

}  // namespace rtc

#endif  // RTC_BASE_RUN_AT_MOST_EVERY_H_
