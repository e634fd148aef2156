// Wall-clock time since the Unix epoch, replaceable in tests (expiry checks run against it).
#ifndef CLIENT_COMMON_WALL_CLOCK_H_
#define CLIENT_COMMON_WALL_CLOCK_H_

#include <cstdint>
#include <functional>

namespace zrtc {
namespace common {

int64_t wallClockMicros();
inline int64_t wallClockSeconds() { return wallClockMicros() / 1000000; }

// An empty function restores the system clock.
void setWallClockForTesting(std::function<int64_t()> micros);

}  // namespace common
}  // namespace zrtc

#endif  // CLIENT_COMMON_WALL_CLOCK_H_
