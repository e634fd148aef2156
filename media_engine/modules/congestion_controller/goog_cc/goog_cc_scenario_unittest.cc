// GoogCC end to end in fake time: a sender (encoder at the target rate, the pacer, the feedback
// adapter) and a receiver (the feedback proxy) over a bottleneck link with a drop-tail queue, delay,
// loss and jitter. Feedback travels as serialized transport-feedback RTCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "modules/congestion_controller/goog_cc/goog_cc_network_control.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/pacing/pacing_controller.h"
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kMediaSsrc = 1111;
constexpr uint32_t kPaddingSsrc = 2222;
constexpr size_t kOverheadBytes = 28;  // IPv4 + UDP
constexpr size_t kMaxPayload = 1200;
constexpr TimeDelta kFrameInterval = TimeDelta::Millis(33);

struct LinkConfig {
  DataRate capacity = DataRate::KilobitsPerSec(2000);
  TimeDelta one_way_delay = TimeDelta::Millis(25);
  TimeDelta max_jitter = TimeDelta::Zero();
  double loss = 0;
  // The bottleneck queue holds this much time at its rate; more is dropped.
  TimeDelta queue_length = TimeDelta::Millis(300);
};

class LinkSimulation : public PacingController::PacketSender {
 public:
  explicit LinkSimulation(LinkConfig link)
      : link_(link),
        clock_(Timestamp::Seconds(10000)),
        controller_(InitialConfig()),
        proxy_(&clock_,
               [this](std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) {
                 for (auto& packet : packets) {
                   // Over the wire and back, as the RTCP path would carry it.
                   const rtc::Buffer bytes = packet->Build();
                   auto parsed = rtcp::TransportFeedback::ParseFrom(bytes.data(), bytes.size());
                   EXPECT_TRUE(parsed);
                   if (parsed)
                     feedback_in_transit_.push_back({clock_.CurrentTime() + link_.one_way_delay, std::move(parsed)});
                 }
                 return true;
               }),
        pacer_(&clock_, this),
        random_(1234) {}

  static NetworkControllerConfig InitialConfig() {
    NetworkControllerConfig config;
    config.constraints.starting_rate = DataRate::KilobitsPerSec(300);
    config.constraints.min_data_rate = DataRate::KilobitsPerSec(30);
    config.constraints.max_data_rate = DataRate::KilobitsPerSec(10000);
    return config;
  }

  void SetCapacity(DataRate capacity) { link_.capacity = capacity; }
  void SetLoss(double loss) { link_.loss = loss; }

  // Runs the whole system for `duration` in 1 ms steps.
  void RunFor(TimeDelta duration) {
    const Timestamp end = clock_.CurrentTime() + duration;
    while (clock_.CurrentTime() < end) {
      const Timestamp now = clock_.CurrentTime();
      DeliverArrivals(now);
      if (proxy_.TimeUntilNextProcess() == 0)
        proxy_.Process();
      DeliverFeedback(now);
      if (now >= next_process_) {
        ProcessInterval msg;
        msg.at_time = now;
        msg.pacer_queue = pacer_.QueueSizeData();
        Apply(controller_.OnProcessInterval(msg));
        next_process_ = now + TimeDelta::Millis(25);
      }
      if (now >= next_frame_) {
        EncodeFrame();
        next_frame_ = now + kFrameInterval;
      }
      while (pacer_.NextSendTime() <= clock_.CurrentTime()) {
        const size_t sent_before = packets_sent_;
        pacer_.ProcessPackets();
        if (packets_sent_ == sent_before)
          break;
      }
      clock_.AdvanceTimeMicroseconds(1000);
    }
  }

  DataRate target() const { return target_; }
  Timestamp now() { return clock_.CurrentTime(); }
  const std::vector<std::pair<Timestamp, DataRate>>& target_log() const { return target_log_; }
  size_t packets_lost() const { return packets_lost_; }

