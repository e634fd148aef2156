// The reliable channel alone (timing, sequence rules), then two RTP/RTCP modules speaking it over lossy
// simulated links in fake time.
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "api/call/transport.h"
#include "call/simulated_network.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace rtcp_reliable_sender_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Type = rtcp::RTCPReliableType;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kStreamSsrc = 0x51515151;

class RecordingMonitor : public ReliableRTCPMonitor {
 public:
  explicit RecordingMonitor(std::vector<Type> types) : types_(std::move(types)) {}
  void OnReliableRTCP(Type type, const rtc::CopyOnWriteBuffer& payload) override {
    received.push_back({type, Bytes(payload.cdata(), payload.cdata() + payload.size())});
  }
  std::vector<Type> ReliableRTCPTypes() const override { return types_; }
  std::vector<std::pair<Type, Bytes>> received;

 private:
  std::vector<Type> types_;
};

// What a batch of collected packets says: the (type, sequence) of payloads and of acknowledgements.
struct Collected {
  std::vector<std::pair<Type, uint32_t>> packets;
  std::vector<std::pair<Type, uint32_t>> acks;
  std::vector<rtcp::RTCPReliablePacket> packet_objects;
  std::vector<rtcp::RTCPReliableAck> ack_objects;
};

Collected Collect(RtcpReliableSender& sender, int64_t now_ms) {
  Collected out;
  for (auto& packet : sender.CollectDue(now_ms)) {
    auto* app = static_cast<rtcp::App*>(packet.get());
    if (app->sub_type() == rtcp::kZrtcReliablePacket) {
      rtcp::RTCPReliablePacket parsed;
      EXPECT_TRUE(parsed.Parse(*app));
      out.packets.push_back({parsed.type(), parsed.sequence()});
      out.packet_objects.push_back(parsed);
    } else {
      rtcp::RTCPReliableAck parsed;
      EXPECT_TRUE(parsed.Parse(*app));
      out.acks.push_back({parsed.type(), parsed.sequence()});
      out.ack_objects.push_back(parsed);
    }
  }
  return out;
}

TEST(RtcpReliableSenderTest, RepeatsEveryOnePointTwoRoundTripsUntilAcknowledged) {
  RtcpReliableSender sender(kStreamSsrc);
  sender.SetRtt(100);
  sender.AddPayload(Type::kSimulcastStreams, Bytes{1, 2});
  // The first payload is sequence 0 and leaves at the first pass.
  EXPECT_THAT(Collect(sender, 1000).packets, ElementsAre(std::make_pair(Type::kSimulcastStreams, 0u)));
  EXPECT_THAT(Collect(sender, 1120).packets, IsEmpty()) << "120 ms: not yet";
  EXPECT_THAT(Collect(sender, 1121).packets, ElementsAre(std::make_pair(Type::kSimulcastStreams, 0u)));

  // A newer payload replaces it; the old one's acknowledgement leaves the newer pending.
  sender.AddPayload(Type::kSimulcastStreams, Bytes{3});
  rtcp::RTCPReliableAck old_ack(0, Type::kSimulcastStreams);
  old_ack.SetSenderSsrc(kStreamSsrc);
  sender.OnReceived(kStreamSsrc, {}, {old_ack});
  EXPECT_THAT(Collect(sender, 1242).packets, ElementsAre(std::make_pair(Type::kSimulcastStreams, 1u)));

  // Acknowledged: silence. An acknowledgement from another SSRC would not have counted.
  rtcp::RTCPReliableAck ack(1, Type::kSimulcastStreams);
  ack.SetSenderSsrc(kStreamSsrc + 1);
  sender.OnReceived(kStreamSsrc, {}, {ack});
  EXPECT_THAT(Collect(sender, 2000).packets, ElementsAre(std::make_pair(Type::kSimulcastStreams, 1u)));
  ack.SetSenderSsrc(kStreamSsrc);
  sender.OnReceived(kStreamSsrc, {}, {ack});
  EXPECT_THAT(Collect(sender, 5000).packets, IsEmpty());
}

