// webrtc::TimeDelta: a signed duration in microseconds, with infinities.
#ifndef API_UNITS_TIME_DELTA_H_
#define API_UNITS_TIME_DELTA_H_

#include <cstdint>
#include <string>

#include "rtc_base/units/unit_base.h"

namespace webrtc {

class TimeDelta final : public rtc_units_impl::MicrosecondUnit<TimeDelta, rtc_units_impl::RelativeUnit> {
 public:
  TimeDelta() = delete;

  template <typename T = int64_t>
  constexpr T ns() const {
    return ToMultiple<1000, T>();
  }
  constexpr int64_t seconds_or(int64_t fallback) const { return IsFinite() ? seconds() : fallback; }

 private:
  friend class rtc_units_impl::UnitBase<TimeDelta>;
  friend class rtc_units_impl::RelativeUnit<TimeDelta>;
  using MicrosecondUnit::MicrosecondUnit;
};

// "12 ms", "+inf ms", "-inf ms" (for logs).
std::string ToString(TimeDelta value);

}  // namespace webrtc

#endif  // API_UNITS_TIME_DELTA_H_