  // PacingController::PacketSender.
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo& info) override {
    const Timestamp now = clock_.CurrentTime();
    ++packets_sent_;
    const uint16_t tsn = next_transport_seq_++;
    RtpPacketSendInfo send_info;
    send_info.transport_sequence_number = tsn;
    send_info.ssrc = packet->Ssrc();
    send_info.rtp_sequence_number = packet->SequenceNumber();
    send_info.length = packet->size();
    send_info.packet_type = packet->packet_type();
    send_info.pacing_info = info;
    adapter_.AddPacket(send_info, kOverheadBytes, now);
    rtc::SentPacket sent(tsn, now.ms());
    sent.info.included_in_feedback = true;
    sent.info.packet_size_bytes = packet->size() + kOverheadBytes;
    if (std::optional<SentPacket> msg = adapter_.ProcessSentPacket(sent))
      Apply(controller_.OnSentPacket(*msg));

    // The bottleneck: serialised at the capacity after what is already queued.
    const DataSize size = DataSize::Bytes(packet->size() + kOverheadBytes);
    if (link_free_ < now)
      link_free_ = now;
    const TimeDelta queued = link_free_ - now;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    if (queued > link_.queue_length || uniform(random_) < link_.loss) {
      ++packets_lost_;
      return;
    }
    link_free_ += size / link_.capacity;
    TimeDelta jitter = TimeDelta::Zero();
    if (link_.max_jitter > TimeDelta::Zero())
      jitter = TimeDelta::Micros(static_cast<int64_t>(uniform(random_) * link_.max_jitter.us()));
    // Jitter never reorders: an arrival is never before the previous one.
    Timestamp arrival = std::max(link_free_ + link_.one_way_delay + jitter, last_arrival_);
    last_arrival_ = arrival;
    in_link_.push_back({arrival, tsn, packet->size()});
  }

  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) override {
    std::vector<std::unique_ptr<RtpPacketToSend>> packets;
    int64_t left = size.bytes();
    while (left > 0) {
      const size_t payload = static_cast<size_t>(std::min<int64_t>(left, kMaxPayload));
      auto packet = std::make_unique<RtpPacketToSend>(nullptr, payload + 100);
      packet->set_packet_type(RtpPacketMediaType::kPadding);
      packet->SetSsrc(kPaddingSsrc);
      packet->SetSequenceNumber(padding_seq_++);
      packet->SetPayloadSize(payload);
      packets.push_back(std::move(packet));
      left -= static_cast<int64_t>(payload);
    }
    return packets;
  }

 private:
  struct InLink {
    Timestamp arrival;
    uint16_t transport_seq;
    size_t size;
  };
  struct FeedbackInTransit {
    Timestamp arrival;
    std::unique_ptr<rtcp::TransportFeedback> feedback;
  };

  void Apply(const NetworkControlUpdate& update) {
    if (update.target_rate) {
      target_ = update.target_rate->target_rate;
      target_log_.push_back({clock_.CurrentTime(), target_});
    }
    if (update.pacer_config)
      pacer_.SetPacingRates(update.pacer_config->data_rate(), update.pacer_config->pad_rate());
    for (const ProbeClusterConfig& probe : update.probe_cluster_configs)
      pacer_.CreateProbeCluster(probe);
  }

  void EncodeFrame() {
    // An encoder that hits its target: one frame's worth of bytes, in packets of at most kMaxPayload.
    int64_t frame_bytes = (target_ * kFrameInterval).bytes();
    while (frame_bytes > 0) {
      const size_t payload = static_cast<size_t>(std::min<int64_t>(frame_bytes, kMaxPayload));
      auto packet = std::make_unique<RtpPacketToSend>(nullptr, payload + 100);
      packet->set_packet_type(RtpPacketMediaType::kVideo);
      packet->SetSsrc(kMediaSsrc);
      packet->SetSequenceNumber(media_seq_++);
      packet->SetPayloadSize(payload);
      pacer_.EnqueuePacket(std::move(packet));
      frame_bytes -= static_cast<int64_t>(payload);
    }
  }

  void DeliverArrivals(Timestamp now) {
    while (!in_link_.empty() && in_link_.front().arrival <= now) {
      RTPHeader header;
      header.ssrc = kMediaSsrc;
      header.extension.hasTransportSequenceNumber = true;
      header.extension.transportSequenceNumber = in_link_.front().transport_seq;
      proxy_.IncomingPacket(in_link_.front().arrival.ms(), in_link_.front().size, header);
      in_link_.pop_front();
    }
  }

  void DeliverFeedback(Timestamp now) {
    while (!feedback_in_transit_.empty() && feedback_in_transit_.front().arrival <= now) {
      std::optional<TransportPacketsFeedback> msg =
          adapter_.ProcessTransportFeedback(*feedback_in_transit_.front().feedback, now);
      feedback_in_transit_.pop_front();
      if (msg)
        Apply(controller_.OnTransportPacketsFeedback(*msg));
      pacer_.UpdateOutstandingData(adapter_.GetOutstandingData());
    }
  }

  LinkConfig link_;
  SimulatedClock clock_;
  GoogCcNetworkController controller_;
  TransportFeedbackAdapter adapter_;
  RemoteEstimatorProxy proxy_;
  PacingController pacer_;
  std::mt19937 random_;

  DataRate target_ = DataRate::Zero();
  std::vector<std::pair<Timestamp, DataRate>> target_log_;
  Timestamp next_process_ = Timestamp::MinusInfinity();
  Timestamp next_frame_ = Timestamp::MinusInfinity();
  Timestamp link_free_ = Timestamp::MinusInfinity();
  Timestamp last_arrival_ = Timestamp::MinusInfinity();
  std::deque<InLink> in_link_;
  std::deque<FeedbackInTransit> feedback_in_transit_;
  uint16_t next_transport_seq_ = 1;
  uint16_t media_seq_ = 1;
  uint16_t padding_seq_ = 1;
  size_t packets_sent_ = 0;
  size_t packets_lost_ = 0;
};

