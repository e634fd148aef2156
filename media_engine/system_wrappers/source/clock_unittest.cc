/*
 * Checks the real clock against an injected monotonic time, the simulated clock's stepping and
 * rounding, and the NTP value type. Expected values are exact wherever time is under the test's
 * control; only the wall clock readings get a tolerance.
 */
#include "system_wrappers/include/clock.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {

class FixedClock : public rtc::ClockInterface {
 public:
  int64_t TimeNanos() const override { return nanos; }
  int64_t nanos = 0;
};

TEST(ClockTest, RealTimeClockFollowsTheEngineClock) {
  FixedClock fake;
  fake.nanos = 123456789000;
  // The fake lives on this test's stack, so the previous clock has to be put back before the test
  // returns.
  rtc::ClockInterface* previous = rtc::SetClockForTesting(&fake);
  Clock* clock = Clock::GetRealTimeClock();
  EXPECT_EQ(123456789, clock->TimeInMicroseconds());
  // 123456.789 ms rounds to the nearest millisecond.
  EXPECT_EQ(123457, clock->TimeInMilliseconds());
  // The fake counts nanoseconds, so this is a step of 1000 us.
  fake.nanos += 1000000;
  EXPECT_EQ(123457789, clock->CurrentTime().us());
  // NTP comes from the wall clock, not from the injected monotonic time.
  const int64_t ntp_ms = clock->CurrentNtpInMilliseconds();
  const int64_t wall_ntp_ms = rtc::TimeUTCMillis() + int64_t{kNtpJan1970} * 1000;
  // The wall clock is read separately for each value, so they can only be close, not equal.
  EXPECT_NEAR(wall_ntp_ms, ntp_ms, 5000);
  EXPECT_NEAR(ntp_ms, clock->CurrentNtpTime().ToMs(), 5000);
  rtc::SetClockForTesting(previous);
}

TEST(ClockTest, SimulatedClockAdvances) {
  SimulatedClock clock(1000);
  EXPECT_EQ(1000, clock.TimeInMicroseconds());
  EXPECT_EQ(1, clock.TimeInMilliseconds());
  clock.AdvanceTimeMilliseconds(5);
  EXPECT_EQ(6000, clock.TimeInMicroseconds());
  clock.AdvanceTimeMicroseconds(499);
  EXPECT_EQ(6, clock.TimeInMilliseconds());  // 6.499 ms rounds down
  clock.AdvanceTimeMicroseconds(1);
  EXPECT_EQ(7, clock.TimeInMilliseconds());  // 6.5 ms rounds up
  clock.AdvanceTime(TimeDelta::Seconds(1));
  EXPECT_EQ(Timestamp::Micros(1006500), clock.CurrentTime());
}

TEST(ClockTest, SimulatedNtpCountsFromUnixEpoch) {
  SimulatedClock clock(Timestamp::Seconds(10));
  NtpTime ntp = clock.CurrentNtpTime();
  EXPECT_EQ(kNtpJan1970 + 10, ntp.seconds());
  EXPECT_EQ(0u, ntp.fractions());
  // Half a second is 2^31 of the 2^32 fractions in a second, which is 0x80000000.
  clock.AdvanceTimeMicroseconds(500000);
  ntp = clock.CurrentNtpTime();
  EXPECT_EQ(0x80000000u, ntp.fractions());
  EXPECT_EQ((int64_t{kNtpJan1970} + 10) * 1000 + 500, clock.CurrentNtpInMilliseconds());
  EXPECT_EQ(clock.CurrentNtpInMilliseconds(), ntp.ToMs());
}

TEST(NtpTimeTest, PartsAndConversions) {
  NtpTime unset;
  EXPECT_FALSE(unset.Valid());
  NtpTime t(0x12345678, 0x40000000);
  EXPECT_TRUE(t.Valid());
  EXPECT_EQ(0x12345678u, t.seconds());
  EXPECT_EQ(0x40000000u, t.fractions());
  EXPECT_EQ(0x1234567840000000ull, static_cast<uint64_t>(t));
  // 0x40000000 is a quarter of 2^32, hence the 250 ms.
  EXPECT_EQ(int64_t{0x12345678} * 1000 + 250, t.ToMs());
  EXPECT_EQ(t, NtpTime(0x1234567840000000ull));
  t.Set(1, 0xffffffff);  // just under 2 s rounds to 2000 ms
  EXPECT_EQ(2000, t.ToMs());
  EXPECT_EQ(2000, Clock::NtpToMs(1, 0xffffffff));
  t.Reset();
  EXPECT_FALSE(t.Valid());
  EXPECT_NE(t, NtpTime(1, 0));
}

}  // namespace
}  // namespace webrtc
