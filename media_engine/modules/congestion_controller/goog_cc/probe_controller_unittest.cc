/*
 * Drives a ProbeController with explicit millisecond timestamps and checks the probe clusters each
 * call returns and the state it ends in. Tests open with SetBitrates, or with a network
 * notification or the periodic switch ahead of it; once the network is up, the start rate yields
 * two probes and the controller waits for a result. That wait ends when a follow-up probe reaches
 * the maximum, or when Process runs more than a second later. The raised-maximum, recovery and
 * periodic tests need the wait to be over first, so the order of their calls matters.
 */
#include "modules/congestion_controller/goog_cc/probe_controller.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

constexpr int64_t kMinBitrate = 100;
constexpr int64_t kStartBitrate = 300000;
// High enough that the second initial probe, 6 * 300 kbps = 1.8 Mbps, stays uncapped; tests of
// capping rely on larger estimates or a lower maximum.
constexpr int64_t kMaxBitrate = 5000000;

TEST(ProbeControllerTest, InitialExponentialProbes) {
  ProbeController controller;
  const auto probes = controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 1000);
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].target_data_rate.bps(), 3 * kStartBitrate);
  EXPECT_EQ(probes[1].target_data_rate.bps(), 6 * kStartBitrate);
  EXPECT_EQ(probes[0].target_duration.ms(), 15);
  EXPECT_EQ(probes[0].target_probe_count, 5);
  EXPECT_EQ(probes[0].at_time.ms(), 1000);
  EXPECT_NE(probes[0].id, probes[1].id);
  EXPECT_EQ(controller.state(), ProbeController::State::kWaitingForProbingResult);
  // A second SetBitrates while waiting starts nothing new.
  EXPECT_TRUE(controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 1010).empty());
}

TEST(ProbeControllerTest, NoInitialProbesWhileNetworkDown) {
  ProbeController controller;
  NetworkAvailability down;
  down.at_time = Timestamp::Millis(0);
  down.network_available = false;
  EXPECT_TRUE(controller.OnNetworkAvailability(down).empty());
  EXPECT_TRUE(controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 0).empty());
  NetworkAvailability up = down;
  up.network_available = true;
  up.at_time = Timestamp::Millis(50);
  // This notification carries no bitrates, so the two probes can only come from the rates handed
  // over while the network was down.
  EXPECT_EQ(controller.OnNetworkAvailability(up).size(), 2u);
}

// One measured estimate and the outcome it should have; expected_rate is not compared when
// expected_probes is 0.
struct FurtherCase {
  const char* name;
  int64_t measured_bps;
  size_t expected_probes;
  int64_t expected_rate;
};

class ProbeFurtherTest : public ::testing::TestWithParam<FurtherCase> {};

TEST_P(ProbeFurtherTest, ProbesFurtherOnlyAboveThreshold) {
  ProbeController controller;
  controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 0);
  // Threshold: 70% of the last probe (1.8 Mbps) = 1.26 Mbps.
  const auto probes = controller.SetEstimatedBitrate(GetParam().measured_bps, 100);
  ASSERT_EQ(probes.size(), GetParam().expected_probes);
  if (!probes.empty()) {
    EXPECT_EQ(probes[0].target_data_rate.bps(), GetParam().expected_rate);
  }
}

// A follow-up probe goes to twice the estimate: 1.3 Mbps gives 2.6 Mbps, while 4 Mbps would give 8
// Mbps and is cut to the 5 Mbps maximum. 1.2 Mbps stays under the 1.26 Mbps threshold.
INSTANTIATE_TEST_SUITE_P(
    Estimates, ProbeFurtherTest,
    ::testing::Values(FurtherCase{"below_threshold", 1200000, 0, 0}, FurtherCase{"above_threshold", 1300000, 1, 2600000},
                      // A probe above the max is capped there, and probing ends.
                      FurtherCase{"capped_at_max", 4000000, 1, kMaxBitrate}),
    [](const ::testing::TestParamInfo<FurtherCase>& info) { return info.param.name; });