// The lowest and highest target over the last `window` of the log.
std::pair<DataRate, DataRate> TargetRange(LinkSimulation& sim, TimeDelta window) {
  DataRate low = DataRate::PlusInfinity();
  DataRate high = DataRate::Zero();
  DataRate current = DataRate::Zero();
  const Timestamp from = sim.now() - window;
  for (const auto& [time, rate] : sim.target_log()) {
    if (time <= from) {
      current = rate;
      continue;
    }
    low = std::min(low, rate);
    high = std::max(high, rate);
  }
  low = std::min(low, current);
  high = std::max(high, current);
  return {low, high};
}

struct ConvergenceCase {
  const char* name;
  int64_t capacity_kbps;
  double loss;
  int64_t jitter_ms;
};

class GoogCcConvergenceTest : public ::testing::TestWithParam<ConvergenceCase> {};

TEST_P(GoogCcConvergenceTest, ConvergesToBottleneckWithinTenSeconds) {
  LinkConfig link;
  link.capacity = DataRate::KilobitsPerSec(GetParam().capacity_kbps);
  link.loss = GetParam().loss;
  link.max_jitter = TimeDelta::Millis(GetParam().jitter_ms);
  LinkSimulation sim(link);
  sim.RunFor(TimeDelta::Seconds(10));
  const double capacity = link.capacity.bps<double>();
  const auto [low, high] = TargetRange(sim, TimeDelta::Seconds(1));
  // Over the whole last second of the 10, the target stays within 15% of the bottleneck.
  EXPECT_GE(low.bps<double>(), 0.85 * capacity) << "final " << sim.target().kbps() << " kbps";
  EXPECT_LE(high.bps<double>(), 1.15 * capacity) << "final " << sim.target().kbps() << " kbps";
}

INSTANTIATE_TEST_SUITE_P(Links, GoogCcConvergenceTest,
                         ::testing::Values(ConvergenceCase{"1mbps", 1000, 0, 0}, ConvergenceCase{"2mbps", 2000, 0, 0},
                                           ConvergenceCase{"5mbps", 5000, 0, 0},
                                           ConvergenceCase{"2mbps_loss_2pct", 2000, 0.02, 0},
                                           ConvergenceCase{"2mbps_jitter", 2000, 0, 5}),
                         [](const ::testing::TestParamInfo<ConvergenceCase>& info) { return info.param.name; });

TEST(GoogCcScenarioTest, BacksOffWhenTheBottleneckDrops) {
  LinkConfig link;
  link.capacity = DataRate::KilobitsPerSec(2000);
  LinkSimulation sim(link);
  sim.RunFor(TimeDelta::Seconds(10));
  ASSERT_GT(sim.target(), DataRate::KilobitsPerSec(1700));

  sim.SetCapacity(DataRate::KilobitsPerSec(1000));
  sim.RunFor(TimeDelta::Seconds(2));
  // Within two seconds the target is back at (or under) the new capacity...
  EXPECT_LE(sim.target(), DataRate::KilobitsPerSec(1150));
  sim.RunFor(TimeDelta::Seconds(8));
  // ...and it settles near it rather than collapsing.
  const auto [low, high] = TargetRange(sim, TimeDelta::Seconds(2));
  EXPECT_GE(low, DataRate::KilobitsPerSec(700));
  EXPECT_LE(high, DataRate::KilobitsPerSec(1150));
}

TEST(GoogCcScenarioTest, HeavyLossDrivesTheTargetDown) {
  LinkConfig link;
  link.capacity = DataRate::KilobitsPerSec(2000);
  LinkSimulation sim(link);
  sim.RunFor(TimeDelta::Seconds(8));
  const DataRate before = sim.target();
  ASSERT_GT(before, DataRate::KilobitsPerSec(1500));
  // 25% random loss with the capacity unchanged: the queue stays short, only loss can drive it.
  sim.SetLoss(0.25);
  // Each loss report above 10% takes off half the loss (12.5% here), at most once per report.
  sim.RunFor(TimeDelta::Seconds(5));
  EXPECT_LT(sim.target(), before * 0.7);
  EXPECT_GT(sim.target(), DataRate::KilobitsPerSec(300));
}

}  // namespace
}  // namespace webrtc
