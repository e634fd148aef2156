// Engine time. Every monotonic reading goes through one process-wide clock that tests can replace
// (SetClockForTesting), so timers and rate controllers run on fake time.
#ifndef RTC_BASE_TIME_UTILS_H_
#define RTC_BASE_TIME_UTILS_H_

#include <cstdint>

namespace rtc {

constexpr int64_t kNumMillisecsPerSec = 1000;
constexpr int64_t kNumMicrosecsPerSec = 1000000;
constexpr int64_t kNumNanosecsPerSec = 1000000000;
constexpr int64_t kNumMicrosecsPerMillisec = 1000;
constexpr int64_t kNumNanosecsPerMillisec = 1000000;
constexpr int64_t kNumNanosecsPerMicrosec = 1000;

class ClockInterface {
 public:
  virtual ~ClockInterface() = default;
  virtual int64_t TimeNanos() const = 0;
};

// Installs `clock` as the source of TimeNanos/TimeMicros/TimeMillis (nullptr restores the system clock).
// Returns the previous one. Not for production use.
ClockInterface* SetClockForTesting(ClockInterface* clock);
ClockInterface* GetClockForTesting();

// Monotonic time since an arbitrary origin.
int64_t SystemTimeNanos();
int64_t SystemTimeMillis();
int64_t TimeNanos();
int64_t TimeMicros();
int64_t TimeMillis();
inline int64_t Time() { return TimeMillis(); }

int64_t TimeAfter(int64_t elapsed_ms);
int64_t TimeDiff(int64_t later, int64_t earlier);
inline int64_t TimeSince(int64_t earlier) { return TimeMillis() - earlier; }
inline int64_t TimeUntil(int64_t later) { return later - TimeMillis(); }

// Wall-clock time since the Unix epoch (not affected by the testing clock).
int64_t TimeUTCMicros();
int64_t TimeUTCMillis();

}  // namespace rtc

#endif  // RTC_BASE_TIME_UTILS_H_
