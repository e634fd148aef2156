/*
 * Monotonic readings start as nanoseconds: TimeNanos asks the installed clock, or CLOCK_MONOTONIC
 * when none is installed, and the coarser units divide that value. SystemTimeNanos and
 * SystemTimeMillis bypass the installed clock, and the UTC functions read CLOCK_REALTIME, so
 * values from these groups must not be subtracted from one another.
 */
#include "rtc_base/time_utils.h"
#include "rtc_base/hot_path.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace rtc {
namespace {
std::atomic<ClockInterface*> g_clock{nullptr};
}  // namespace

ClockInterface* SetClockForTesting(ClockInterface* clock) { return g_clock.exchange(clock); }

ClockInterface* GetClockForTesting() { return g_clock.load(); }

RTC_HOT_PATH int64_t SystemTimeNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumNanosecsPerSec + ts.tv_nsec;
}

int64_t SystemTimeMillis() { return SystemTimeNanos() / kNumNanosecsPerMillisec; }

RTC_HOT_PATH int64_t TimeNanos() {
  // Loaded once, so a concurrent swap cannot turn the pointer null between the test and the call.
  ClockInterface* clock = g_clock.load(std::memory_order_acquire);
  return clock ? clock->TimeNanos() : SystemTimeNanos();
}

RTC_HOT_PATH int64_t TimeMicros() { return TimeNanos() / kNumNanosecsPerMicrosec; }

RTC_HOT_PATH int64_t TimeMillis() { return TimeNanos() / kNumNanosecsPerMillisec; }

int64_t TimeAfter(int64_t elapsed_ms) { return TimeMillis() + elapsed_ms; }

int64_t TimeDiff(int64_t later, int64_t earlier) { return later - earlier; }

int64_t TimeUTCMicros() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumMicrosecsPerSec + ts.tv_nsec / kNumNanosecsPerMicrosec;
}

int64_t TimeUTCMillis() { return TimeUTCMicros() / kNumMicrosecsPerMillisec; }

}  // namespace rtc
