/*
 * Checks stream probing from two sides: through a ProbeController whose config keys turn it on or
 * off, and on a StreamProbeControl built directly on a controller, where target and interval can
 * be read. It also covers RequestProbe with an expected bitrate, which another key or ALR lets
 * through. Every test declares ProbingKeys before its controller, so the values are in place
 * during construction and are withdrawn only after the controller is destroyed. Tests that need
 * the initial probing finished go through CompleteInitialProbing.
 */
#include "modules/congestion_controller/goog_cc/stream_probe_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/congestion_controller/goog_cc/probe_controller.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace stream_probe_control_unittest {

constexpr int64_t kMaxBitrate = 5000000;

// Installs the two probing keys for the controllers a test constructs.
class ProbingKeys {
 public:
  ProbingKeys(bool stream_pause_probe, int positive_probe) {
    // The getter outlives this constructor call, so both values are captured by copy; references
    // to the parameters would dangle.
    setGlobalConfigValueGetter([stream_pause_probe, positive_probe](const std::string& key) {
      if (key == "enable_stream_pause_probe")
        return std::string(stream_pause_probe ? "true" : "false");
      if (key == "positive_probe")
        return std::to_string(positive_probe);
      return std::string();
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  // The getter is global, so leaving it installed would carry one test's keys over into the next.
  ~ProbingKeys() {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
};

// Past the initial probes: probing complete, estimate `estimate_bps`, at time 2000.
void CompleteInitialProbing(ProbeController& controller, int64_t estimate_bps) {
  controller.SetBitrates(100, 300000, kMaxBitrate, 0);
  controller.Process(2000);
  // A failed ASSERT in a helper returns from the helper only; the calling test would still run on.
  ASSERT_EQ(controller.state(), ProbeController::State::kProbingComplete);
  // Given after completion, so it sets the current estimate without setting off a follow-up probe.
  controller.SetEstimatedBitrate(estimate_bps, 2000);
}

TEST(StreamProbeControlTest, OffWithoutTheKey) {
  ProbingKeys keys(false, 0);
  ProbeController controller;
  CompleteInitialProbing(controller, 300000);
  // The braces hold stream id, bitrate in bps and interval in ms.
  EXPECT_TRUE(controller.AddStreamProbe({1, 1500000, 5000}, 3000).empty());
  EXPECT_TRUE(controller.SetEstimatedBitrate(400000, 4000).empty());
  // 9000 lies beyond 3000 + 5000, when a running round would have restarted.
  EXPECT_TRUE(controller.Process(9000).empty());
}

// One request through a whole round and the next one's start.
TEST(StreamProbeControlTest, RoundProbesEstimatesUntilItTimesOutAndRestarts) {
  ProbingKeys keys(true, 0);
  ProbeController controller;
  CompleteInitialProbing(controller, 300000);
  constexpr int64_t kStart = 3000;
  auto probes = controller.AddStreamProbe({7, 1500000, 5000}, kStart);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].target_data_rate.bps(), 50000);
  EXPECT_EQ(probes[0].at_time.ms(), kStart);
  // Stream probes carry id 0 and leave the state complete, so the controller does not start
  // waiting for a result as it does after the initial probes.
  EXPECT_EQ(probes[0].id, 0);
  EXPECT_EQ(controller.state(), ProbeController::State::kProbingComplete);

  probes = controller.SetEstimatedBitrate(400000, kStart + 1000);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].target_data_rate.bps(), 320000);
  EXPECT_EQ(probes[0].at_time.ms(), kStart) << "timed at the round's start";

  // One millisecond past the 3 s limit. This estimate is dropped and marks the round as timed out,
  // which is why the next one, at 3500 ms, is probed again.
  EXPECT_TRUE(controller.SetEstimatedBitrate(500000, kStart + 3001).empty()) << "time-out";
  probes = controller.SetEstimatedBitrate(500000, kStart + 3500);
  ASSERT_EQ(probes.size(), 1u) << "later estimates of the round are probed again";
  EXPECT_EQ(probes[0].target_data_rate.bps(), 400000);

  // The interval must be exceeded, not just reached, before a new round begins.
  EXPECT_TRUE(controller.Process(kStart + 5000).empty());
  probes = controller.Process(kStart + 5001);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].target_data_rate.bps(), 50000);
  EXPECT_EQ(probes[0].at_time.ms(), kStart + 5001);
  // The restart cleared the time-out: a prompt estimate is probed.
  EXPECT_EQ(controller.SetEstimatedBitrate(600000, kStart + 5100).size(), 1u);
}

// Requests are fed in order to one control; target_bps and interval_ms are what it should hold
// after the last of them.
struct RoundCase {
  const char* name;
  std::vector<StreamProbeRequest> requests;
  int64_t target_bps;
  int64_t interval_ms;
  size_t first_probes;  // from the last AddStreamProbe
};

class StreamProbeRoundTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(StreamProbeRoundTest, RequestsShapeTargetAndInterval) {
  // The key is off, yet probes are expected below: it gates the controller's own AddStreamProbe,
  // not SetStreamProbeTask, which the separate control calls.
  ProbingKeys keys(false, 0);
  ProbeController controller;
  CompleteInitialProbing(controller, 300000);
  StreamProbeControl control(&controller);
  // Must come before the requests, because AddStreamProbe adds the last estimate to their sum.
  // Each non-zero target in the cases therefore includes these 300 kbps.
  control.OnEstimate(300000, 2000);
  std::vector<ProbeClusterConfig> probes;
  for (const StreamProbeRequest& request : GetParam().requests) probes = control.AddStreamProbe(request, 3000);
  EXPECT_EQ(control.target_bps(), GetParam().target_bps);
  EXPECT_EQ(control.interval_ms(), GetParam().interval_ms);
  EXPECT_EQ(probes.size(), GetParam().first_probes);
  if (GetParam().target_bps == 0) {
    EXPECT_TRUE(control.OnEstimate(400000, 3100).empty());
    EXPECT_TRUE(control.Process(100000).empty());
  } else {
    // Checks both sides of the strict limit. Without a usable interval the sum no longer fits in
    // 32 bits, so the times have to stay int64_t.
    EXPECT_TRUE(control.Process(3000 + GetParam().interval_ms).empty());
    EXPECT_EQ(control.Process(3001 + GetParam().interval_ms).size(), 1u);
  }
}

// In shortest_of_two the target is 1000 + 500 + 300 = 1800 kbps and the interval min(5000, 8000).
// After the withdrawal in the last case 500 + 300 = 800 kbps and 8000 ms remain, and that call
// still returns a probe since the target is not zero.
INSTANTIATE_TEST_SUITE_P(
    Requests, StreamProbeRoundTest,
    ::testing::Values(
        RoundCase{"single", {{1, 1500000, 5000}}, 1800000, 5000, 1},
        RoundCase{"shortest_of_two", {{1, 1000000, 5000}, {2, 500000, 8000}}, 1800000, 5000, 1},
        // Shorter than a second: never shapes the interval, so no restarts.
        RoundCase{"too_short_interval", {{1, 1000000, 500}}, 1300000, 4294967295, 1},
        RoundCase{"withdrawn_only", {{1, 0, 0}}, 0, 4294967295, 0},
        // The withdrawal is stored: the other stream alone is left.
        RoundCase{"one_of_two_withdrawn", {{1, 1000000, 5000}, {2, 500000, 8000}, {1, 0, 0}}, 800000, 8000, 1}),
    [](const ::testing::TestParamInfo<RoundCase>& info) { return info.param.name; });

TEST(StreamProbeControlTest, NoStreamProbeWhileWaitingForAProbingResult) {
  ProbingKeys keys(true, 0);
  ProbeController controller;
  controller.SetBitrates(100, 300000, kMaxBitrate, 0);
  ASSERT_EQ(controller.state(), ProbeController::State::kWaitingForProbingResult);
  EXPECT_TRUE(controller.AddStreamProbe({1, 1500000, 5000}, 100).empty());
  // The direct call is refused too, so the waiting state blocks stream probes even when
  // StreamProbeControl is bypassed.
  EXPECT_TRUE(controller.SetStreamProbeTask(100, 50000).empty());
}

TEST(StreamProbeControlTest, StreamProbeLeavesTheClusterNumberingAlone) {
  ProbingKeys keys(true, 1);
  ProbeController controller;
  CompleteInitialProbing(controller, 300000);
  const auto before = controller.RequestProbe(3000, 600000);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(controller.SetStreamProbeTask(3100, 50000).size(), 1u);
  controller.SetEstimatedBitrate(300000, 3200);
  const auto after = controller.RequestProbe(3300, 600000);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(before[0].id, 0);
  // Consecutive ids show that the stream probe sent between the two requests used up none. Id 0 is
  // the stream probes' own, so a requested probe must not have it.
  EXPECT_EQ(after[0].id, before[0].id + 1);
}

struct RequestCase {
  const char* name;
  int positive_probe;
  bool in_alr;
  uint32_t expected_bps;
  size_t probes;
};

class RequestProbeGateTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestProbeGateTest, ExpectedBitrateProbesOnlyThroughTheGate) {
  ProbingKeys keys(false, GetParam().positive_probe);
  ProbeController controller;
  CompleteInitialProbing(controller, 1000000);
  if (GetParam().in_alr)
    controller.SetAlrStartTimeMs(2500);
  const auto probes = controller.RequestProbe(3000, GetParam().expected_bps);
  ASSERT_EQ(probes.size(), GetParam().probes);
  if (!probes.empty())
    EXPECT_EQ(probes[0].target_data_rate.bps(), GetParam().expected_bps);
  // Holds whether or not a probe was sent: a requested probe does not put the controller back into
  // waiting.
  EXPECT_EQ(controller.state(), ProbeController::State::kProbingComplete);
}

// Either the flag or ALR opens the gate, but the expected bitrate must also be strictly above the
// 1 Mbps estimate. Exactly 1 Mbps is refused with the flag set, and 900 kbps is refused even with
// both.
INSTANTIATE_TEST_SUITE_P(
    Gate, RequestProbeGateTest,
    ::testing::Values(RequestCase{"flag_opens", 1, false, 1800000, 1},
                      RequestCase{"alr_opens", 0, true, 1800000, 1},
                      RequestCase{"closed", 0, false, 1800000, 0},
                      RequestCase{"at_estimate", 1, false, 1000000, 0},
                      RequestCase{"below_estimate", 1, true, 900000, 0}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// The flag is on and 4 Mbps is far above the 300 kbps start rate, so the unanswered initial probes
// are what hold this request back.
TEST(StreamProbeControlTest, ClosedGateWhileWaitingForAProbingResult) {
  ProbingKeys keys(false, 1);
  ProbeController controller;
  controller.SetBitrates(100, 300000, kMaxBitrate, 0);
  EXPECT_TRUE(controller.RequestProbe(100, 4000000).empty());
}

}  // namespace stream_probe_control_unittest
}  // namespace webrtc
