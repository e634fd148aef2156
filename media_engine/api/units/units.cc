/*
 * Turns unit values into log text: each ToString picks a finite number and a suffix, and Format
 * replaces the number with a signed "inf" when the value is infinite.
 */
#include <string>

#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace webrtc {

namespace {

template <typename U>
std::string Format(const U& value, int64_t finite, const char* suffix) {
  if (value.IsPlusInfinity())
    return std::string("+inf ") + suffix;
  if (value.IsMinusInfinity())
    return std::string("-inf ") + suffix;
  return std::to_string(finite) + " " + suffix;
}

}  // namespace

std::string ToString(TimeDelta value) {
  // Values that are not whole milliseconds stay in microseconds, so 1500 prints as "1500 us" and
  // not a truncated "1 ms".
  if (value.IsFinite() && value.us() % 1000 != 0)
    return Format(value, value.us(), "us");
  // The fallback 0 is never printed, as Format tests for infinity first.
  return Format(value, value.us_or(0) / 1000, "ms");
}

std::string ToString(Timestamp value) {
  if (value.IsFinite() && value.us() % 1000 != 0)
    return Format(value, value.us(), "us");
  return Format(value, value.us_or(0) / 1000, "ms");
}

std::string ToString(DataSize value) { return Format(value, value.bytes_or(0), "bytes"); }

std::string ToString(DataRate value) { return Format(value, value.bps_or(0), "bps"); }

}  // namespace webrtc
