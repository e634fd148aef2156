// webrtc::Clock: the time source of the RTP/RTCP and congestion-control code. The real-time clock reads
// the engine's monotonic time (rtc::TimeMicros, so an injected test clock applies) and the wall clock for
// NTP time. SimulatedClock is a manually advanced clock for tests.
#ifndef SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
#define SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "api/units/timestamp.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {

// Seconds from 1900-01-01 (NTP epoch) to 1970-01-01 (Unix epoch).
const uint32_t kNtpJan1970 = 2208988800UL;
// 2^32, the NTP fractions per second.
const double kMagicNtpFractionalUnit = 4.294967296E+9;

class Clock {
 public:
  virtual ~Clock() {}

  // Monotonic time.
  virtual Timestamp CurrentTime() = 0;
  virtual int64_t TimeInMilliseconds() { return CurrentTime().ms(); }
  virtual int64_t TimeInMicroseconds() { return CurrentTime().us(); }

  // Wall-clock time as NTP.
  virtual NtpTime CurrentNtpTime() = 0;
  virtual int64_t CurrentNtpInMilliseconds() = 0;

  static int64_t NtpToMs(uint32_t seconds, uint32_t fractions) { return NtpTime(seconds, fractions).ToMs(); }

  // The process-wide real-time clock (never deleted).
  static Clock* GetRealTimeClock();
};

class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us);
  explicit SimulatedClock(Timestamp initial_time);
  ~SimulatedClock() override;

  Timestamp CurrentTime() override;
  // The simulated time counted from the Unix epoch, as NTP.
  NtpTime CurrentNtpTime() override;
  int64_t CurrentNtpInMilliseconds() override;

  // Thread-safe; a negative step would make time go back and is ignored (with a debug check).
  void AdvanceTimeMilliseconds(int64_t milliseconds);
  void AdvanceTimeMicroseconds(int64_t microseconds);
  void AdvanceTime(TimeDelta delta);

 private:
  std::atomic<int64_t> time_us_;
};

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
