// Strict number parsing: the whole text must be the number, in the given base, with no white space,
// no '+' sign and no trailing characters; the value must fit T. Floating-point input must be finite.
// Never throws; returns nullopt on anything else.
#ifndef RTC_BASE_STRING_TO_NUMBER_H_
#define RTC_BASE_STRING_TO_NUMBER_H_

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace rtc {

template <typename T>
std::optional<T> StringToNumber(std::string_view str, int base = 10) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "numbers only");
  if (str.empty())
    return std::nullopt;
  T value{};
  const char* first = str.data();
  const char* last = str.data() + str.size();
  std::from_chars_result result;
  if constexpr (std::is_integral_v<T>) {
    if (base < 2 || base > 36)
      return std::nullopt;
    result = std::from_chars(first, last, value, base);
  } else {
    (void)base;
    result = std::from_chars(first, last, value, std::chars_format::general);
  }
  if (result.ec != std::errc() || result.ptr != last)
    return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value))
      return std::nullopt;
  }
  return value;
}

}  // namespace rtc

#endif  // RTC_BASE_STRING_TO_NUMBER_H_
