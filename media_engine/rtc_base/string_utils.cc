/*
 * Builds trimmed and case-changed copies, using explicit character ranges so that the result does
 * not depend on the locale.
 */
#include "rtc_base/string_utils.h"

namespace rtc {

std::string string_trim(const std::string& s) {
  static const char kWhitespace[] = " \t\r\n";
  const size_t first = s.find_first_not_of(kWhitespace);
  if (first == std::string::npos)
    return std::string();
  // A character to keep exists by now, so this search succeeds: " a b " gives first 1, last 3 and
  // length 3.
  const size_t last = s.find_last_not_of(kWhitespace);
  return s.substr(first, last - first + 1);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace rtc
