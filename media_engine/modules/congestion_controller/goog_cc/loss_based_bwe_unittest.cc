#include "modules/congestion_controller/goog_cc/loss_based_bwe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modules/congestion_controller/goog_cc/loss_rate_window.h"
#include "rtc_base/logging.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "test/log_capture.h"

namespace webrtc {
namespace loss_based_bwe_unittest {

// The three optimize keys, for the estimators a test constructs.
rtc::ScopedTuningForTesting OptimizeKeys(int mode, bool base_ack, bool sample_cycle) {
  return rtc::ScopedTuningForTesting({{"optimize_loss_base_bwe", std::to_string(mode)},
                                      {"optimize_loss_base_bwe_base_ack", base_ack ? "true" : "false"},
                                      {"optimize_loss_base_bwe_sample_cycle", sample_cycle ? "true" : "false"}});
}

// Feeds an estimator one feedback every `interval` with `packets` packets of which `loss` are lost.
class Feeder {
 public:
  explicit Feeder(LossBasedBwe* bwe) : bwe_(bwe) {}

  LossBasedBwe::Result Step(double loss, int64_t ack_bps, int64_t rtt_us = 0,
                            TimeDelta interval = TimeDelta::Millis(300), int packets = 100) {
    now_ += interval;
    TransportPacketsFeedback feedback;
    feedback.feedback_time = now_;
    const int lost = static_cast<int>(std::lround(loss * packets));
    for (int i = 0; i < packets; ++i) {
      PacketResult packet;
      packet.sent_packet.sequence_number = next_seq_++;
      packet.sent_packet.send_time = now_ - TimeDelta::Millis(60);
      // Lost packets spread over the feedback.
      if (lost == 0 || (i * lost) / packets == ((i + 1) * lost) / packets)
        packet.receive_time = now_ - TimeDelta::Millis(20);
      feedback.packet_feedbacks.push_back(packet);
    }
    return bwe_->Update(feedback, rtt_us, DataRate::BitsPerSec(ack_bps), std::nullopt);
  }
  Timestamp now() const { return now_; }

