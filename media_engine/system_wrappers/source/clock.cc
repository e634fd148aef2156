/*
 * Supplies a process-wide real clock and a manually advanced simulated one, both turning Unix
 * microseconds into NTP through the same two helpers. The real clock takes CurrentTime from
 * rtc::TimeMicros but NTP from rtc::TimeUTCMicros, so the two readings need not move together. The
 * simulated clock derives both from one atomic counter.
 */
#include "system_wrappers/include/clock.h"

#include "rtc_base/checks.h"
#include "rtc_base/time_utils.h"

namespace webrtc {

namespace {

// The fraction cannot carry into the seconds: the largest remainder, 999999 us, still lands about
// 4295 units below 2^32. Half a second, 500000 us, gives exactly 0x80000000.
NtpTime NtpFromUnixMicros(int64_t unix_us) {
  const int64_t seconds = unix_us / rtc::kNumMicrosecsPerSec;
  const int64_t us = unix_us % rtc::kNumMicrosecsPerSec;
  const uint32_t ntp_seconds = static_cast<uint32_t>(seconds + kNtpJan1970);
  // Round the microseconds to the nearest 1/2^32 second.
  const uint32_t fractions = static_cast<uint32_t>(
      (static_cast<uint64_t>(us) * NtpTime::kFractionsPerSecond + rtc::kNumMicrosecsPerSec / 2) /
      rtc::kNumMicrosecsPerSec);
  return NtpTime(ntp_seconds, fractions);
}

// Adding 500 before the division rounds half up for times from 1970 on: 1499 us gives 1 ms, 1500
// us gives 2 ms.
int64_t NtpMsFromUnixMicros(int64_t unix_us) {
  return (unix_us + 500) / rtc::kNumMicrosecsPerMillisec + static_cast<int64_t>(kNtpJan1970) * 1000;
}

class RealTimeClock : public Clock {
 public:
  Timestamp CurrentTime() override { return Timestamp::Micros(rtc::TimeMicros()); }
  NtpTime CurrentNtpTime() override { return NtpFromUnixMicros(rtc::TimeUTCMicros()); }
  int64_t CurrentNtpInMilliseconds() override { return NtpMsFromUnixMicros(rtc::TimeUTCMicros()); }
};

}  // namespace

Clock* Clock::GetRealTimeClock() {
  // Never deleted, so the pointer handed out stays valid through shutdown.
  static Clock* const clock = new RealTimeClock();
  return clock;
}

SimulatedClock::SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}

SimulatedClock::SimulatedClock(Timestamp initial_time) : SimulatedClock(initial_time.us()) {}

SimulatedClock::~SimulatedClock() = default;

Timestamp SimulatedClock::CurrentTime() { return Timestamp::Micros(time_us_.load(std::memory_order_relaxed)); }

NtpTime SimulatedClock::CurrentNtpTime() { return NtpFromUnixMicros(time_us_.load(std::memory_order_relaxed)); }

int64_t SimulatedClock::CurrentNtpInMilliseconds() {
  return NtpMsFromUnixMicros(time_us_.load(std::memory_order_relaxed));
}

void SimulatedClock::AdvanceTimeMilliseconds(int64_t milliseconds) {
  AdvanceTimeMicroseconds(milliseconds * rtc::kNumMicrosecsPerMillisec);
}

void SimulatedClock::AdvanceTimeMicroseconds(int64_t microseconds) {
  RTC_DCHECK_GE(microseconds, 0);
  // Where the DCHECK is compiled out, a negative step is dropped and time stands still.
  if (microseconds <= 0)
    return;
  time_us_.fetch_add(microseconds, std::memory_order_relaxed);
}

void SimulatedClock::AdvanceTime(TimeDelta delta) { AdvanceTimeMicroseconds(delta.us()); }

}  // namespace webrtc
