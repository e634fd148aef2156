// webrtc::DataSize: an amount of data in bytes, with infinities.
#ifndef API_UNITS_DATA_SIZE_H_
#define API_UNITS_DATA_SIZE_H_

#include <cstdint>
#include <string>

#include "rtc_base/units/unit_base.h"

namespace webrtc {

// With the default constructor deleted, a size cannot exist without a value; callers go through
// Bytes() or Infinity().
class DataSize final : public rtc_units_impl::RelativeUnit<DataSize> {
 public:
  template <typename T>
  static constexpr DataSize Bytes(T value) {
    return FromValue(value);
  }
  static constexpr DataSize Infinity() { return PlusInfinity(); }

  DataSize() = delete;

  template <typename T = int64_t>
  constexpr T bytes() const {
    return ToValue<T>();
  }
  // Checks IsFinite() first, so bytes() runs only on a real count; ToString(DataSize) passes 0
  // here to get a number even for an infinite size.
  constexpr int64_t bytes_or(int64_t fallback) const { return IsFinite() ? bytes() : fallback; }

 private:
  friend class rtc_units_impl::UnitBase<DataSize>;
  friend class rtc_units_impl::RelativeUnit<DataSize>;
  using RelativeUnit::RelativeUnit;
};

std::string ToString(DataSize value);

}  // namespace webrtc

#endif  // API_UNITS_DATA_SIZE_H_