 private:
  LossBasedBwe* const bwe_;
  Timestamp now_ = Timestamp::Seconds(100);
  int64_t next_seq_ = 1;
};

// --- The loss-rate window --------------------------------------------------------------------------------

TEST(LossRateWindowTest, CountsOnlyFeedbackOlderThanTheDelay) {
  LossRateWindow window;
  for (int64_t seq = 1; seq <= 10; ++seq) window.Record(seq, seq <= 2, 1000);
  EXPECT_FALSE(window.LossRate(1999).has_value());
  ASSERT_TRUE(window.LossRate(2001).has_value());
  EXPECT_FLOAT_EQ(*window.LossRate(2001), 0.2f);
  // Past window + delay the entries leave and the counters with them.
  EXPECT_FALSE(window.LossRate(4001).has_value());
  EXPECT_EQ(window.size(), 0u);
}

TEST(LossRateWindowTest, LateArrivalRepairsALossAndRepeatsCountOnce) {
  LossRateWindow window;
  window.Record(1, true, 1000);
  window.Record(2, false, 1000);
  window.Record(3, true, 1000);
  // The next feedback reports 1 received (a reordered arrival) and repeats 2 and 3 as they were.
  window.Record(1, false, 1500);
  window.Record(2, true, 1500);
  window.Record(3, true, 1500);
  window.Record(4, false, 1500);
  ASSERT_TRUE(window.LossRate(2600).has_value());
  EXPECT_EQ(window.received(), 3u);
  EXPECT_EQ(window.lost(), 1u);
  // A report of a packet already counted changes nothing.
  window.Record(3, false, 2600);
  EXPECT_FLOAT_EQ(*window.LossRate(2600), 0.25f);
}

TEST(LossRateWindowTest, CountsInSequenceOrderAndRestartsAfterAGap) {
  LossRateWindow window;
  window.Record(5, false, 1000);
  window.Record(3, true, 1000);
  window.Record(4, false, 1200);
  // 4 is not a second old yet, so 5 waits behind it.
  EXPECT_FLOAT_EQ(*window.LossRate(2100), 1.0f);
  EXPECT_EQ(window.received() + window.lost(), 1u);
  EXPECT_FLOAT_EQ(*window.LossRate(2300), 1.0f / 3);
  // Everything gone, then new packets: counting starts afresh.
  window.Record(10, true, 9000);
  EXPECT_FLOAT_EQ(*window.LossRate(10001), 1.0f);
  EXPECT_EQ(window.received(), 0u);
  EXPECT_EQ(window.size(), 1u);
}

TEST(LossRateWindowTest, MarkerTellsWhetherAFeedbackBringsNewPackets) {
  LossRateWindow window;
  window.MarkSent(50);
  window.MarkSent(60);  // armed: the first mark holds
  EXPECT_FALSE(window.Record(48, false, 100));
  EXPECT_FALSE(window.Record(49, false, 100));
  EXPECT_TRUE(window.Record(50, false, 100));
  // Disarmed: everything is new until the next mark.
  EXPECT_TRUE(window.Record(40, false, 100));
  window.MarkSent(70);
  EXPECT_FALSE(window.Record(51, false, 200));
  EXPECT_TRUE(window.Record(71, false, 200));
}

// --- The estimator ---------------------------------------------------------------------------------------

TEST(LossBasedBweTest, NoChangeBeforeTwentySamples) {
  auto keys = OptimizeKeys(0, false, false);
  LossBasedBwe bwe;
  bwe.SetMaxBitrate(10000000);
  Feeder feed(&bwe);
  for (int i = 0; i < 19; ++i) EXPECT_FALSE(feed.Step(0.02, 5000000).changed) << i;
  const LossBasedBwe::Result result = feed.Step(0.02, 5000000);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.trend_state, kLossTrendStable);
}

TEST(LossBasedBweTest, ClassicModeSamplesEveryThreeHundredMilliseconds) {
  auto keys = OptimizeKeys(0, false, false);
  LossBasedBwe bwe;
  Feeder feed(&bwe);
  feed.Step(0.0, 1000000);
  // Feedback every 100 ms: every third one is a sample.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(feed.Step(0.0, 1000000, 0, TimeDelta::Millis(100)).changed);
  EXPECT_EQ(bwe.trend().samples().size(), 11u);
}

TEST(LossBasedBweTest, SampleCycleSamplesEveryFeedbackWithNewPackets) {
  auto keys = OptimizeKeys(1, false, true);
  LossBasedBwe bwe;
  Feeder feed(&bwe);
  // The first sample needs a valid loss rate (a second of delay).
  for (int i = 0; i < 12; ++i) feed.Step(0.0, 1000000, 0, TimeDelta::Millis(100));
  const size_t before = bwe.trend().samples().size();
  EXPECT_GE(before, 1u);
  for (int i = 0; i < 10; ++i) feed.Step(0.0, 1000000, 0, TimeDelta::Millis(100));
  EXPECT_EQ(bwe.trend().samples().size(), before + 10);
  // A feedback of packets sent before the last marked one brings nothing new: no sample.
  SentPacket later;
  later.sequence_number = 1000000;
  bwe.OnSentPacket(later);
  for (int i = 0; i < 5; ++i) feed.Step(0.0, 1000000, 0, TimeDelta::Millis(100));
  EXPECT_EQ(bwe.trend().samples().size(), before + 10);
}

TEST(LossBasedBweTest, ClassicSteadyLowLossGrowsUntilTheAcknowledgedLimit) {
  auto keys = OptimizeKeys(0, false, false);
  LossBasedBwe bwe;
  bwe.SetMaxBitrate(20000000);
  Feeder feed(&bwe);
  constexpr int64_t kAck = 5000000;
  for (int i = 0; i < 19; ++i) feed.Step(0.02, kAck);
  int64_t previous = bwe.target_bps();
  bool held = false;
  for (int i = 0; i < 40; ++i) {
    const LossBasedBwe::Result result = feed.Step(0.02, kAck);
    ASSERT_EQ(bwe.trend_state(), kLossTrendStable);
    const double limit = std::round(std::round(kAck / (1.0 - bwe.stable_loss())) * 1.5);
    if (previous > limit) {
      EXPECT_EQ(bwe.target_bps(), previous) << "held by the acknowledged rate";
      held = true;
    } else {
      EXPECT_NEAR(bwe.target_bps(), std::round(previous * std::pow(1.1, 0.3)), 1) << i;
      EXPECT_TRUE(result.changed);
    }
    previous = bwe.target_bps();
  }
  EXPECT_TRUE(held);
  EXPECT_GT(bwe.target_bps(), 5000000 / 0.98 * 1.5);
  EXPECT_LT(bwe.target_bps(), 5000000 / 0.98 * 1.5 * 1.03);
}

TEST(LossBasedBweTest, ClassicHeavyLossFallsToTheMinAndNoFurther) {
  auto keys = OptimizeKeys(0, false, false);
  LossBasedBwe bwe;
  bwe.SetMinBitrate(1000000);
  Feeder feed(&bwe);
  for (int i = 0; i < 25; ++i) feed.Step(0.8, 500000);
  ASSERT_EQ(bwe.trend_state(), kLossTrendLimited);
  for (int i = 0; i < 40; ++i) {
    const int64_t before = bwe.target_bps();
    feed.Step(0.8, 500000);
    ASSERT_EQ(bwe.trend_state(), kLossTrendLimited);
    if (before > 1000000) {
      // base 1 - 0.25 * (0.8 - stableLoss 0), to the power of 0.3 s.
      const double expected = std::round(before * std::pow(0.8, 0.3));
      EXPECT_NEAR(bwe.target_bps(), std::max(expected, 1000000.0), 1);
    } else {
      EXPECT_EQ(bwe.target_bps(), 1000000);
    }
  }
  EXPECT_EQ(bwe.target_bps(), 1000000);
}

// Classic mode lowers the target only for a mean loss above 70 % or twelve samples 0.1 above the stable loss.
struct ClassicStepCase {
  const char* name;
  double from;
  double to;
  bool limited;
};

class ClassicLossStepTest : public ::testing::TestWithParam<ClassicStepCase> {};

TEST_P(ClassicLossStepTest, LimitedOnlyWhenTwelveSamplesRiseAboveTheStableLoss) {
  auto keys = OptimizeKeys(0, false, false);
  LossBasedBwe bwe;
  bwe.SetMaxBitrate(4000000);
  Feeder feed(&bwe);
  for (int i = 0; i < 30; ++i) feed.Step(GetParam().from, 10000000);
  ASSERT_EQ(bwe.trend_state(), kLossTrendStable);
  bool limited = false;
  int64_t lowest = bwe.target_bps();
  for (int i = 0; i < 40; ++i) {
    feed.Step(GetParam().to, 10000000);
    limited |= bwe.trend_state() == kLossTrendLimited;
    lowest = std::min(lowest, bwe.target_bps());
  }
  EXPECT_EQ(limited, GetParam().limited);
  EXPECT_EQ(lowest < 4000000, GetParam().limited);
  // Below 70 % the trend settles on the new loss as the stable one, and the target recovers.
  const bool settles = GetParam().to < 0.7;
  EXPECT_EQ(bwe.trend_state() == kLossTrendStable, settles);
  EXPECT_EQ(bwe.target_bps() == 4000000, settles);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClassicLossStepTest,
                         ::testing::Values(ClassicStepCase{"zero_to_ten", 0.0, 0.10, false},
                                           ClassicStepCase{"ten_to_twentyfive", 0.10, 0.25, false},
                                           ClassicStepCase{"zero_to_twentyfive", 0.0, 0.25, true},
                                           ClassicStepCase{"zero_to_eighty", 0.0, 0.80, true}),
                         [](const ::testing::TestParamInfo<ClassicStepCase>& info) { return info.param.name; });

TEST(LossBasedBweTest, OptimizedRisingLossDecreasesByTheRoundTripFactor) {
  auto keys = OptimizeKeys(1, false, false);
  LossBasedBwe bwe;
  Feeder feed(&bwe);
  // Loss rising by 1 % a sample: a gradient of 1/30 per second.
  int step = 0;
  for (; step < 30 && bwe.trend_state() != kLossTrendLimited; ++step) feed.Step(0.01 * step, 100000, 100000);
  ASSERT_EQ(bwe.trend_state(), kLossTrendLimited);
  const int64_t before = bwe.target_bps();
  feed.Step(0.01 * step, 100000, 100000);
  ASSERT_EQ(bwe.trend_state(), kLossTrendLimited);
  // elapsed 300 ms over a 100 ms round trip: max(0.5, 0.9^3).
  EXPECT_NEAR(bwe.last_decrease_factor(), 0.729, 1e-9);
  EXPECT_NEAR(bwe.target_bps(), std::round(before * 0.729), 1);
}

TEST(LossBasedBweTest, OptimizedSteadyLossIncreasesByTheRoundTripExponentCappedByTheAckedRate) {
  auto keys = OptimizeKeys(1, true, false);
  LossBasedBwe bwe;
  bwe.SetMaxBitrate(20000000);
  Feeder feed(&bwe);
  for (int i = 0; i < 30; ++i) feed.Step(0.0, 1000000, 100000);
  ASSERT_EQ(bwe.trend_state(), kLossTrendStable);
  // Exponent 300 ms / max(200 ms, 500 ms); the base_ack cap is 3 x the max acked rate.
  EXPECT_NEAR(bwe.last_increase_factor(), std::pow(1.1, 0.6), 1e-6);
  EXPECT_EQ(bwe.target_bps(), 3000000);
}

TEST(LossBasedBweTest, ProbeResultSetsTheClampedTargetWithoutSamples) {
  auto keys = OptimizeKeys(0, false, false);
  LossBasedBwe bwe;
  TransportPacketsFeedback feedback;
  feedback.feedback_time = Timestamp::Seconds(10);
  const LossBasedBwe::Result result =
      bwe.Update(feedback, 0, std::nullopt, DataRate::BitsPerSec(10000000));
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.target_bps, 6000000);
  EXPECT_EQ(result.trend_state, kLossTrendStable);
  EXPECT_EQ(bwe.Update(feedback, 0, std::nullopt, DataRate::BitsPerSec(100)).target_bps, 30000);
}

