// The join limiter on a fake wall clock: counting inside the window, the window's end, the latch and Reset.
#include "client/widget/rejoin_times_controller.h"

#include <gtest/gtest.h>

#include "client/common/wall_clock.h"

namespace zrtc {
namespace client {
namespace widget {
namespace {

class RejoinTimesControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::setWallClockForTesting([this] { return now * 1000000; });
  }
  void TearDown() override { common::setWallClockForTesting(nullptr); }
  int64_t now = 1700000000;
};

TEST_F(RejoinTimesControllerTest, CountsWithinTheWindowAndLatchesAtTheMaximum) {
  RejoinTimesController limiter(2, 10);
  EXPECT_TRUE(limiter.CanJoin());
  now += 10;  // exactly the window: still counting
  EXPECT_TRUE(limiter.CanJoin());
  now += 5;
  EXPECT_FALSE(limiter.CanJoin());
  // Latched: even after the window has passed.
  now += 100;
  EXPECT_FALSE(limiter.CanJoin());
  limiter.Reset();
  EXPECT_TRUE(limiter.CanJoin());
}

TEST_F(RejoinTimesControllerTest, AQuietWindowStartsTheCountAgain) {
  RejoinTimesController limiter(2, 10);
  EXPECT_TRUE(limiter.CanJoin());
  EXPECT_TRUE(limiter.CanJoin());
  now += 11;
  EXPECT_TRUE(limiter.CanJoin());
  EXPECT_TRUE(limiter.CanJoin());
  EXPECT_FALSE(limiter.CanJoin());
}

TEST_F(RejoinTimesControllerTest, AMaximumOfZeroRefusesAtOnce) {
  RejoinTimesController limiter(0, 10);
  EXPECT_FALSE(limiter.CanJoin());
}

}  // namespace
}  // namespace widget
}  // namespace client
}  // namespace zrtc
