/*
 * Pins down the arithmetic of the unit types with literal values. The cases go from conversions
 * and rounding within TimeDelta, through infinities and Timestamp differences, to the operators
 * that tie DataRate, DataSize and TimeDelta together, and end with the log strings. Each test
 * builds its own values, so none depends on another having run.
 */
#include <cstdint>
#include <limits>

#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(UnitsTest, TimeDeltaConversionsRoundToNearest) {
  EXPECT_EQ(1500, TimeDelta::Millis(1.5).us());
  // 1.5 ms sits halfway and rounds away from zero to 2, as -1.5 ms goes to -2 below, while 1499 us
  // falls to 1.
  EXPECT_EQ(2, TimeDelta::Micros(1500).ms());
  EXPECT_EQ(1, TimeDelta::Micros(1499).ms());
  EXPECT_EQ(-2, TimeDelta::Micros(-1500).ms());
  EXPECT_EQ(3, TimeDelta::Millis(2500).seconds());
  EXPECT_EQ(7000, TimeDelta::Micros(7).ns());
  // Asking for a double keeps the fraction that the integer form would round off.
  EXPECT_DOUBLE_EQ(0.25, TimeDelta::Millis(250).seconds<double>());
  EXPECT_EQ(TimeDelta::Seconds(1), TimeDelta::Millis(1000));
  EXPECT_TRUE(TimeDelta::Zero().IsZero());
}

TEST(UnitsTest, InfinitiesAbsorbAndSaturate) {
  const TimeDelta inf = TimeDelta::PlusInfinity();
  EXPECT_TRUE((inf + TimeDelta::Millis(5)).IsPlusInfinity());
  // A finite value minus plus infinity takes the opposite sign.
  EXPECT_TRUE((TimeDelta::Millis(5) - inf).IsMinusInfinity());
  EXPECT_TRUE((-inf).IsMinusInfinity());
  EXPECT_TRUE((inf * 2).IsPlusInfinity());
  EXPECT_TRUE((inf * -2).IsMinusInfinity());
  // This many seconds cannot be held as int64_t microseconds, so the factory saturates to infinity
  // instead of wrapping.
  EXPECT_TRUE(TimeDelta::Seconds(std::numeric_limits<int64_t>::max()).IsPlusInfinity());
  EXPECT_TRUE(TimeDelta::Seconds(1e300).IsPlusInfinity());
  EXPECT_TRUE(TimeDelta::Micros(-std::numeric_limits<double>::infinity()).IsMinusInfinity());
  // The fallback comes back because an infinite duration has no millisecond count.
  EXPECT_EQ(-1, inf.ms_or(-1));
  EXPECT_TRUE(inf.seconds<double>() > 1e300);
  EXPECT_TRUE(TimeDelta::MinusInfinity() < TimeDelta::Zero());
}

TEST(UnitsTest, TimeDeltaArithmetic) {
  TimeDelta d = TimeDelta::Millis(10);
  d += TimeDelta::Millis(5);
  d -= TimeDelta::Micros(500);
  // 10000 + 5000 - 500 = 14500 us, the value the following checks scale.
  EXPECT_EQ(14500, d.us());
  EXPECT_EQ(29000, (d * 2).us());
  EXPECT_EQ(29000, (2 * d).us());
  EXPECT_EQ(7250, (d / 2).us());
  // Dividing two durations gives a plain ratio: 14500 / 10000 = 1.45.
  EXPECT_DOUBLE_EQ(1.45, d / TimeDelta::Millis(10));
  EXPECT_EQ(TimeDelta::Millis(3), TimeDelta::Millis(-3).Abs());
  EXPECT_EQ(TimeDelta::Millis(10), TimeDelta::Millis(50).Clamped(TimeDelta::Zero(), TimeDelta::Millis(10)));
}

TEST(UnitsTest, TimestampsAndDeltas) {
  const Timestamp t = Timestamp::Millis(100);
  EXPECT_EQ(Timestamp::Micros(100500), t + TimeDelta::Micros(500));
  EXPECT_EQ(Timestamp::Millis(90), t - TimeDelta::Millis(10));
  EXPECT_EQ(TimeDelta::Millis(60), t - Timestamp::Millis(40));
  EXPECT_TRUE((Timestamp::PlusInfinity() - t).IsPlusInfinity());
  EXPECT_TRUE((t + TimeDelta::MinusInfinity()).IsMinusInfinity());
  Timestamp u = t;
  u += TimeDelta::Seconds(1);
  // 100 ms plus 1 s is 1.1 s, which rounds to 1.
  EXPECT_EQ(1, u.seconds());
  EXPECT_LT(t, u);
}

TEST(UnitsTest, RatesSizesAndTimes) {
  const DataRate rate = DataRate::KilobitsPerSec(800);  // 100 kB/s
  EXPECT_EQ(800000, rate.bps());
  EXPECT_EQ(100000, rate.bytes_per_sec());
  EXPECT_EQ(DataRate::BytesPerSec(100000), rate);
  // 100000 bytes per second over 0.01 s is 1000 bytes; the next three checks solve the same
  // relation for the other operands.
  EXPECT_EQ(DataSize::Bytes(1000), rate * TimeDelta::Millis(10));
  EXPECT_EQ(DataSize::Bytes(1000), TimeDelta::Millis(10) * rate);
  EXPECT_EQ(rate, DataSize::Bytes(1000) / TimeDelta::Millis(10));
  EXPECT_EQ(TimeDelta::Millis(10), DataSize::Bytes(1000) / rate);
  // Dividing a non-zero size by zero time or zero rate gives infinity, not an integer division
  // fault.
  EXPECT_TRUE((DataSize::Bytes(1) / TimeDelta::Zero()).IsPlusInfinity());
  EXPECT_TRUE((DataSize::Bytes(1) / DataRate::Zero()).IsPlusInfinity());
  EXPECT_EQ(TimeDelta::Zero(), DataSize::Bytes(1) / DataRate::Infinity());
  EXPECT_EQ(DataRate::KilobitsPerSec(400), rate * 0.5);
  EXPECT_EQ(DataRate::KilobitsPerSec(1600), rate + rate);
  EXPECT_EQ(2, DataRate::BitsPerSec(1500).kbps());
  EXPECT_EQ(DataSize::Bytes(3), DataSize::Bytes(5) - DataSize::Bytes(2));
  EXPECT_TRUE(DataSize::Infinity().IsPlusInfinity());
}

TEST(UnitsTest, ToStringForLogs) {
  EXPECT_EQ("12 ms", ToString(TimeDelta::Millis(12)));
  EXPECT_EQ("1500 us", ToString(TimeDelta::Micros(1500)));
  EXPECT_EQ("+inf ms", ToString(TimeDelta::PlusInfinity()));
  // Infinite values take the millisecond suffix, for timestamps as for durations.
  EXPECT_EQ("-inf ms", ToString(Timestamp::MinusInfinity()));
  EXPECT_EQ("300000 bps", ToString(DataRate::KilobitsPerSec(300)));
  EXPECT_EQ("1200 bytes", ToString(DataSize::Bytes(1200)));
}

}  // namespace
}  // namespace webrtc
