/*
 * Drives the send-side controller with hand-made messages and fixed timestamps, then checks the
 * target rate, pacing and probe clusters in the update each call returns. No real clock or network
 * is involved, so every result follows from the call order and the times passed in. Controller
 * tests begin with a tick, which hands out the start-up target and probes; later updates then show
 * the effect of the message under test. The parameterized suites cover the headroom check on its
 * own, and what a finished probe does to the estimate.
 */
#include "modules/congestion_controller/goog_cc/goog_cc_network_control.h"

#include <gtest/gtest.h>

#include "api/transport/goog_cc_factory.h"

namespace webrtc {
namespace {

NetworkControllerConfig Config(int64_t start_bps, int64_t min_bps, int64_t max_bps) {
  NetworkControllerConfig config;
  config.constraints.at_time = Timestamp::Millis(0);
  config.constraints.starting_rate = DataRate::BitsPerSec(start_bps);
  config.constraints.min_data_rate = DataRate::BitsPerSec(min_bps);
  config.constraints.max_data_rate = DataRate::BitsPerSec(max_bps);
  return config;
}

ProcessInterval Tick(int64_t ms) {
  ProcessInterval msg;
  msg.at_time = Timestamp::Millis(ms);
  return msg;
}

// The first probe asks for three times the start rate: 3 x 300000 = 900000. It carries the time of
// the tick that produced it. The second tick comes one process interval, 25 ms, later.
TEST(GoogCcNetworkControllerTest, FirstTickGivesStartRatePacingAndProbes) {
  GoogCcNetworkControllerFactory factory;
  EXPECT_EQ(factory.GetProcessInterval(), TimeDelta::Millis(25));
  auto controller = factory.Create(Config(300000, 30000, 5000000));
  NetworkControlUpdate update = controller->OnProcessInterval(Tick(1000));
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate.bps(), 300000);
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->data_rate().bps(), 750000);  // 2.5 x target
  ASSERT_EQ(update.probe_cluster_configs.size(), 2u);
  EXPECT_EQ(update.probe_cluster_configs[0].target_data_rate.bps(), 900000);
  EXPECT_EQ(update.probe_cluster_configs[0].at_time.ms(), 1000);
  // Nothing changed: the next tick reports no new target.
  EXPECT_FALSE(controller->OnProcessInterval(Tick(1025)).target_rate);
}

TEST(GoogCcNetworkControllerTest, ConstraintsAreClamped) {
  // A max below the min, and a start below the min.
  GoogCcNetworkController controller(Config(10000, 100000, 50000));
  // The min wins over both other limits: a start of 10000 and a max of 50000 still give a target
  // of 100000.
  NetworkControlUpdate update = controller.OnProcessInterval(Tick(0));
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate.bps(), 100000);
}

TEST(GoogCcNetworkControllerTest, RemoteEstimateCapsTarget) {
  GoogCcNetworkController controller(Config(1000000, 30000, 5000000));
  controller.OnProcessInterval(Tick(0));
  RemoteBitrateReport remb;
  remb.receive_time = Timestamp::Millis(100);
  // The report must lie below the 1000000 start rate for the cap to show.
  remb.bandwidth = DataRate::BitsPerSec(400000);
  NetworkControlUpdate update = controller.OnRemoteBitrateReport(remb);
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate.bps(), 400000);
  // The cap is part of the controller's state, so a later query without a new report still gives
  // 400000.
  EXPECT_EQ(controller.GetNetworkState(Timestamp::Millis(200)).target_rate->target_rate.bps(), 400000);
}

TEST(GoogCcNetworkControllerTest, EmptyFeedbackChangesNothing) {
  GoogCcNetworkController controller(Config(300000, 30000, 5000000));
  // Takes the start-up target and probes out of the way; otherwise the feedback's update could
  // carry them.
  controller.OnProcessInterval(Tick(0));
  TransportPacketsFeedback feedback;
  feedback.feedback_time = Timestamp::Millis(100);
  NetworkControlUpdate update = controller.OnTransportPacketsFeedback(feedback);
  EXPECT_FALSE(update.target_rate);
  EXPECT_TRUE(update.probe_cluster_configs.empty());
}

TEST(GoogCcNetworkControllerTest, StreamsConfigChangesPacing) {
  GoogCcNetworkController controller(Config(300000, 30000, 5000000));
  controller.OnProcessInterval(Tick(0));
  StreamsConfig streams;
  streams.at_time = Timestamp::Millis(10);
  // A factor of 1.0 paces at the target itself, 300000, instead of the 750000 that the default 2.5
  // gives.
  streams.pacing_factor = 1.0;
  streams.max_padding_rate = DataRate::BitsPerSec(100000);
  NetworkControlUpdate update = controller.OnStreamsConfig(streams);
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->data_rate().bps(), 300000);
  EXPECT_EQ(update.pacer_config->pad_rate().bps(), 100000);
}

