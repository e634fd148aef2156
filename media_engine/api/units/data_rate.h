// webrtc::DataRate: a bit rate in bits per second, with infinities, and its relations to DataSize and
// TimeDelta (size = rate * time).
#ifndef API_UNITS_DATA_RATE_H_
#define API_UNITS_DATA_RATE_H_

#include <cstdint>
#include <string>

#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "rtc_base/units/unit_base.h"

namespace webrtc {

class DataRate final : public rtc_units_impl::RelativeUnit<DataRate> {
 public:
  template <typename T>
  static constexpr DataRate BitsPerSec(T value) {
    return FromValue(value);
  }
  template <typename T>
  static constexpr DataRate BytesPerSec(T value) {
    // The value is stored in bits, so 1000 bytes per second becomes 8000 bps.
    return FromFactor<8>(value);
  }
  template <typename T>
  static constexpr DataRate KilobitsPerSec(T value) {
    return FromFactor<1000>(value);
  }
  static constexpr DataRate Infinity() { return PlusInfinity(); }

  // No default value, so each holder must choose between zero, infinity and a real rate.
  DataRate() = delete;

  template <typename T = int64_t>
  constexpr T bps() const {
    return ToValue<T>();
  }
  template <typename T = int64_t>
  constexpr T bytes_per_sec() const {
    return ToFraction<8, T>();
  }
  template <typename T = int64_t>
  constexpr T kbps() const {
    return ToFraction<1000, T>();
  }
  // An infinite rate has no integer value, so the caller names the substitute. The fallback is
  // returned unscaled: bps here, kbps in the next method.
  constexpr int64_t bps_or(int64_t fallback) const { return IsFinite() ? bps() : fallback; }
  constexpr int64_t kbps_or(int64_t fallback) const { return IsFinite() ? kbps() : fallback; }

 private:
  friend class rtc_units_impl::UnitBase<DataRate>;
  friend class rtc_units_impl::RelativeUnit<DataRate>;
  using RelativeUnit::RelativeUnit;
};

// Rounded to the nearest whole unit; a zero divisor gives infinity.
inline DataRate operator/(const DataSize size, const TimeDelta duration) {
  // Checked before the infinite duration below, so an infinite size over an infinite duration is
  // infinite, and zero bytes over zero time is too.
  if (duration.IsZero() || size.IsPlusInfinity() || duration.IsMinusInfinity())
    return DataRate::PlusInfinity();
  if (duration.IsPlusInfinity())
    return DataRate::Zero();
  // 8e6 is 8 bits per byte times 1000000 microseconds per second: 1500 bytes in 10000 us give
  // 1200000 bps.
  return DataRate::BitsPerSec(size.bytes<double>() * 8e6 / duration.us<double>());
}
inline TimeDelta operator/(const DataSize size, const DataRate rate) {
  // A zero rate never finishes, so even an empty size takes infinite time here; callers that
  // divide by a rate that may be zero must expect that.
  if (rate.IsZero() || size.IsPlusInfinity())
    return TimeDelta::PlusInfinity();
  if (rate.IsPlusInfinity())
    return TimeDelta::Zero();
  return TimeDelta::Micros(size.bytes<double>() * 8e6 / rate.bps<double>());
}
inline DataSize operator*(const DataRate rate, const TimeDelta duration) {
  // Infinity wins even when the other operand is zero.
  if (rate.IsPlusInfinity() || duration.IsPlusInfinity())
    return DataSize::PlusInfinity();
  // The inverse of the division above: 1200000 bps for 10000 us is 1500 bytes.
  return DataSize::Bytes(rate.bps<double>() * duration.us<double>() / 8e6);
}
inline DataSize operator*(const TimeDelta duration, const DataRate rate) { return rate * duration; }

std::string ToString(DataRate value);

}  // namespace webrtc

#endif  // API_UNITS_DATA_RATE_H_
