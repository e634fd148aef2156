// Small ASCII string helpers.
#ifndef RTC_BASE_STRING_UTILS_H_
#define RTC_BASE_STRING_UTILS_H_

#include <string>
#include <string_view>

namespace rtc {

inline bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

inline bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Without leading and trailing spaces, tabs, CR and LF.
std::string string_trim(const std::string& s);

// ASCII letters only; other bytes (including UTF-8) pass through unchanged.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

}  // namespace rtc

#endif  // RTC_BASE_STRING_UTILS_H_