TEST(RtcpReliableSenderTest, ReceiverDeliversNewAcknowledgesRepeatsIgnoresOld) {
  RtcpReliableSender receiver(kStreamSsrc);
  RecordingMonitor network_info({Type::kRemoteConsumerNetWorkInfo});
  RecordingMonitor other({Type::kProducerRegistration});
  receiver.RegisterMonitor(&network_info);
  receiver.RegisterMonitor(&network_info);  // once only
  receiver.RegisterMonitor(&other);

  const struct {
    uint32_t sequence;
    bool delivered;
    bool acknowledged;
  } kSteps[] = {
      {5, true, true},        // first of its type: any sequence
      {5, false, true},       // repeat: acknowledged again, not delivered
      {3, false, false},      // older
      {65541, true, true},    // same low 16 bits as 5 but another number: newer
      {65540, false, false},  // low bits 4 after 5
      {65541 + 0x8000, false, false},  // exactly half the range: old
      {65543, true, true},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.sequence);
    rtcp::RTCPReliablePacket packet(step.sequence, Type::kRemoteConsumerNetWorkInfo,
                                    Bytes{static_cast<uint8_t>(step.sequence)});
    packet.SetSenderSsrc(kStreamSsrc);
    network_info.received.clear();
    receiver.OnReceived(kStreamSsrc, {packet}, {});
    EXPECT_EQ(network_info.received.size(), step.delivered ? 1u : 0u);
    const Collected due = Collect(receiver, 0);
    if (step.acknowledged) {
      EXPECT_THAT(due.acks, ElementsAre(std::make_pair(Type::kRemoteConsumerNetWorkInfo, step.sequence)));
    } else {
      EXPECT_THAT(due.acks, IsEmpty());
    }
  }
  EXPECT_THAT(other.received, IsEmpty());

  // A payload from a foreign SSRC is not ours.
  rtcp::RTCPReliablePacket foreign(100000, Type::kRemoteConsumerNetWorkInfo, Bytes{1});
  foreign.SetSenderSsrc(kStreamSsrc + 1);
  receiver.OnReceived(kStreamSsrc, {foreign}, {});
  EXPECT_THAT(Collect(receiver, 0).acks, IsEmpty());
}

// One direction of a link: a simulated network in front of the peer's module.
class LossyLink : public Transport {
 public:
  LossyLink(Clock* clock, int loss_percent, uint64_t seed) : clock_(clock), network_(Config(loss_percent), seed) {}

  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    CountReliable(packet, length);
    const uint64_t id = next_id_++;
    in_flight_[id] = Bytes(packet, packet + length);
    network_.EnqueuePacket(PacketInFlightInfo(length, clock_->TimeInMicroseconds(), id));
    return true;
  }
  void DeliverTo(RtpRtcp* receiver) {
    for (const PacketDeliveryInfo& info : network_.DequeueDeliverablePackets(clock_->TimeInMicroseconds())) {
      Bytes bytes = std::move(in_flight_[info.packet_id]);
      in_flight_.erase(info.packet_id);
      if (info.receive_time_us != PacketDeliveryInfo::kNotReceived) receiver->IncomingRtcpPacket(bytes.data(), bytes.size());
    }
  }
  int reliable_sent = 0;

 private:
  static SimulatedNetwork::Config Config(int loss_percent) {
    SimulatedNetwork::Config config;
    config.queue_delay_ms = 50;
    config.loss_percent = loss_percent;
    return config;
  }
  void CountReliable(const uint8_t* packet, size_t length) {
    rtcp::CommonHeader header;
    for (const uint8_t* p = packet; p < packet + length; p = header.NextPacket()) {
      if (!header.Parse(p, packet + length - p)) return;
      if (header.type() == rtcp::App::kPacketType && header.fmt() == rtcp::kZrtcReliablePacket) ++reliable_sent;
    }
  }

  Clock* const clock_;
  SimulatedNetwork network_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, Bytes> in_flight_;
};

