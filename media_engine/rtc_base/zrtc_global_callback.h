// The two process-wide links from the media engine to the SDK: the configuration getter (key -> text) and
// the event-report callable (type, code, argument texts). The engine installs both at initialisation;
// before that every lookup answers the empty text and every report is dropped. Beside them live two small
// text helpers of the engine's extensions.
#ifndef RTC_BASE_ZRTC_GLOBAL_CALLBACK_H_
#define RTC_BASE_ZRTC_GLOBAL_CALLBACK_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using GlobalConfigValueGetter = std::function<std::string(const std::string& key)>;
// `code` is 0 for every reporter; args[0] is the event number in decimal.
using GlobalEventReportCallback =
    std::function<void(const std::string& type, int32_t code, std::vector<std::string>& args)>;

// Installing replaces the previous callable. Callers that are still inside the old one finish with it;
// it is destroyed when the last of them returns.
void setGlobalConfigValueGetter(GlobalConfigValueGetter getter);
std::string getGlobalConfigValue(const std::string& key);

void setGlobalEventReportCallback(GlobalEventReportCallback callback);
void callGlobalEventReportCallback(const std::string& type, int32_t code, std::vector<std::string>& args);

// Removes every space (0x20) from `text`, cuts it at each character of `delimiters` and appends the
// non-empty items to `out` (which is not cleared). Returns how many items were appended.
uint32_t splitByDelimiter(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);

namespace rtc {

// Lines kept for the engine's log, to be written later with the prefix "[CACHE_LOG] ".
struct LogLineCache {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// "[YYYY-MM-DD HH:MM:SS.mmm] " in local time, then `line`.
std::string FormatTimestampedLine(int64_t utc_micros, const std::string& line);

}  // namespace rtc

// Appends `line`, stamped with the current local wall-clock time, to `cache`.
void writeTimestampedLine(rtc::LogLineCache& cache, const std::string& line);

#endif  // RTC_BASE_ZRTC_GLOBAL_CALLBACK_H_
