// Sleeping to an absolute deadline on the engine clock. With the real clock this is a plain sleep; while a
// fake clock is installed the sleeper waits until the fake time reaches the deadline, so audio threads run
// on virtual time. Tests advance the fake clock and then wait for the threads to settle.
#ifndef RTC_BASE_CLOCK_SLEEP_H_
#define RTC_BASE_CLOCK_SLEEP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rtc {

// Returns when rtc::TimeMillis() >= deadline_ms, or early once `keep_going` (if given) reads false.
void SleepUntilMs(int64_t deadline_ms, const std::atomic<bool>* keep_going = nullptr);

// Wakes every sleeper so it looks at the clock and its stop flag again.
void WakeClockSleepers();

// For tests on fake time: waits (real time, at most `real_timeout_ms`) until exactly `threads` threads
// sleep on deadlines after the current time, i.e. all of them have done the work due so far.
bool WaitForClockSleepers(size_t threads, int64_t real_timeout_ms = 5000);

}  // namespace rtc

#endif  // RTC_BASE_CLOCK_SLEEP_H_
