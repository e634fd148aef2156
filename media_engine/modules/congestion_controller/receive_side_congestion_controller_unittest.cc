/*
 * Checks the loss arithmetic, the independence of the two loss windows and the conditions under
 * which the bandwidth figures are given out. The loss tests feed bare sequence numbers and need
 * neither clock nor reports, so they pass null for both. The send-side test drives a real report
 * keeper with a simulated clock, which makes the age of a report exact.
 */
#include "modules/congestion_controller/receive_side_congestion_controller.h"

#include <optional>
#include <vector>

#include "gtest/gtest.h"
#include "modules/congestion_controller/receive_side_send_side_bwe.h"
#include "system_wrappers/include/clock.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace receive_side_congestion_controller_unittest {

// The wrap case spans 65534 to 2, five numbers with 0 missing, hence 20 percent. In the duplicates
// case four arrivals meet two expected numbers, and the negative difference is clamped to 0.
TEST(ReceiveSideCongestionControllerTest, TransportWideLossOverTheNumbersSinceTheRestart) {
  struct Case {
    const char* name;
    std::vector<uint16_t> arrivals;
    float loss;
  } cases[] = {
      {"nothing arrived", {}, 0},
      {"one", {7}, 0},
      {"in order", {1, 2, 3, 4}, 0},
      {"two of ten missing", {1, 2, 3, 5, 6, 7, 8, 10}, 20},
      {"reordered", {4, 1, 3, 2}, 0},
      {"across the wrap", {65534, 65535, 1, 2}, 20},
      {"duplicates count no negative loss", {1, 1, 2, 2}, 0},
  };
  for (const Case& c : cases) {
    ReceiveSideCongestionController controller(nullptr, nullptr, nullptr);
    for (uint16_t s : c.arrivals) controller.OnTransportSequenceNumber(s);
    // Reading without a restart must leave the window whole, so the next read, which does restart,
    // has to give the same percent again.
    EXPECT_FLOAT_EQ(controller.GetTransportWideLossRate(false), c.loss) << c.name;
    // Without restart the count goes on.
    EXPECT_FLOAT_EQ(controller.GetTransportWideLossRate(true), c.loss) << c.name;
    EXPECT_FLOAT_EQ(controller.GetTransportWideLossRate(false), 0) << c.name << ": restarted";
  }
}

TEST(ReceiveSideCongestionControllerTest, ARestartCountsFromTheNextArrival) {
  ReceiveSideCongestionController controller(nullptr, nullptr, nullptr);
  for (uint16_t s : {1, 5}) controller.OnTransportSequenceNumber(s);
  // Numbers 1 to 5 were expected and two came, so 3 of 5 are missing.
  EXPECT_FLOAT_EQ(controller.GetTransportWideLossRate(true), 60);
  for (uint16_t s : {6, 7, 9}) controller.OnTransportSequenceNumber(s);
  // The new window starts at 6, not at the old 1: four numbers expected, three received, one
  // missing.
  EXPECT_FLOAT_EQ(controller.GetTransportWideLossRate(false), 25);
}

// The call's report to the media server and the adaptive subscription read the same arrivals, each over a
// window of its own: neither's restart moves the other's.
TEST(ReceiveSideCongestionControllerTest, ReportedLossKeepsAWindowOfItsOwn) {
  ReceiveSideCongestionController controller(nullptr, nullptr, nullptr);
  EXPECT_EQ(controller.TakeReportedLossRate(), std::nullopt) << "nothing arrived";
  for (uint16_t s : {1, 2, 3, 5, 6, 7, 8, 10}) controller.OnTransportSequenceNumber(s);
  // A missing value turns into -1 here and fails the comparison, so none cannot pass for a loss of
  // 0.
  EXPECT_FLOAT_EQ(controller.TakeReportedLossRate().value_or(-1), 20);
  EXPECT_EQ(controller.TakeReportedLossRate(), std::nullopt) << "taken, and nothing arrived since";
  EXPECT_FLOAT_EQ(controller.GetTransportWideLossRate(false), 20) << "the subscription's window is whole";
  for (uint16_t s : {11, 13}) controller.OnTransportSequenceNumber(s);
  // 1..13 with 4, 9 and 12 missing: the take above did not restart it.
  EXPECT_NEAR(controller.GetTransportWideLossRate(true), 300.0f / 13, 0.01);
  for (uint16_t s : {14, 15}) controller.OnTransportSequenceNumber(s);
  // Since the take: 11..15 with 12 missing, whatever the subscription restarted meanwhile.
  EXPECT_FLOAT_EQ(controller.TakeReportedLossRate().value_or(-1), 20);
  // Since its own restart the subscription window has seen 14 and 15 alone, with no gap. The
  // missing 12 belongs to the period before.
  EXPECT_FLOAT_EQ(controller.GetTransportWideLossRate(false), 0);
}

TEST(ReceiveSideCongestionControllerTest, SendSideEstimateCountsWhileFreshAndWithinTheRoundTripLimit) {
  // The tuning has to be in place before a controller is built, because the constructor is what
  // reads the limits.
  test::ScopedTuning tuning({{"ssbwe_rtt_threshold", "2000"}, {"ssbwe_effective_threshold", "2000"}});
  struct Case {
    const char* name;
    uint16_t rtt_ms;
    int64_t age_ms;
    uint32_t expected;
  } cases[] = {
      {"fresh", 100, 0, 700000},          {"at the round-trip limit", 2000, 0, 700000},
      {"over it", 2001, 0, 0},            {"at the age limit", 100, 2000, 700000},
      {"too old", 100, 2001, 0},
  };
  for (const Case& c : cases) {
    // A new clock, keeper and controller for each case keep an earlier report from being held
    // against the next one, which reuses sequence 1.
    SimulatedClock clock(100000);
    ReceiveSideSendSideBwe reports(&clock);
    ReceiveSideCongestionController controller(&clock, &reports, nullptr);
    EXPECT_EQ(controller.GetSendSideBwe(), 0u) << c.name << ": before a report";
    reports.OnSendSideBweFeedback(700000, c.rtt_ms, 0, 1);
    // The report is stamped when it is delivered, so moving the clock afterwards gives it exactly
    // this age. At 2000 ms it still counts, at 2001 it does not.
    clock.AdvanceTimeMilliseconds(c.age_ms);
    EXPECT_EQ(controller.GetSendSideBwe(), c.expected) << c.name;
  }
}

TEST(ReceiveSideCongestionControllerTest, ReceiveSideEstimateIsZeroUntilTheEstimatorHasOne) {
  std::optional<uint32_t> estimate;
  // The lambda captures by reference, so the value assigned below shows up in the next read: the
  // controller asks again on each call and caches nothing.
  ReceiveSideCongestionController controller(nullptr, nullptr, [&] { return estimate.value_or(0); });
  EXPECT_EQ(controller.GetReceiveSideBwe(), 0u);
  estimate = 450000;
  EXPECT_EQ(controller.GetReceiveSideBwe(), 450000u);
  // With no estimate function at all the answer is also 0, the same as for an estimator that has
  // no value yet.
  EXPECT_EQ(ReceiveSideCongestionController(nullptr, nullptr, nullptr).GetReceiveSideBwe(), 0u);
}

}  // namespace receive_side_congestion_controller_unittest
}  // namespace webrtc