TEST(GoogCcNetworkControllerTest, RouteChangeRestartsWithNewStartRate) {
  GoogCcNetworkController controller(Config(300000, 30000, 5000000));
  controller.OnProcessInterval(Tick(0));
  NetworkRouteChange route;
  route.at_time = Timestamp::Millis(5000);
  route.constraints.at_time = route.at_time;
  route.constraints.starting_rate = DataRate::BitsPerSec(600000);
  NetworkControlUpdate update = controller.OnNetworkRouteChange(route);
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate.bps(), 600000);
  // The new route is probed from its start rate.
  ASSERT_EQ(update.probe_cluster_configs.size(), 2u);
  EXPECT_EQ(update.probe_cluster_configs[0].target_data_rate.bps(), 1800000);
}

// One row gives the optional history, the deciding sample and the expected trigger. When history
// is false, history_loss is not read.
struct PositiveProbeCase {
  const char* name;
  int32_t adapter_type;
  bool history;        // nine earlier samples: fluctuating round trips, varying targets
  float history_loss;  // their loss
  float loss;
  int32_t rtt_ms;
  int64_t max_bps;
  int32_t probe_bps;  // 0: no trigger
  int32_t interval_ms;
};

class PositiveProbeCheckTest : public ::testing::TestWithParam<PositiveProbeCase> {};

TEST_P(PositiveProbeCheckTest, TriggersOnlyWithHeadroom) {
  const PositiveProbeCase& c = GetParam();
  PositiveProbeCheck check;
  constexpr int32_t kTarget = 1000000;
  if (c.history) {
    // The round trips swing by 50 ms early on and then settle, while the targets alternate between
    // 1000000 and 1400000 and end on 1000000.
    const int32_t rtts[] = {100, 150, 100, 150, 100, 100, 100, 100, 100};
    for (int i = 0; i < 9; ++i) {
      // These samples run from 100 to 900 ms, inside the two-second wait that counts from time 0,
      // so they fill the history without triggering.
      ASSERT_FALSE(check.Check(rtts[i], c.history_loss, kTarget + (i % 2) * 400000, c.adapter_type, c.max_bps,
                               100 * (i + 1)));
    }
  }
  // At 2100 ms the initial wait is over, so the outcome depends on the row's values and not on the
  // clock.
  const auto trigger = check.Check(c.rtt_ms, c.loss, kTarget, c.adapter_type, c.max_bps, 2100);
  if (c.probe_bps == 0) {
    EXPECT_FALSE(trigger);
    return;
  }
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->probe_bps, c.probe_bps);
  EXPECT_EQ(trigger->interval_ms, c.interval_ms);
  // The scenario flag marks the cellular branch, which the rows tell apart by its interval of 1000
  // instead of 2000.
  EXPECT_EQ(trigger->scenario, c.interval_ms == 1000);
}

// With a 1000000 target, the low-loss branch asks for 1.8 times the target and the cellular branch
// for 1.5 times. In capped_at_max the 1800000 is cut to the max of 1500000. In
// cellular_steady_loss the smoothed loss stays near 0.2, which is not below 0.8 x 0.2 = 0.16, so
// the loss does not count as risen.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositiveProbeCheckTest,
    ::testing::Values(
        // Smoothed loss 0.05 after a first loss of 0.1.
        PositiveProbeCase{"low_loss_short_rtt", rtc::ADAPTER_TYPE_WIFI, false, 0, 0.1f, 80, 3000000, 1800000, 2000},
        PositiveProbeCase{"capped_at_max", rtc::ADAPTER_TYPE_WIFI, false, 0, 0.1f, 80, 1500000, 1500000, 2000},
        PositiveProbeCase{"long_rtt", rtc::ADAPTER_TYPE_WIFI, false, 0, 0.1f, 100, 3000000, 0, 0},
        PositiveProbeCase{"loss_too_high", rtc::ADAPTER_TYPE_WIFI, false, 0, 0.2f, 80, 3000000, 0, 0},
        // 1 Mbps is not below 70 % of 1.2 Mbps; without a max nothing ever is.
        PositiveProbeCase{"near_max", rtc::ADAPTER_TYPE_WIFI, false, 0, 0.1f, 80, 1200000, 0, 0},
        PositiveProbeCase{"no_max", rtc::ADAPTER_TYPE_WIFI, false, 0, 0.1f, 80, 0, 0, 0},
        // Smoothed about 0.1, then 0.3: 0.2 < 0.8 x 0.3.
        PositiveProbeCase{"cellular_rising_loss", rtc::ADAPTER_TYPE_CELLULAR, true, 0.1f, 0.3f, 100, 3000000,
                          1500000, 1000},
        PositiveProbeCase{"cellular_steady_loss", rtc::ADAPTER_TYPE_CELLULAR, true, 0.2f, 0.2f, 100, 3000000, 0, 0},
        // The same path on wifi is no scenario, and its loss is too high for the other branch.
        PositiveProbeCase{"wifi_rising_loss", rtc::ADAPTER_TYPE_WIFI, true, 0.1f, 0.3f, 100, 3000000, 0, 0}),
    [](const ::testing::TestParamInfo<PositiveProbeCase>& info) { return info.param.name; });