TEST(LossBasedBweTest, MinAndMaxClampTheTarget) {
  auto keys = OptimizeKeys(0, false, false);
  LossBasedBwe bwe;
  bwe.SetMaxBitrate(2000000);
  EXPECT_EQ(bwe.target_bps(), 2000000);
  bwe.SetMinBitrate(3000000);
  EXPECT_EQ(bwe.target_bps(), 3000000);
  bwe.SetMinBitrate(5000);
  EXPECT_EQ(bwe.target_bps(), 2000000);
  // An open max leaves the target where it is.
  bwe.SetMaxBitrate(LossBasedBwe::kInfinite);
  EXPECT_EQ(bwe.target_bps(), 2000000);
}

TEST(LossBasedBweTest, ResetEmptiesTheWindowsButKeepsTheStableLoss) {
  auto keys = OptimizeKeys(0, false, false);
  test::LogCapture log(rtc::LS_INFO);
  LossBasedBwe bwe;
  Feeder feed(&bwe);
  for (int i = 0; i < 30; ++i) feed.Step(0.05, 1000000);
  const float stable_loss = bwe.stable_loss();
  ASSERT_GT(stable_loss, 0.04f);
  bwe.Reset(12345);
  EXPECT_EQ(log.Count("RESET by outside"), 1u);
  EXPECT_TRUE(bwe.trend().samples().empty());
  EXPECT_EQ(bwe.trend_state(), kLossTrendStable);
  EXPECT_EQ(bwe.stable_loss(), stable_loss);
  for (int i = 0; i < 19; ++i) EXPECT_FALSE(feed.Step(0.05, 1000000).changed);
}

