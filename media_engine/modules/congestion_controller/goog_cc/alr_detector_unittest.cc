#include "modules/congestion_controller/goog_cc/alr_detector.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

// Sends at `usage` of a 1 Mbps estimate for `duration_ms`, in 10 ms steps.
void SendAtUsage(AlrDetector* detector, int64_t* now_ms, double usage, int64_t duration_ms) {
  const int kEstimateBps = 1000000;
  for (int64_t t = 0; t < duration_ms; t += 10) {
    *now_ms += 10;
    detector->OnBytesSent(static_cast<size_t>(kEstimateBps * usage * 10 / 8000), *now_ms);
  }
}

TEST(AlrDetectorTest, StartsWhenUnderusingAndEndsWhenSendingFully) {
  AlrDetector detector;
  detector.SetEstimatedBitrate(1000000);
  int64_t now_ms = 0;
  SendAtUsage(&detector, &now_ms, 0.9, 1000);
  EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());

  // The debt of the full sending is paid off first, then the unused budget builds up.
  SendAtUsage(&detector, &now_ms, 0.2, 2000);
  ASSERT_TRUE(detector.GetApplicationLimitedRegionStartTime());
  const int64_t start = *detector.GetApplicationLimitedRegionStartTime();
  EXPECT_GT(start, 1500);
  EXPECT_LE(start, 3000);

  SendAtUsage(&detector, &now_ms, 1.0, 1000);
  EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());
}

TEST(AlrDetectorTest, ShortPauseIsNotAlr) {
  AlrDetector detector;
  detector.SetEstimatedBitrate(1000000);
  int64_t now_ms = 0;
  SendAtUsage(&detector, &now_ms, 1.0, 1000);
  SendAtUsage(&detector, &now_ms, 0.0, 100);
  EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());
}

}  // namespace
}  // namespace webrtc
