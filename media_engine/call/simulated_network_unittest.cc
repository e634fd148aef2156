/*
 * Drives the simulated link on a made-up microsecond clock: each test passes the time into the
 * calls itself, so nothing sleeps and delivery times can be compared exactly. The tests of rate,
 * overhead, queue length, pausing and clamping enqueue a few packets and check times worked out by
 * hand. The loss and jitter tests push thousands of packets through RunLink with a fixed seed and
 * compare the measured statistics with the configuration within a tolerance.
 */
#include "call/simulated_network.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

// Sends `count` packets of `size` bytes at `interval_us` from time 0 and drains the link to the end.
std::vector<PacketDeliveryInfo> RunLink(SimulatedNetwork* network, int count, size_t size, int64_t interval_us) {
  std::vector<PacketDeliveryInfo> out;
  int64_t now = 0;
  for (int i = 0; i < count; ++i) {
    now = i * interval_us;
    // Deliverable packets are taken out before the next one is offered, so the queue has already
    // been emptied up to `now` when the link decides whether to accept it.
    for (auto& d : network->DequeueDeliverablePackets(now)) out.push_back(d);
    network->EnqueuePacket(PacketInFlightInfo(size, now, i));
  }
  // After the last send, time jumps straight from one delivery to the next. The loop ends when the
  // link reports no further delivery, which requires lost packets to be handed out as well.
  while (auto next = network->NextDeliveryTimeUs()) {
    for (auto& d : network->DequeueDeliverablePackets(*next)) out.push_back(d);
  }
  return out;
}

TEST(SimulatedNetworkTest, BottleneckSpacesPacketsAtTheLinkRateThenAddsTheDelay) {
  SimulatedNetwork::Config config;
  config.link_capacity_kbps = 1000;  // 1250 bytes take 10 ms.
  config.queue_delay_ms = 50;
  SimulatedNetwork network(config);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(network.EnqueuePacket(PacketInFlightInfo(1250, 0, i)));
  // The first packet crosses the bottleneck in 10 ms and then spends 50 ms in the delay line.
  EXPECT_EQ(network.NextDeliveryTimeUs(), 60000);
  EXPECT_TRUE(network.DequeueDeliverablePackets(59999).empty());
  auto first = network.DequeueDeliverablePackets(60000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].packet_id, 0u);
  EXPECT_EQ(first[0].receive_time_us, 60000);
  auto rest = network.DequeueDeliverablePackets(1000000);
  ASSERT_EQ(rest.size(), 9u);
  for (size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(rest[i].packet_id, i + 1);
    // Only the crossing is serial; the 50 ms delay overlaps between packets. Packet 1 leaves the
    // bottleneck at 20 ms and arrives at 70 ms, packet 2 at 80 ms.
    EXPECT_EQ(rest[i].receive_time_us, 60000 + 10000 * static_cast<int64_t>(i + 1));
  }
  EXPECT_FALSE(network.NextDeliveryTimeUs().has_value());
}

TEST(SimulatedNetworkTest, FullQueueRefusesPackets) {
  SimulatedNetwork::Config config;
  config.link_capacity_kbps = 100;
  config.queue_length_packets = 5;
  SimulatedNetwork network(config);
  int accepted = 0;
  // All ten packets come at time 0, before any could have crossed, so the first five fill the
  // queue and the rest are refused.
  for (int i = 0; i < 10; ++i) accepted += network.EnqueuePacket(PacketInFlightInfo(1000, 0, i));
  EXPECT_EQ(accepted, 5);
  // Once the head has crossed, there is room again.
  network.DequeueDeliverablePackets(80000);
  // 1000 bytes are 8000 bits, which take 80 ms at 100 kbps, so the dequeue at 80000 us has just
  // freed one place.
  EXPECT_TRUE(network.EnqueuePacket(PacketInFlightInfo(1000, 80000, 10)));
}

TEST(SimulatedNetworkTest, PacketOverheadCountsAgainstTheRate) {
  SimulatedNetwork::Config config;
  config.link_capacity_kbps = 800;
  config.packet_overhead = 100;  // 900 + 100 bytes = 10 ms at 800 kbps.
  SimulatedNetwork network(config);
  network.EnqueuePacket(PacketInFlightInfo(900, 0, 0));
  // Without the overhead, 900 bytes would cross in 9 ms and this would be 9000.
  EXPECT_EQ(network.NextDeliveryTimeUs(), 10000);
}

// A `burst_length` of -1 selects independent losses; a value above 1 is the mean run of
// consecutive losses to expect.
struct LossCase {
  int loss_percent;
  int burst_length;
};

class SimulatedNetworkLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(SimulatedNetworkLossTest, LossRateAndBurstLengthMatchTheConfig) {
  const LossCase c = GetParam();
  SimulatedNetwork::Config config;
  config.loss_percent = c.loss_percent;
  config.avg_burst_loss_length = c.burst_length;
  SimulatedNetwork network(config, 42);
  const int kPackets = 50000;
  auto out = RunLink(&network, kPackets, 100, 1000);
  ASSERT_EQ(out.size(), static_cast<size_t>(kPackets));  // Lost ones are reported too.
  int lost = 0;
  int bursts = 0;
  bool in_burst = false;
  for (size_t i = 0; i < out.size(); ++i) {
    // Ids must equal positions, because the burst count below treats neighbouring entries as
    // packets sent one after the other.
    ASSERT_EQ(out[i].packet_id, i);
    bool is_lost = out[i].receive_time_us == PacketDeliveryInfo::kNotReceived;
    lost += is_lost;
    // A burst starts where a loss follows a delivered packet. Lost, lost, delivered, lost gives 3
    // losses in 2 bursts, a mean of 1.5.
    if (is_lost && !in_burst) ++bursts;
    in_burst = is_lost;
  }
  EXPECT_NEAR(100.0 * lost / kPackets, c.loss_percent, 1.0);
  // Without losses there are no bursts, and the mean would divide by zero.
  if (c.loss_percent > 0) {
    double mean_burst = static_cast<double>(lost) / bursts;
    // Independent losses also form runs by chance, with mean length 1 / (1 - p): at 20 percent
    // loss that is 1.25 packets.
    double expected = c.burst_length > 1 ? c.burst_length : 1.0 / (1.0 - c.loss_percent / 100.0);
    EXPECT_NEAR(mean_burst, expected, expected * 0.15);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedNetworkLossTest,
                         ::testing::Values(LossCase{0, -1}, LossCase{5, -1}, LossCase{20, -1}, LossCase{10, 4},
                                           LossCase{30, 8}));

TEST(SimulatedNetworkTest, JitterKeepsOrderUnlessReorderingIsAllowed) {
  for (bool reorder : {false, true}) {
    SCOPED_TRACE(reorder);
    SimulatedNetwork::Config config;
    config.queue_delay_ms = 100;
    config.delay_standard_deviation_ms = 20;
    config.allow_reordering = reorder;
    SimulatedNetwork network(config, 7);
    const int kPackets = 5000;
    // Sending every 5 ms with a 20 ms deviation makes neighbouring packets overtake each other
    // often once reordering is allowed.
    auto out = RunLink(&network, kPackets, 100, 5000);
    ASSERT_EQ(out.size(), static_cast<size_t>(kPackets));
    int reordered = 0;
    double sum = 0, sum_sq = 0;
    uint64_t last_id = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (i > 0 && out[i].packet_id < last_id) ++reordered;
      // Keeps the highest id seen so far, so a packet counts as reordered whenever one sent later
      // has already come out.
      last_id = std::max(last_id, out[i].packet_id);
      // Packet i was sent at i * 5 ms. Id 3 arriving at 118 ms was therefore delayed by 103 ms.
      double delay_ms = (out[i].receive_time_us - static_cast<int64_t>(out[i].packet_id) * 5000) / 1000.0;
      EXPECT_GE(delay_ms, 0);
      sum += delay_ms;
      sum_sq += delay_ms * delay_ms;
      if (!reorder && i > 0) {
        EXPECT_GE(out[i].receive_time_us, out[i - 1].receive_time_us);
      }
    }
    double mean = sum / kPackets;
    double stddev = std::sqrt(sum_sq / kPackets - mean * mean);
    if (reorder) {
      EXPECT_GT(reordered, 100);
      EXPECT_NEAR(mean, 100, 3);
      EXPECT_NEAR(stddev, 20, 3);
    } else {
      EXPECT_EQ(reordered, 0);
      // Keeping order holds early packets back behind late ones, which alters the distribution, so
      // the configured mean and deviation are not expected here, only some remaining spread.
      EXPECT_GT(stddev, 5);
    }
  }
}

TEST(SimulatedNetworkTest, PausedLinkHoldsPacketsAndNewConfigAppliesToWaitingOnes) {
  SimulatedNetwork::Config config;
  config.link_capacity_kbps = 1000;
  SimulatedNetwork network(config);
  network.PauseTransmissionUntil(500000);
  network.EnqueuePacket(PacketInFlightInfo(1250, 0, 0));
  // Crossing starts when the pause ends at 500 ms and takes 10 ms.
  EXPECT_EQ(network.NextDeliveryTimeUs(), 510000);
  config.link_capacity_kbps = 2000;
  network.SetConfig(config);
  // The packet was enqueued under the old rate, yet its crossing now takes 5 ms: the exit time of
  // a waiting packet has to follow the current configuration.
  EXPECT_EQ(network.NextDeliveryTimeUs(), 505000);
  EXPECT_TRUE(network.DequeueDeliverablePackets(504999).empty());
  EXPECT_EQ(network.DequeueDeliverablePackets(505000).size(), 1u);
}

TEST(SimulatedNetworkTest, OutOfRangeSettingsAreClamped) {
  SimulatedNetwork::Config config;
  config.loss_percent = 250;
  config.queue_delay_ms = -10;
  config.avg_burst_loss_length = 0;
  SimulatedNetwork network(config);
  network.EnqueuePacket(PacketInFlightInfo(100, 0, 0));
  auto out = network.DequeueDeliverablePackets(0);
  ASSERT_EQ(out.size(), 1u);
  // 250 percent loss acts as certain loss, and the negative delay acts as none, so the packet
  // comes out at time 0 already marked lost.
  EXPECT_EQ(out[0].receive_time_us, PacketDeliveryInfo::kNotReceived);
}

}  // namespace
}  // namespace webrtc