TEST(ProbeControllerTest, CappedProbeEndsProbing) {
  ProbeController controller;
  controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 0);
  controller.SetEstimatedBitrate(4000000, 100);
  EXPECT_EQ(controller.state(), ProbeController::State::kProbingComplete);
  // 4.9 Mbps is above 70% of the 5 Mbps probe (3.5 Mbps), so it is the completed state and not the
  // threshold that keeps this empty.
  EXPECT_TRUE(controller.SetEstimatedBitrate(4900000, 200).empty());
}

TEST(ProbeControllerTest, WaitingTimesOutAfterOneSecond) {
  ProbeController controller;
  controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 0);
  // The limit is exclusive: exactly 1000 ms after the probes of time 0 the controller still waits,
  // and one millisecond later it gives up.
  controller.Process(1000);
  EXPECT_EQ(controller.state(), ProbeController::State::kWaitingForProbingResult);
  controller.Process(1001);
  EXPECT_EQ(controller.state(), ProbeController::State::kProbingComplete);
  // A late result no longer leads to a further probe.
  EXPECT_TRUE(controller.SetEstimatedBitrate(1800000, 1100).empty());
}

TEST(ProbeControllerTest, RaisedMaxIsProbed) {
  ProbeController controller;
  controller.SetBitrates(kMinBitrate, kStartBitrate, 1000000, 0);
  controller.SetEstimatedBitrate(1000000, 100);  // capped: complete
  ASSERT_EQ(controller.state(), ProbeController::State::kProbingComplete);
  // Later updates carry no start rate (it would reset the estimate).
  const auto probes = controller.SetBitrates(kMinBitrate, 0, 3000000, 200);
  ASSERT_EQ(probes.size(), 1u);
  // The probe goes straight to the new maximum, not to twice the 1 Mbps estimate.
  EXPECT_EQ(probes[0].target_data_rate.bps(), 3000000);
}

TEST(ProbeControllerTest, RecoveryProbeAfterLargeDropInAlr) {
  ProbeController controller;
  controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 0);
  controller.Process(2000);  // probing complete
  controller.SetEstimatedBitrate(2000000, 2100);
  controller.SetAlrStartTimeMs(2100);
  controller.SetEstimatedBitrate(1000000, 8000);  // a drop to 50%
  // The last drop probe was at Reset (time 0): more than 5 s ago.
  const auto probes = controller.RequestProbe(8100);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].target_data_rate.bps(), 1700000);  // 85% of 2 Mbps
  // Not again within 5 s.
  EXPECT_TRUE(controller.RequestProbe(8200).empty());
}

// Repeats the halving from 2 to 1 Mbps with a request 100 ms later, again more than 5 s after time
// 0. The one ingredient left out is SetAlrStartTimeMs, so ALR is what decides here.
TEST(ProbeControllerTest, NoRecoveryProbeOutsideAlr) {
  ProbeController controller;
  controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 0);
  controller.Process(2000);
  controller.SetEstimatedBitrate(2000000, 6000);
  controller.SetEstimatedBitrate(1000000, 7000);
  EXPECT_TRUE(controller.RequestProbe(7100).empty());
}

TEST(ProbeControllerTest, PeriodicAlrProbing) {
  ProbeController controller;
  controller.EnablePeriodicAlrProbing(true);
  controller.SetBitrates(kMinBitrate, kStartBitrate, kMaxBitrate, 0);
  // Past the one-second wait, so the initial probing is over before the estimate and the ALR start
  // arrive.
  controller.Process(1500);
  controller.SetEstimatedBitrate(500000, 1600);
  controller.SetAlrStartTimeMs(2000);
  // The 5 s period counts from the ALR start at 2000, so 6999 is one millisecond early and 7000 is
  // due. The probe then doubles the 500 kbps estimate.
  EXPECT_TRUE(controller.Process(6999).empty());
  const auto probes = controller.Process(7000);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].target_data_rate.bps(), 1000000);
}

}  // namespace
}  // namespace webrtc
