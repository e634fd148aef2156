// Common base of the strongly typed units (TimeDelta, Timestamp, DataSize, DataRate): one int64 in the
// unit's base resolution, with plus and minus infinity at the ends of the range. Conversions to coarser
// resolutions round to the nearest value (halves away from zero).
#ifndef RTC_BASE_UNITS_UNIT_BASE_H_
#define RTC_BASE_UNITS_UNIT_BASE_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "rtc_base/checks.h"

namespace webrtc {
namespace rtc_units_impl {

// Unit_T is the concrete unit deriving from this class, so factories and operators take and return
// that type instead of the base. Two raw values are reserved as infinities; all others are finite.
template <class Unit_T>
class UnitBase {
 public:
  // Without a default constructor a unit cannot exist without a chosen value.
  UnitBase() = delete;
  static constexpr Unit_T Zero() { return Unit_T(0); }
  static constexpr Unit_T PlusInfinity() { return Unit_T(PlusInfinityVal()); }
  static constexpr Unit_T MinusInfinity() { return Unit_T(MinusInfinityVal()); }

  constexpr bool IsZero() const { return value_ == 0; }
  constexpr bool IsFinite() const { return !IsInfinite(); }
  constexpr bool IsInfinite() const { return value_ == PlusInfinityVal() || value_ == MinusInfinityVal(); }
  constexpr bool IsPlusInfinity() const { return value_ == PlusInfinityVal(); }
  constexpr bool IsMinusInfinity() const { return value_ == MinusInfinityVal(); }

  // Comparing raw values is enough for infinities too: they sit at the two ends of the int64
  // range, so they order below and above all finite values.
  constexpr bool operator==(const Unit_T& other) const { return value_ == other.value_; }
  constexpr bool operator!=(const Unit_T& other) const { return value_ != other.value_; }
  constexpr bool operator<=(const Unit_T& other) const { return value_ <= other.value_; }
  constexpr bool operator>=(const Unit_T& other) const { return value_ >= other.value_; }
  constexpr bool operator>(const Unit_T& other) const { return value_ > other.value_; }
  constexpr bool operator<(const Unit_T& other) const { return value_ < other.value_; }

 protected:
  static constexpr int64_t PlusInfinityVal() { return std::numeric_limits<int64_t>::max(); }
  static constexpr int64_t MinusInfinityVal() { return std::numeric_limits<int64_t>::min(); }

  // An integer or floating value in base resolution; non-finite or out-of-range doubles saturate.
  template <typename T>
  static constexpr Unit_T FromValue(T value) {
    if constexpr (std::is_floating_point_v<T>) {
      // Must come first: NaN compares false with both limits and would otherwise reach llround,
      // which has no defined result for it. It becomes zero.
      if (std::isnan(value))
        return Unit_T(0);
      // As a double the int64 maximum rounds up to 2^63, so this catches the values that llround
      // could not represent.
      if (value >= static_cast<T>(PlusInfinityVal()))
        return PlusInfinity();
      if (value <= static_cast<T>(MinusInfinityVal()))
        return MinusInfinity();
      return Unit_T(static_cast<int64_t>(std::llround(value)));
    } else {
      // An integer equal to a reserved value would silently turn into an infinity; debug builds
      // stop on it.
      RTC_DCHECK(static_cast<int64_t>(value) != PlusInfinityVal());
      RTC_DCHECK(static_cast<int64_t>(value) != MinusInfinityVal());
      return Unit_T(static_cast<int64_t>(value));
    }
  }

  // `value` in units of Factor base units (e.g. milliseconds into microseconds: Factor 1000).
  template <int64_t Factor, typename T>
  static constexpr Unit_T FromFactor(T value) {
    if constexpr (std::is_floating_point_v<T>) {
      // Scaling comes before rounding, so fractions survive: 1.5 with Factor 1000 gives 1500, not
      // 2000.
      return FromValue(value * Factor);
    } else {
      const int64_t v = static_cast<int64_t>(value);
      // Compares with the divided limit because multiplying first could overflow. With Factor
      // 1000, inputs from 9223372036854775 upwards become infinite, that value included.
      if (v >= PlusInfinityVal() / Factor)
        return PlusInfinity();
      if (v <= MinusInfinityVal() / Factor)
        return MinusInfinity();
      return Unit_T(v * Factor);
    }
  }

