// webrtc::Timestamp: a point in time in microseconds since an arbitrary origin (that of the clock it
// came from), with infinities. Differences of timestamps are TimeDeltas.
#ifndef API_UNITS_TIMESTAMP_H_
#define API_UNITS_TIMESTAMP_H_

#include <cstdint>
#include <string>

#include "api/units/time_delta.h"
#include "rtc_base/units/unit_base.h"

namespace webrtc {

// Derives from UnitBase where TimeDelta uses RelativeUnit: the operators here shift a point by a
// duration or take the distance between two points.
class Timestamp final : public rtc_units_impl::MicrosecondUnit<Timestamp, rtc_units_impl::UnitBase> {
 public:
  Timestamp() = delete;

  constexpr Timestamp operator+(const TimeDelta delta) const {
    if (IsPlusInfinity() || delta.IsPlusInfinity()) {
      // Opposite infinities have no meaningful sum, so mixing them is a caller error; an infinity
      // combined with a finite operand absorbs it.
      RTC_DCHECK(!IsMinusInfinity() && !delta.IsMinusInfinity());
      return PlusInfinity();
    }
    if (IsMinusInfinity() || delta.IsMinusInfinity())
      return MinusInfinity();
    return Timestamp(value_ + delta.us());
  }
  // Negating the delta swaps its infinities, so subtracting plus infinity reaches the minus
  // infinity branch of operator+.
  constexpr Timestamp operator-(const TimeDelta delta) const { return *this + (-delta); }
  constexpr TimeDelta operator-(const Timestamp other) const {
    // A finite point minus minus infinity is also plus infinity, which is why the test on `other`
    // is reversed.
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
  using MicrosecondUnit::MicrosecondUnit;
};

std::string ToString(Timestamp value);

}  // namespace webrtc

#endif  // API_UNITS_TIMESTAMP_H_
