#include "modules/congestion_controller/receive_side_send_side_bwe.h"

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace receive_side_send_side_bwe_unittest {
namespace {

TEST(ReceiveSideSendSideBweTest, KeepsTheNewestBySequence) {
  SimulatedClock clock(5000);
  ReceiveSideSendSideBwe keeper(&clock);
  EXPECT_FALSE(keeper.Latest());
  const struct {
    uint16_t sequence;
    uint32_t bwe;
    uint32_t kept;
  } kSteps[] = {
      {10, 1000, 1000},
      {9, 2000, 1000},          // older
      {10, 3000, 1000},         // repeat
      {0xFFF0, 4000, 1000},     // far behind (wraps backwards)
      {11, 5000, 5000},
      {11 + 0x8000, 6000, 6000},  // exactly half the range and larger: newer
      {11, 7000, 6000},           // half the range back and smaller: older
      {3, 8000, 8000},            // past the wrap
  };
  for (const auto& step : kSteps) {
    clock.AdvanceTimeMilliseconds(10);
    keeper.OnSendSideBweFeedback(step.bwe, 40, 12, step.sequence);
    ASSERT_TRUE(keeper.Latest());
    EXPECT_EQ(keeper.Latest()->sendside_bwe_bps, step.kept) << step.sequence;
  }
  EXPECT_EQ(keeper.Latest()->arrival_time_ms, clock.TimeInMilliseconds());
}

}  // namespace
}  // namespace receive_side_send_side_bwe_unittest
}  // namespace webrtc