  template <typename T = int64_t>
  constexpr T ToValue() const {
    if constexpr (std::is_floating_point_v<T>) {
      // The reserved integers are translated to the floating type's own infinities, so later
      // floating arithmetic treats them as such.
      if (IsPlusInfinity())
        return std::numeric_limits<T>::infinity();
      if (IsMinusInfinity())
        return -std::numeric_limits<T>::infinity();
      return static_cast<T>(value_);
    } else {
      // The integer form returns the raw value without a check; an infinite unit shows up as an
      // end of the int64 range. us_or() takes a fallback for that case.
      return static_cast<T>(value_);
    }
  }

  // The value in units of Divisor base units, rounded to nearest.
  template <int64_t Divisor, typename T = int64_t>
  constexpr T ToFraction() const {
    if constexpr (std::is_floating_point_v<T>) {
      return ToValue<T>() / Divisor;
    } else {
      RTC_DCHECK(IsFinite());
      // Integer division cuts towards zero, so half the divisor is first added away from zero, by
      // sign. With Divisor 1000, 1499 gives 1, 1500 gives 2 and -1500 gives -2.
      const int64_t half = Divisor / 2;
      return static_cast<T>(value_ >= 0 ? (value_ + half) / Divisor : (value_ - half) / Divisor);
    }
  }

  // The value in units of 1/Multiplier base units.
  template <int64_t Multiplier, typename T = int64_t>
  constexpr T ToMultiple() const {
    if constexpr (std::is_floating_point_v<T>) {
      return ToValue<T>() * Multiplier;
    } else {
      // A reserved value times the multiplier would overflow, so the integer form demands a finite
      // unit.
      RTC_DCHECK(IsFinite());
      return static_cast<T>(value_ * Multiplier);
    }
  }

  // Stores the raw value unchecked, which PlusInfinity() and MinusInfinity() rely on to store the
  // reserved values.
  constexpr explicit UnitBase(int64_t value) : value_(value) {}
  int64_t value_;

  template <class U>
  friend class RelativeUnit;
};

// Units that can be added, subtracted and scaled (all but Timestamp).
template <class Unit_T>
class RelativeUnit : public UnitBase<Unit_T> {
 public:
  constexpr Unit_T Clamped(Unit_T min_value, Unit_T max_value) const {
    return *this < min_value ? min_value : (*this > max_value ? max_value : This());
  }
  constexpr Unit_T Abs() const { return this->value_ < 0 ? Unit_T(-this->value_) : This(); }

  // Infinities absorb finite values; adding opposite infinities is a programming error.
  constexpr Unit_T operator+(const Unit_T other) const {
    // Infinities are handled before the raw addition: the reserved maximum plus -1 would otherwise
    // come out as a huge finite value.
    if (this->IsPlusInfinity() || other.IsPlusInfinity()) {
      RTC_DCHECK(!this->IsMinusInfinity() && !other.IsMinusInfinity());
      return this->PlusInfinity();
    }
    if (this->IsMinusInfinity() || other.IsMinusInfinity())
      return this->MinusInfinity();
    return Unit_T(this->value_ + other.value_);
  }
  constexpr Unit_T operator-(const Unit_T other) const {
    // Subtracting minus infinity counts as adding plus infinity. Two infinities of the same sign
    // have no difference, and the check below stops on them in debug builds.
    if (this->IsPlusInfinity() || other.IsMinusInfinity()) {
      RTC_DCHECK(!this->IsMinusInfinity() && !other.IsPlusInfinity());
      return this->PlusInfinity();
    }
    if (this->IsMinusInfinity() || other.IsPlusInfinity())
      return this->MinusInfinity();
    return Unit_T(this->value_ - other.value_);
  }
  constexpr Unit_T operator-() const {
    // Raw negation would not do: the negated maximum is one above the minimum and so finite, and
    // the negated minimum does not fit in an int64.
    if (this->IsPlusInfinity())
      return this->MinusInfinity();
    if (this->IsMinusInfinity())
      return this->PlusInfinity();
    return Unit_T(-this->value_);
  }
  Unit_T& operator+=(const Unit_T other) { return AsUnit() = *this + other; }
  Unit_T& operator-=(const Unit_T other) { return AsUnit() = *this - other; }

