// webrtc::TimeDelta: a signed duration in microseconds, with infinities.
#ifndef API_UNITS_TIME_DELTA_H_
#define API_UNITS_TIME_DELTA_H_

#include <cstdint>
#include <string>

#include "rtc_base/units/unit_base.h"

namespace webrtc {

class TimeDelta final : public rtc_units_impl::RelativeUnit<TimeDelta> {
 public:
  template <typename T>
  static constexpr TimeDelta Seconds(T value) {
    return FromFactor<1000000>(value);
  }
  template <typename T>
  static constexpr TimeDelta Millis(T value) {
    return FromFactor<1000>(value);
  }
  template <typename T>
  static constexpr TimeDelta Micros(T value) {
    return FromValue(value);
  }

  TimeDelta() = delete;

  template <typename T = int64_t>
  constexpr T seconds() const {
    return ToFraction<1000000, T>();
  }
  template <typename T = int64_t>
  constexpr T ms() const {
    return ToFraction<1000, T>();
  }
  template <typename T = int64_t>
  constexpr T us() const {
    return ToValue<T>();
  }
  template <typename T = int64_t>
  constexpr T ns() const {
    return ToMultiple<1000, T>();
  }
  constexpr int64_t seconds_or(int64_t fallback) const { return IsFinite() ? seconds() : fallback; }
  constexpr int64_t ms_or(int64_t fallback) const { return IsFinite() ? ms() : fallback; }
  constexpr int64_t us_or(int64_t fallback) const { return IsFinite() ? us() : fallback; }

 private:
  friend class rtc_units_impl::UnitBase<TimeDelta>;
  friend class rtc_units_impl::RelativeUnit<TimeDelta>;
  using RelativeUnit::RelativeUnit;
};

// "12 ms", "+inf ms", "-inf ms" (for logs).
std::string ToString(TimeDelta value);

}  // namespace webrtc

#endif  // API_UNITS_TIME_DELTA_H_
