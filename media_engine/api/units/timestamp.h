// webrtc::Timestamp: a point in time in microseconds since an arbitrary origin (that of the clock it
// came from), with infinities. Differences of timestamps are TimeDeltas.
#ifndef API_UNITS_TIMESTAMP_H_
#define API_UNITS_TIMESTAMP_H_

#include <cstdint>
#include <string>

#include "api/units/time_delta.h"
#include "rtc_base/units/unit_base.h"

namespace webrtc {

class Timestamp final : public rtc_units_impl::UnitBase<Timestamp> {
 public:
  template <typename T>
  static constexpr Timestamp Seconds(T value) {
    return FromFactor<1000000>(value);
  }
  template <typename T>
  static constexpr Timestamp Millis(T value) {
    return FromFactor<1000>(value);
  }
  template <typename T>
  static constexpr Timestamp Micros(T value) {
    return FromValue(value);
  }

  Timestamp() = delete;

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
  constexpr int64_t ms_or(int64_t fallback) const { return IsFinite() ? ms() : fallback; }
  constexpr int64_t us_or(int64_t fallback) const { return IsFinite() ? us() : fallback; }

  constexpr Timestamp operator+(const TimeDelta delta) const {
    if (IsPlusInfinity() || delta.IsPlusInfinity()) {
      RTC_DCHECK(!IsMinusInfinity() && !delta.IsMinusInfinity());
      return PlusInfinity();
    }
    if (IsMinusInfinity() || delta.IsMinusInfinity())
      return MinusInfinity();
    return Timestamp(value_ + delta.us());
  }
  constexpr Timestamp operator-(const TimeDelta delta) const { return *this + (-delta); }
  constexpr TimeDelta operator-(const Timestamp other) const {
    if (IsPlusInfinity() || other.IsMinusInfinity()) {
      RTC_DCHECK(!IsMinusInfinity() && !other.IsPlusInfinity());
      return TimeDelta::PlusInfinity();
    }
    if (IsMinusInfinity() || other.IsPlusInfinity())
      return TimeDelta::MinusInfinity();
    return TimeDelta::Micros(value_ - other.value_);
  }
  Timestamp& operator+=(const TimeDelta delta) { return *this = *this + delta; }
  Timestamp& operator-=(const TimeDelta delta) { return *this = *this - delta; }

 private:
  friend class rtc_units_impl::UnitBase<Timestamp>;
  using UnitBase::UnitBase;
};

std::string ToString(Timestamp value);

}  // namespace webrtc

#endif  // API_UNITS_TIMESTAMP_H_