  // The ratio of two units is a plain number and keeps its fraction: 3 / 2 gives 1.5. Dividing by
  // a zero unit follows floating-point rules and gives an infinity or NaN.
  constexpr double operator/(const Unit_T other) const {
    return this->template ToValue<double>() / other.template ToValue<double>();
  }
  // An integer scalar cuts towards zero, a floating one rounds to nearest: 7 / 2 gives 3, but 7 /
  // 2.0 gives 4. The constraint keeps this overload apart from the ratio of two units.
  template <typename T, typename std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  constexpr Unit_T operator/(const T scalar) const {
    if constexpr (std::is_floating_point_v<T>)
      return this->FromValue(this->template ToValue<double>() / scalar);
    else
      return this->IsFinite() ? Unit_T(this->value_ / scalar) : This();
  }
  // Goes through FromValue, so the product is rounded and saturates. Infinity times 0.0 is NaN and
  // therefore ends as zero.
  constexpr Unit_T operator*(double scalar) const {
    return this->FromValue(this->template ToValue<double>() * scalar);
  }
  // A negative scalar flips an infinity. Unlike the double overload, this one leaves an infinity
  // multiplied by 0 infinite.
  constexpr Unit_T operator*(int64_t scalar) const {
    return this->IsFinite() ? Unit_T(this->value_ * scalar) : (scalar >= 0 ? This() : -This());
  }
  // Needed for plain int arguments, which would otherwise be ambiguous between the double and
  // int64_t overloads.
  constexpr Unit_T operator*(int32_t scalar) const { return *this * static_cast<int64_t>(scalar); }

 protected:
  using UnitBase<Unit_T>::UnitBase;

 private:
  constexpr Unit_T This() const { return Unit_T(this->value_); }
  // Valid because the object is the base part of a Unit_T; a RelativeUnit must not be created on
  // its own.
  Unit_T& AsUnit() { return static_cast<Unit_T&>(*this); }
};

// These overloads allow the scalar on the left. Passing a unit as its RelativeUnit base loses
// nothing, as value_ is the state they need.
template <class Unit_T>
inline constexpr Unit_T operator*(double scalar, RelativeUnit<Unit_T> other) {
  return other * scalar;
}
template <class Unit_T>
inline constexpr Unit_T operator*(int64_t scalar, RelativeUnit<Unit_T> other) {
  return other * scalar;
}
template <class Unit_T>
inline constexpr Unit_T operator*(int32_t scalar, RelativeUnit<Unit_T> other) {
  return other * scalar;
}

// The second, millisecond and microsecond factories and accessors of the units counted in microseconds
// (TimeDelta, Timestamp). `Base` is UnitBase or RelativeUnit.
template <class Unit_T, template <class> class Base>
class MicrosecondUnit : public Base<Unit_T> {
 public:
  template <typename T>
  static constexpr Unit_T Seconds(T value) {
    return Base<Unit_T>::template FromFactor<1000000>(value);
  }
  template <typename T>
  static constexpr Unit_T Millis(T value) {
    return Base<Unit_T>::template FromFactor<1000>(value);
  }
  template <typename T>
  static constexpr Unit_T Micros(T value) {
    // Already in base resolution, so integers are not saturated as in Millis(): the int64 maximum
    // trips a debug check here but becomes plus infinity there.
    return Base<Unit_T>::FromValue(value);
  }

  template <typename T = int64_t>
  constexpr T seconds() const {
    // 1500000 microseconds give 2 as an integer and 1.5 as seconds<double>().
    return this->template ToFraction<1000000, T>();
  }
  template <typename T = int64_t>
  constexpr T ms() const {
    return this->template ToFraction<1000, T>();
  }
  template <typename T = int64_t>
  constexpr T us() const {
    return this->template ToValue<T>();
  }
  // Tests for infinity first, because ms() with its integer result requires a finite value.
  constexpr int64_t ms_or(int64_t fallback) const { return this->IsFinite() ? ms() : fallback; }
  constexpr int64_t us_or(int64_t fallback) const { return this->IsFinite() ? us() : fallback; }

 protected:
  using Base<Unit_T>::Base;
};

}  // namespace rtc_units_impl
}  // namespace webrtc

#endif  // RTC_BASE_UNITS_UNIT_BASE_H_