// Loss, round trip and headroom qualify in every call, so time alone decides. The wait first
// counts from 0 and ends exactly at 2000 ms. The refused call at 1999 does not restart it, nor
// does the one at 3999, or the next call would fail too.
TEST(PositiveProbeCheckTest, WaitsTwoSecondsAfterATrigger) {
  PositiveProbeCheck check;
  ASSERT_FALSE(check.Check(80, 0.0f, 1000000, rtc::ADAPTER_TYPE_WIFI, 3000000, 1999));
  ASSERT_TRUE(check.Check(80, 0.0f, 1000000, rtc::ADAPTER_TYPE_WIFI, 3000000, 2000));
  EXPECT_FALSE(check.Check(80, 0.0f, 1000000, rtc::ADAPTER_TYPE_WIFI, 3000000, 3999));
  EXPECT_TRUE(check.Check(80, 0.0f, 1000000, rtc::ADAPTER_TYPE_WIFI, 3000000, 4000));
}

TEST(GoogCcNetworkControllerTest, StreamProbeRequestWithoutTheKeyAddsNoProbes) {
  GoogCcNetworkControllerFactory factory;
  auto controller = factory.Create(Config(300000, 30000, 5000000));
  // Uses up the start-up probes, so that a probe returned below could come only from the adapter
  // change or the stream request.
  controller->OnProcessInterval(Tick(1000));
  EXPECT_TRUE(controller->OnAdapterType(rtc::ADAPTER_TYPE_CELLULAR).probe_cluster_configs.empty());
  StreamProbeRequest request{1, 1500000, 5000};
  request.at_time = Timestamp::Millis(3000);
  EXPECT_TRUE(controller->AddStreamProbe(request).probe_cluster_configs.empty());
}

// A probe's result becomes the estimate, lower or higher, except that a stream probe (cluster 0, sent at 80 % of
// the estimate or at 50 kbit/s) below the estimate says nothing of the path and leaves it.
struct ProbeResultCase {
  const char* name;
  int cluster_id;
  int64_t probe_bps;
  int64_t expected_bps;  // the target after the probe's feedback
};

class GoogCcProbeResultTest : public ::testing::TestWithParam<ProbeResultCase> {};

TEST_P(GoogCcProbeResultTest, StreamProbesBelowTheEstimateLeaveIt) {
  const ProbeResultCase& c = GetParam();
  GoogCcNetworkControllerFactory factory;
  auto controller = factory.Create(Config(300000, 30000, 5000000));
  // Pins the estimate at 300000 before the probe; the fallback below relies on this value.
  ASSERT_EQ(controller->OnProcessInterval(Tick(1000)).target_rate->target_rate.bps(), 300000);
  // Five 1000-byte probes at the probe's rate, received as sent 20 ms later.
  TransportPacketsFeedback report;
  // A packet holds 8000 bits, so 200000 bps gives a spacing of 40000 us. The 64-bit operand is
  // needed because 8000 x 1000000 does not fit in 32 bits.
  const int64_t spacing_us = int64_t{8000} * 1000000 / c.probe_bps;
  for (int i = 0; i < 5; ++i) {
    PacketResult packet;
    packet.sent_packet.send_time = Timestamp::Micros(1100000 + i * spacing_us);
    packet.sent_packet.size = DataSize::Bytes(1000);
    packet.sent_packet.sequence_number = i + 1;
    packet.sent_packet.pacing_info = PacedPacketInfo(c.cluster_id, 5, 1000);
    packet.sent_packet.pacing_info.send_bitrate_bps = static_cast<int>(c.probe_bps);
    // The constant delay keeps the receive spacing equal to the send spacing, so the measured rate
    // matches the probe's and no queue seems to build up.
    packet.receive_time = packet.sent_packet.send_time + TimeDelta::Millis(20);
    report.packet_feedbacks.push_back(packet);
  }
  report.feedback_time = report.packet_feedbacks.back().receive_time + TimeDelta::Millis(20);
  const NetworkControlUpdate update = controller->OnTransportPacketsFeedback(report);
  // An update without a target means that nothing changed, so the start rate still holds.
  const int64_t target = update.target_rate ? update.target_rate->target_rate.bps() : 300000;
  // The 2 % margin absorbs rounding, such as 13333 us for 600000 bps, yet stays far too small to
  // confuse 200000 with 300000.
  EXPECT_NEAR(target, c.expected_bps, c.expected_bps * 0.02);
}

// The first two rows send the same 200000 probe and differ only in cluster id: the ordinary
// cluster pulls the estimate down, while the stream cluster leaves it at 300000.
INSTANTIATE_TEST_SUITE_P(Probes, GoogCcProbeResultTest,
                         ::testing::Values(ProbeResultCase{"probe_below", 3, 200000, 200000},
                                           ProbeResultCase{"stream_probe_below", kStreamProbeClusterId, 200000, 300000},
                                           ProbeResultCase{"stream_probe_above", kStreamProbeClusterId, 600000, 600000}),
                         [](const ::testing::TestParamInfo<ProbeResultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webrtc