TEST(LossBasedBweTest, SixtySecondsLimitedLogsOnceAndRestartsTheDuration) {
  auto keys = OptimizeKeys(0, false, false);
  test::LogCapture log(rtc::LS_INFO);
  LossBasedBwe bwe;
  Feeder feed(&bwe);
  // 80 % loss holds the trend Limited; 200 samples of 300 ms pass 60 s once.
  for (int i = 0; i < 220; ++i) feed.Step(0.8, 500000);
  ASSERT_EQ(bwe.trend_state(), kLossTrendLimited);
  EXPECT_EQ(log.Count("not stable for"), 1u);
}

TEST(LossBasedBweTest, TrendWindowDropsGradientOutliersAndKeepsTimeSpanInTimeMode) {
  LossTrendWindow count_window(false);
  LossTrendWindow time_window(true);
  for (int i = 0; i < 25; ++i) {
    count_window.Add(0.01f * i, 1000, 1000 + 100 * i);
    time_window.Add(0.01f * i, 1000, 1000 + 100 * i);
  }
  EXPECT_EQ(count_window.samples().size(), 20u);
  EXPECT_NEAR(count_window.gradient(), 0.1, 1e-4);
  // 2.4 s of samples: the time window is not ready and keeps them all.
  EXPECT_EQ(time_window.samples().size(), 25u);
  EXPECT_FALSE(time_window.Add(0.0f, 1000, 3500));
  EXPECT_TRUE(time_window.Add(0.0f, 1000, 6100));
  // A jump of a whole loss unit in a second is an outlier, not a trend.
  LossTrendWindow steep(false);
  for (int i = 0; i < 20; ++i) steep.Add(i < 10 ? 0.0f : 1.0f, 1000, 1000 + 100 * i);
  EXPECT_EQ(steep.gradient(), 0.0);
}

}  // namespace loss_based_bwe_unittest
}  // namespace webrtc
