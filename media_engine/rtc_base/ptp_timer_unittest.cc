#include "rtc_base/ptp_timer.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace ptp_timer_unittest {

constexpr int64_t kWrap = int64_t{1} << 32;

// Two hand-driven clocks.
struct Clocks {
  int64_t wall = 0;
  int64_t steady = 0;
  PtpTimer timer{[this] { return wall; }, [this] { return steady; }};
};

TEST(PtpTimerTest, ExpandTakesTheWindowNearestTheLocalClock) {
  struct Case {
    const char* name;
    uint32_t value;
    int64_t local;
    int64_t expected;
  };
  const int64_t upper = int64_t{0x190} << 32;
  const std::vector<Case> cases = {
      {"same window", 1000, upper + 0x2000, upper + 1000},
      {"stamped before the wrap, read after it", 0xFFFFFF00u, upper + 0x10, upper - 0x100},
      {"stamped after the wrap, read before it", 0x10, upper - 0x100, upper + 0x10},
      {"half a window back stays in the local window", 0, upper + kWrap / 2 - 1, upper},
      {"at zero", 5, 0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, PtpTimer::ExpandTimeMs(c.value, c.local)) << c.name;
  }
}

TEST(PtpTimerTest, ExchangesGiveTheFilteredOffset) {
  struct Exchange {
    int64_t t1, t2_t3, t4;  // server send, local handling (t2 = t3), server receive
  };
  struct Case {
    const char* name;
    std::vector<Exchange> exchanges;
    int64_t expected_offset;
  };
  const std::vector<Case> cases = {
      {"symmetric path, same clocks", {{1000, 1100, 1200}}, 0},
      {"local clock 500 ahead", {{1000, 1600, 1200}}, 500},
      // raw offsets 0 and 3: mean 1, deviation 1, inliers {0}.
      {"outlier left out", {{1000, 1100, 1200}, {1000, 1103, 1200}}, 0},
      {"negative offsets", {{5000, 4000, 5200}, {5000, 4000, 5200}}, -1100},
  };
  for (const Case& c : cases) {
    Clocks clocks;
    for (const Exchange& e : c.exchanges) {
      clocks.wall = e.t2_t3;
      clocks.steady += 10;
      PtpReply r1 = clocks.timer.OnMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(e.t1));
      ASSERT_TRUE(r1.present) << c.name;
      EXPECT_EQ(PtpTimer::kDelayRequest, r1.type) << c.name;
      EXPECT_EQ(e.t2_t3, r1.value) << c.name;
      PtpReply r2 = clocks.timer.OnMessage(PtpTimer::kDelayResponse, static_cast<uint32_t>(e.t4));
      ASSERT_TRUE(r2.present) << c.name;
      EXPECT_EQ(PtpTimer::kEndMarker, r2.type) << c.name;
      EXPECT_EQ(0, r2.value) << c.name;
    }
    EXPECT_EQ(std::make_pair(true, c.expected_offset), clocks.timer.offset()) << c.name;
    clocks.wall = 10000;
    EXPECT_EQ(std::make_pair(true, 10000 - c.expected_offset), clocks.timer.GetPtpTimeMs()) << c.name;
  }
}

TEST(PtpTimerTest, UnknownTypesAndAnEarlyDelayResponse) {
  Clocks clocks;
  clocks.wall = 5000;
  for (int32_t type : {1, 3, 4, -1}) EXPECT_FALSE(clocks.timer.OnMessage(type, 7).present) << type;
  // A Delay_Res before any Sync_And_Follow_Up is still answered, but yields no estimate.
  PtpReply r = clocks.timer.OnMessage(PtpTimer::kDelayResponse, 5100);
  EXPECT_TRUE(r.present);
  EXPECT_EQ(PtpTimer::kEndMarker, r.type);
  EXPECT_FALSE(clocks.timer.GetPtpTimeMs().first);
}

TEST(PtpTimerTest, OldSamplesFallOutWhenAnExchangeCompletes) {
  Clocks clocks;
  auto exchange = [&](int64_t local, int64_t server) {
    clocks.wall = local;
    clocks.timer.OnMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(server));
    clocks.timer.OnMessage(PtpTimer::kDelayResponse, static_cast<uint32_t>(server));
  };
  clocks.steady = 0;
  exchange(100000, 99000);  // raw 1000
  clocks.steady = 30000;
  exchange(100000, 99000);
  EXPECT_EQ(1000, clocks.timer.offset().second);
  // 60 001 ms after the first sample only the second and the new one remain: 1000 and 4000, mean 2500,
  // deviation 1500, both inliers.
  clocks.steady = 60001;
  exchange(100000, 96000);
  EXPECT_EQ(2500, clocks.timer.offset().second);
  // The estimate stays between exchanges.
  clocks.steady = 500000;
  EXPECT_EQ(2500, clocks.timer.offset().second);
}

TEST(PtpTimerTest, OffsetsFarApartDoNotOverflowTheSpread) {
  Clocks clocks;
  // Offsets near the widest the widening allows, four of +a and two of -a: mean a/3, deviation about 0.94a,
  // so the four are the inliers. Their squared deviations add up beyond 64 bits.
  const int64_t a = (int64_t{1} << 31) - 1000;
  const uint32_t server = 0x80000000u;
  for (int64_t offset : {a, a, -a, a, -a, a}) {
    clocks.steady += 10;
    clocks.wall = int64_t{server} + offset;
    clocks.timer.OnMessage(PtpTimer::kSyncAndFollowUp, server);
    clocks.timer.OnMessage(PtpTimer::kDelayResponse, server);
  }
  EXPECT_EQ(std::make_pair(true, a), clocks.timer.offset());
}

}  // namespace ptp_timer_unittest
}  // namespace rtc
