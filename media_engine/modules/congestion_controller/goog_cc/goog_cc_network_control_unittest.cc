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
  NetworkControlUpdate update = controller.OnProcessInterval(Tick(0));
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate.bps(), 100000);
}

TEST(GoogCcNetworkControllerTest, RemoteEstimateCapsTarget) {
  GoogCcNetworkController controller(Config(1000000, 30000, 5000000));
  controller.OnProcessInterval(Tick(0));
  RemoteBitrateReport remb;
  remb.receive_time = Timestamp::Millis(100);
  remb.bandwidth = DataRate::BitsPerSec(400000);
  NetworkControlUpdate update = controller.OnRemoteBitrateReport(remb);
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate.bps(), 400000);
  EXPECT_EQ(controller.GetNetworkState(Timestamp::Millis(200)).target_rate->target_rate.bps(), 400000);
}

TEST(GoogCcNetworkControllerTest, EmptyFeedbackChangesNothing) {
  GoogCcNetworkController controller(Config(300000, 30000, 5000000));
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

}  // namespace
}  // namespace webrtc
