// Wrap-aware comparison and unwrapping of RTP sequence numbers and timestamps.
#ifndef MODULES_INCLUDE_MODULE_COMMON_TYPES_PUBLIC_H_
#define MODULES_INCLUDE_MODULE_COMMON_TYPES_PUBLIC_H_

#include <stdint.h>

#include <limits>
#include <optional>
#include <type_traits>

namespace webrtc {

// True when `value` comes after `prev_value` in serial-number order. A difference of exactly half the range
// counts as newer when the raw value is larger, so the relation stays antisymmetric.
template <typename U>
inline bool IsNewer(U value, U prev_value) {
  static_assert(!std::numeric_limits<U>::is_signed, "U must be unsigned");
  constexpr U kBreakpoint = (std::numeric_limits<U>::max() >> 1) + 1;
  if (value - prev_value == kBreakpoint) return value > prev_value;
  return value != prev_value && static_cast<U>(value - prev_value) < kBreakpoint;
}

inline bool IsNewerSequenceNumber(uint16_t sequence_number, uint16_t prev_sequence_number) {
  return IsNewer(sequence_number, prev_sequence_number);
}

inline bool IsNewerTimestamp(uint32_t timestamp, uint32_t prev_timestamp) {
  return IsNewer(timestamp, prev_timestamp);
}

inline uint16_t LatestSequenceNumber(uint16_t a, uint16_t b) { return IsNewerSequenceNumber(a, b) ? a : b; }
inline uint32_t LatestTimestamp(uint32_t a, uint32_t b) { return IsNewerTimestamp(a, b) ? a : b; }

// Turns a wrapping counter into a monotonic 64-bit one, following the nearest interpretation of each value.
template <typename U>
class Unwrapper {
  static_assert(!std::numeric_limits<U>::is_signed, "U must be unsigned");
  static constexpr int64_t kRange = int64_t{std::numeric_limits<U>::max()} + 1;

 public:
  // The unwrapped value of `value`, without remembering it.
  int64_t UnwrapWithoutUpdate(U value) const {
    if (!last_value_) return value;
    const U last = static_cast<U>(*last_value_);
    int64_t delta = static_cast<U>(value - last);
    if (IsNewer(last, value)) delta -= kRange;  // `value` lies behind the last one.
    return *last_value_ + delta;
  }
  void UpdateLast(int64_t last_value) { last_value_ = last_value; }
  int64_t Unwrap(U value) {
    int64_t unwrapped = UnwrapWithoutUpdate(value);
    UpdateLast(unwrapped);
    return unwrapped;
  }

 private:
  std::optional<int64_t> last_value_;
};

using SequenceNumberUnwrapper = Unwrapper<uint16_t>;
using TimestampUnwrapper = Unwrapper<uint32_t>;

}  // namespace webrtc

#endif  // MODULES_INCLUDE_MODULE_COMMON_TYPES_PUBLIC_H_