// The media stream's sender (its SSRC names the channel) and a receive-only module of that stream.
class ReliableOverLossyLinkTest : public ::testing::Test {
 protected:
  ReliableOverLossyLinkTest()
      : clock_(1000000), forward_(&clock_, 30, 7), backward_(&clock_, 30, 11),
        sender_monitor_({Type::kSimulcastStreams}),
        receiver_monitor_({Type::kSimulcastStreams}) {
    RtpRtcp::Configuration sender_config;
    sender_config.clock = &clock_;
    sender_config.outgoing_transport = &forward_;
    sender_config.local_media_ssrc = kStreamSsrc;
    sender_ = std::make_unique<ModuleRtpRtcpImpl>(sender_config);
    sender_->SetRTCPStatus(RtcpMode::kCompound);
    sender_->SetSendingStatus(true);
    sender_->RegisterReliableRTCPMonitor(&sender_monitor_);

    RtpRtcp::Configuration receiver_config;
    receiver_config.clock = &clock_;
    receiver_config.receiver_only = true;
    receiver_config.outgoing_transport = &backward_;
    receiver_config.local_media_ssrc = 0x62626262;
    receiver_ = std::make_unique<ModuleRtpRtcpImpl>(receiver_config);
    receiver_->SetRTCPStatus(RtcpMode::kCompound);
    receiver_->SetRemoteSSRC(kStreamSsrc);
    receiver_->RegisterReliableRTCPMonitor(&receiver_monitor_);
  }

  void RunFor(int64_t ms, const std::function<void(int64_t)>& each_ms = nullptr) {
    for (int64_t t = 0; t < ms; ++t) {
      if (each_ms) each_ms(t);
      for (ModuleRtpRtcpImpl* module : {sender_.get(), receiver_.get()}) {
        if (module->TimeUntilNextProcess() == 0) module->Process();
      }
      forward_.DeliverTo(receiver_.get());
      backward_.DeliverTo(sender_.get());
      clock_.AdvanceTimeMilliseconds(1);
    }
  }

  SimulatedClock clock_;
  LossyLink forward_;
  LossyLink backward_;
  RecordingMonitor sender_monitor_;
  RecordingMonitor receiver_monitor_;
  std::unique_ptr<ModuleRtpRtcpImpl> sender_;
  std::unique_ptr<ModuleRtpRtcpImpl> receiver_;
};

TEST_F(ReliableOverLossyLinkTest, NewestLayoutArrivesOnceAtThirtyPercentLoss) {
  // No report blocks flow here: the round trip is set as a stream's sibling would (100 ms, repeats at 120).
  sender_->set_rtt_ms(100);
  // A new layout every 300 ms (width = its number): some are replaced before their acknowledgement.
  int next = 1;
  RunFor(6000, [&](int64_t t) {
    if (t % 300 != 0 || next > 20) return;
    RtpRtcp::SimulcastStreamLayout layout;
    layout.width = next++;
    layout.height = 720;
    layout.target_bitrate_bps = 1500999;
    sender_->SendSimulcastStreams({layout});
  });
  RunFor(20000);

  // Delivered in order, each at most once, the newest last: 2 + 14 bytes and three zeros of padding.
  ASSERT_FALSE(receiver_monitor_.received.empty());
  int last = 0;
  for (const auto& [type, payload] : receiver_monitor_.received) {
    EXPECT_EQ(type, Type::kSimulcastStreams);
    ASSERT_EQ(payload.size(), 19u);
    const int width = payload[4] << 8 | payload[5];
    EXPECT_GT(width, last);
    last = width;
  }
  EXPECT_EQ(last, 20);
  EXPECT_EQ(receiver_monitor_.received.back().second,
            (Bytes{0, 1, 0x00, 0x0E, 0, 20, 0x02, 0xD0, 0, 0, 0, 0, 0, 0, 0x05, 0xDC, 0, 0, 0}));
  EXPECT_THAT(sender_monitor_.received, IsEmpty());
  // Acknowledged at last: nothing is repeated any more.
  const int sent = forward_.reliable_sent;
  EXPECT_GT(sent, 20) << "losses were repaired by repeats";
  RunFor(10000);
  EXPECT_EQ(forward_.reliable_sent, sent);
}

}  // namespace
}  // namespace rtcp_reliable_sender_unittest
}  // namespace webrtc
