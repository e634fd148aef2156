/*
 * Drives the per-type byte counters through a fake clock, so a packet's age is exact to the
 * millisecond. Most cases add packets to one side of a TrafficStatistics, move the clock, then
 * check the rates or the log text that formatRates builds from them. One case works on a bare
 * TrafficRateCounter with hand-made times, and the last one adds and reads from several threads at
 * once.
 */
#include "rtc_base/traffic_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rtc_base/fake_clock.h"

namespace rtc {
namespace {

TEST(TrafficStatisticsTest, FreshInstanceListsThirteenTypesAtZero) {
  ScopedFakeClock clock;
  TrafficStatistics stats;
  // Of the fourteen enum values, kSctp is the one not listed up front; it gets an entry with its
  // first packet.
  for (TrafficRates rates : {stats.getRecvRates(), stats.getSendRates()}) {
    EXPECT_EQ(13u, rates.rates.size());
    EXPECT_EQ(0u, rates.rates.count(TrafficStatistics::kSctp));
    EXPECT_EQ(
        " AudioRTP:0.00kbps AudioRTX:0.00kbps AudioFEC:0.00kbps VideoRTP:0.00kbps VideoRTX:0.00kbps"
        " VideoFEC:0.00kbps DataRtp:0.00kbps Rtcp:0.00kbps Stun:0.00kbps Dtls:0.00kbps Padding:0.00kbps"
        " Detect:0.00kbps Icmp:0.00kbps total:0.00kbps",
        TrafficStatistics::formatRates(rates));
  }
}

TEST(TrafficStatisticsTest, PacketStaysInTheWindowForExactly1000Ms) {
  ScopedFakeClock clock;
  clock.AdvanceTimeMs(5000);
  TrafficStatistics stats;
  stats.addRecvPacket(TrafficStatistics::kAudioRtp, 1024);
  clock.AdvanceTimeMs(1000);
  EXPECT_DOUBLE_EQ(1.0, stats.getRecvRates().rates[TrafficStatistics::kAudioRtp]);
  EXPECT_DOUBLE_EQ(1.0, stats.getRecvRates().total);
  // The packet is now 1001 ms old, one past the limit, and drops out of the type's sum and the
  // total alike.
  clock.AdvanceTimeMs(1);
  EXPECT_DOUBLE_EQ(0.0, stats.getRecvRates().rates[TrafficStatistics::kAudioRtp]);
  EXPECT_DOUBLE_EQ(0.0, stats.getRecvRates().total);
  // The send side never saw it.
  EXPECT_DOUBLE_EQ(0.0, stats.getSendRates().total);
}

TEST(TrafficStatisticsTest, RatesAreCutToTwoDecimals) {
  struct Case {
    int64_t bytes;
    // The cut to two decimals comes before the step from kilobytes to kilobits. 1023 bytes are
    // 0.999 KB/s, cut to 0.99, and 0.99 * 8 gives 7.92, not 7.99. In the same way 1535 bytes give
    // 1.49 * 8 = 11.92, and 10 bytes vanish.
    const char* text;
  } cases[] = {{1023, "7.92kbps"}, {1024, "8.00kbps"}, {128000, "1000.00kbps"}, {10, "0.00kbps"}, {1535, "11.92kbps"}};
  for (const Case& c : cases) {
    ScopedFakeClock clock;
    TrafficStatistics stats;
    stats.addSendPacket(TrafficStatistics::kVideoRtp, static_cast<size_t>(c.bytes));
    std::string text = TrafficStatistics::formatRates(stats.getSendRates());
    EXPECT_NE(std::string::npos, text.find(std::string(" VideoRTP:") + c.text)) << text;
    EXPECT_NE(std::string::npos, text.find(std::string(" total:") + c.text)) << text;
  }
}

TEST(TrafficStatisticsTest, UnlistedTypesAreAddedForGoodAndCountInTheTotal) {
  ScopedFakeClock clock;
  TrafficStatistics stats;
  stats.addRecvPacket(TrafficStatistics::kSctp, 512);
  stats.addRecvPacket(42, 512);
  stats.addRecvPacket(-1, 1024);
  stats.addRecvPacket(TrafficStatistics::kRtcp, 1024);
  TrafficRates rates = stats.getRecvRates();
  // Thirteen listed types plus kSctp, 42 and -1. The total is 512 + 512 + 1024 + 1024 = 3072
  // bytes, so 3.0 KB/s or 24.00kbps.
  EXPECT_EQ(16u, rates.rates.size());
  EXPECT_DOUBLE_EQ(0.5, rates.rates[42]);
  EXPECT_DOUBLE_EQ(3.0, rates.total);
  std::string text = TrafficStatistics::formatRates(rates);
  EXPECT_EQ(0u, text.find(" Unknown:8.00kbps AudioRTP:"));  // Type -1 sorts first.
  EXPECT_NE(std::string::npos, text.find(" Sctp:4.00kbps Padding:"));
  EXPECT_NE(std::string::npos, text.find(" Icmp:0.00kbps Unknown:4.00kbps total:24.00kbps"));
  // Eviction empties the counters but keeps their entries, so the size stays at 16.
  clock.AdvanceTimeMs(2000);
  rates = stats.getRecvRates();
  EXPECT_EQ(16u, rates.rates.size());
  EXPECT_DOUBLE_EQ(0.0, rates.rates[TrafficStatistics::kSctp]);
}

TEST(TrafficStatisticsTest, NamesOfTheTable) {
  EXPECT_STREQ("AudioRTP", TrafficStatistics::packetTypeName(0));
  EXPECT_STREQ("DataRtp", TrafficStatistics::packetTypeName(6));
  EXPECT_STREQ("Icmp", TrafficStatistics::packetTypeName(13));
  EXPECT_STREQ("Unknown", TrafficStatistics::packetTypeName(14));
  EXPECT_STREQ("Unknown", TrafficStatistics::packetTypeName(-1));
}

TEST(TrafficRateCounterTest, EvictsOnUpdateAndOnRate) {
  TrafficRateCounter counter(1000);
  counter.update(100, 0);
  counter.update(200, 500);
  counter.update(300, 1000);
  // At 1000 the first sample is exactly 1000 ms old and still counts: 100 + 200 + 300.
  EXPECT_EQ(600, counter.windowBytes());
  counter.update(1, 1001);  // The sample at 0 is now 1001 ms old.
  EXPECT_EQ(501, counter.windowBytes());
  EXPECT_EQ(3, counter.windowPackets());
  EXPECT_DOUBLE_EQ(0.0, counter.rate(3000));
  // windowPackets() does not evict by itself; it reads 0 here because rate(3000) has just dropped
  // the expired samples.
  EXPECT_EQ(0, counter.windowPackets());
}

TEST(TrafficStatisticsTest, CountingFromManyThreads) {
  ScopedFakeClock clock;
  TrafficStatistics stats;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread counts under its own type, and the clock stands still, so nothing expires: 2000
    // bytes per type and 8000 per side.
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < 2000; ++i) {
        stats.addRecvPacket(t, 1);
        stats.addSendPacket(t, 1);
        // Reads the receive side while other threads add to it, so that adding and reading meet on
        // the same counters.
        if (i % 500 == 0) TrafficStatistics::formatRates(stats.getRecvRates());
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8000 bytes in the window: 7.8125 KB/s, cut to 7.81.
  EXPECT_DOUBLE_EQ(static_cast<double>(781.f / 100), stats.getSendRates().total);
  // 2000 / 1024 = 1.953, cut to 1.95. The expected value is divided as a float and then widened,
  // because the float nearest 1.95 lies further from the double 1.95 than EXPECT_DOUBLE_EQ
  // tolerates.
  EXPECT_DOUBLE_EQ(static_cast<double>(195.f / 100), stats.getRecvRates().rates[3]);
}

}  // namespace
}  // namespace rtc
