/*
 * Runs the pipe over a SimulatedNetwork with a SimulatedClock that moves only when a test advances
 * it, so arrival times can be compared exactly. The tests send packets, call Process() and then
 * read both the pipe's counters and what RecordingReceiver noted. They cover timing, drops,
 * sending from inside a delivery, and a pipe without a receiver.
 */
#include "call/fake_network_pipe.h"

#include <memory>
#include <vector>

#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

class RecordingReceiver : public PacketReceiver {
 public:
  struct Received {
    MediaType media_type;
    size_t size;
    uint8_t first_byte;
    int64_t time_us;
  };
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override {
    // An empty packet has no byte to read, so 0 is noted for it.
    received.push_back({media_type, packet.size(), packet.size() ? packet.cdata()[0] : uint8_t{0}, packet_time_us});
    // Sends from inside the delivery callback, while Process() is still running on the same
    // thread.
    if (echo) echo->SendRtcp(packet.cdata(), packet.size());
    return DELIVERY_OK;
  }
  std::vector<Received> received;
  FakeNetworkPipe* echo = nullptr;
};

// The pipe owns the network but holds clock and receiver as raw pointers, so both have to stay
// alive for as long as Process() may use them.
std::unique_ptr<FakeNetworkPipe> MakePipe(Clock* clock, SimulatedNetwork::Config config, PacketReceiver* receiver) {
  return std::make_unique<FakeNetworkPipe>(clock, std::make_unique<SimulatedNetwork>(config), receiver);
}

TEST(FakeNetworkPipeTest, DeliversOnTheClockWithArrivalTimeAndKind) {
  SimulatedClock clock(1000000);
  RecordingReceiver receiver;
  SimulatedNetwork::Config config;
  config.queue_delay_ms = 30;
  auto pipe = MakePipe(&clock, config, &receiver);
  EXPECT_FALSE(pipe->TimeUntilNextProcess().has_value());
  const uint8_t rtp[] = {0x80, 1, 2, 3};
  pipe->SendRtp(rtp, sizeof(rtp), PacketOptions());
  // Only 2 bytes long, so its size tells it from the first packet; the time of -1 is ignored.
  pipe->DeliverPacket(MediaType::VIDEO, rtc::CopyOnWriteBuffer(rtp, 2), -1);
  EXPECT_EQ(pipe->TimeUntilNextProcess(), 30);
  clock.AdvanceTimeMilliseconds(29);
  pipe->Process();
  EXPECT_TRUE(receiver.received.empty());
  // 1000 us are left, and (1000 + 999) / 1000 gives 1.
  EXPECT_EQ(pipe->TimeUntilNextProcess(), 1);
  clock.AdvanceTimeMilliseconds(1);
  pipe->Process();
  ASSERT_EQ(receiver.received.size(), 2u);
  EXPECT_EQ(receiver.received[0].media_type, MediaType::ANY);
  EXPECT_EQ(receiver.received[0].size, 4u);
  EXPECT_EQ(receiver.received[0].first_byte, 0x80);
  // Sent at 1000000 us plus 30 ms of queue delay.
  EXPECT_EQ(receiver.received[0].time_us, 1030000);
  EXPECT_EQ(receiver.received[1].media_type, MediaType::VIDEO);
  EXPECT_EQ(receiver.received[1].size, 2u);
  EXPECT_EQ(pipe->SentPackets(), 2u);
  EXPECT_EQ(pipe->DeliveredPackets(), 2u);
  EXPECT_EQ(pipe->AverageDelay(), 30);
  EXPECT_EQ(pipe->PercentageLoss(), 0);
}

TEST(FakeNetworkPipeTest, CountsQueueOverflowAndLossAsDropped) {
  SimulatedClock clock(0);
  RecordingReceiver receiver;
  SimulatedNetwork::Config config;
  // At 80 kbps a 100-byte packet, 800 bits, takes 10 ms to send. The clock stands still during the
  // sends, so the first two fill the queue.
  config.link_capacity_kbps = 80;
  config.queue_length_packets = 2;
  auto pipe = MakePipe(&clock, config, &receiver);
  const uint8_t packet[100] = {};
  EXPECT_TRUE(pipe->SendRtp(packet, sizeof(packet), PacketOptions()));
  EXPECT_TRUE(pipe->SendRtp(packet, sizeof(packet), PacketOptions()));
  EXPECT_FALSE(pipe->SendRtp(packet, sizeof(packet), PacketOptions()));
  // Refused although it has just 10 bytes: the queue limit counts packets, not bytes.
  EXPECT_EQ(pipe->DeliverPacket(MediaType::AUDIO, rtc::CopyOnWriteBuffer(packet, 10), -1),
            PacketReceiver::DELIVERY_PACKET_ERROR);
  clock.AdvanceTimeMilliseconds(1000);
  pipe->Process();
  EXPECT_EQ(receiver.received.size(), 2u);
  EXPECT_EQ(pipe->DroppedPackets(), 2u);
  // Two of the four packets sent were refused.
  EXPECT_FLOAT_EQ(pipe->PercentageLoss(), 50);

  SimulatedNetwork::Config lossy;
  lossy.loss_percent = 100;
  auto lossy_pipe = MakePipe(&clock, lossy, &receiver);
  lossy_pipe->SendRtcp(packet, sizeof(packet));
  lossy_pipe->Process();
  // Still the two from the first pipe, which shares this receiver.
  EXPECT_EQ(receiver.received.size(), 2u);
  EXPECT_EQ(lossy_pipe->DroppedPackets(), 1u);
  EXPECT_FALSE(lossy_pipe->TimeUntilNextProcess().has_value());
}

// Would hang if Process() delivered while holding lock_, because the echo takes that non-recursive
// mutex again in EnqueuePacket().
TEST(FakeNetworkPipeTest, ReceiverMaySendIntoThePipeWhileBeingDelivered) {
  SimulatedClock clock(0);
  RecordingReceiver receiver;
  SimulatedNetwork::Config config;
  config.queue_delay_ms = 10;
  auto pipe = MakePipe(&clock, config, &receiver);
  receiver.echo = pipe.get();
  const uint8_t packet[] = {7};
  pipe->SendRtp(packet, 1, PacketOptions());
  clock.AdvanceTimeMilliseconds(10);
  pipe->Process();  // Delivers and the echo re-enters the link.
  ASSERT_EQ(receiver.received.size(), 1u);
  // Stops the second delivery from sending yet another packet. The echo entered at 10 ms and is
  // due at 20 ms.
  receiver.echo = nullptr;
  clock.AdvanceTimeMilliseconds(10);
  pipe->Process();
  EXPECT_EQ(receiver.received.size(), 2u);
}

TEST(FakeNetworkPipeTest, WithoutReceiverArrivalsAreDiscarded) {
  SimulatedClock clock(0);
  auto pipe = MakePipe(&clock, SimulatedNetwork::Config(), nullptr);
  const uint8_t packet[] = {1};
  pipe->SendRtp(packet, 1, PacketOptions());
  // The packet is due at once. It counts as delivered because the counters are updated before the
  // receiver is checked, and its payload is gone before SetReceiver() runs.
  pipe->Process();
  RecordingReceiver receiver;
  pipe->SetReceiver(&receiver);
  pipe->Process();
  EXPECT_TRUE(receiver.received.empty());
  EXPECT_EQ(pipe->DeliveredPackets(), 1u);
}

}  // namespace
}  // namespace webrtc
