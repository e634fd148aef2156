// GoogCC end to end in fake time: a sender (encoder at the target rate, the pacer, the feedback
// adapter) and a receiver (the feedback proxy) over a bottleneck link with a drop-tail queue, delay,
// loss and jitter. Feedback travels as serialized transport-feedback RTCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "modules/congestion_controller/goog_cc/goog_cc_network_control.h"
#include "modules/congestion_controller/goog_cc/loss_based_bwe.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/pacing/pacing_controller.h"
#include "rtc_base/scoped_tuning_for_testing.h"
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
constexpr DataSize kCrossPacketSize = DataSize::Bytes(1000);

struct LinkConfig {
  DataRate capacity = DataRate::KilobitsPerSec(2000);
  TimeDelta one_way_delay = TimeDelta::Millis(25);
  TimeDelta max_jitter = TimeDelta::Zero();
  double loss = 0;
  // The bottleneck queue holds this much time at its rate; more is dropped.
  TimeDelta queue_length = TimeDelta::Millis(300);
  // Another sender's traffic through the same queue, at a constant rate that never backs off.
  DataRate cross_traffic = DataRate::Zero();
};

// The loss-based estimator's keys, for the controllers constructed while the result lives.
rtc::ScopedTuningForTesting LossBasedKeys(bool enabled, int mode = 0) {
  return rtc::ScopedTuningForTesting(
      {{"loss_based_bwe_enable", enabled ? "true" : "false"}, {"optimize_loss_base_bwe", std::to_string(mode)}});
}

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
  void SetCrossTraffic(DataRate rate) { link_.cross_traffic = rate; }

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
      if (link_.cross_traffic > DataRate::Zero() && now >= next_cross_packet_) {
        Enqueue(now, kCrossPacketSize);
        next_cross_packet_ = now + kCrossPacketSize / link_.cross_traffic;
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
  const GoogCcNetworkController& controller() const { return controller_; }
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

    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    if (uniform(random_) < link_.loss || !Enqueue(now, DataSize::Bytes(packet->size() + kOverheadBytes))) {
      ++packets_lost_;
      return;
    }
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

  // The bottleneck: serialised at the capacity after what is already queued; false when the queue is full.
  bool Enqueue(Timestamp now, DataSize size) {
    if (link_free_ < now)
      link_free_ = now;
    if (link_free_ - now > link_.queue_length)
      return false;
    link_free_ += size / link_.capacity;
    return true;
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
  Timestamp next_cross_packet_ = Timestamp::MinusInfinity();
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

// When the target last entered the band `low`..`high` and stayed in it to the end of the log (ms from
// `start`); -1 when it ends outside.
int64_t TimeToConverge(LinkSimulation& sim, Timestamp start, DataRate low, DataRate high) {
  Timestamp entered = start;
  bool inside = false;
  for (const auto& [time, rate] : sim.target_log()) {
    const bool in_band = rate >= low && rate <= high;
    if (in_band && !inside)
      entered = std::max(time, start);
    inside = in_band;
  }
  return inside ? (entered - start).ms() : -1;
}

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
  // With the loss-based estimator the target may overshoot once its limit grows past the link (it holds the
  // probe's rate until its trend window fills, 6 s); the delay-based back-off then lands at 0.85 x the
  // acknowledged rate and climbs back additively.
  double loss_based_low = 0.85;
};

class GoogCcConvergenceTest : public ::testing::TestWithParam<std::tuple<ConvergenceCase, bool>> {};

TEST_P(GoogCcConvergenceTest, ConvergesToBottleneckWithinTenSeconds) {
  const auto& [param, loss_based] = GetParam();
  auto keys = LossBasedKeys(loss_based);
  LinkConfig link;
  link.capacity = DataRate::KilobitsPerSec(param.capacity_kbps);
  link.loss = param.loss;
  link.max_jitter = TimeDelta::Millis(param.jitter_ms);
  LinkSimulation sim(link);
  ASSERT_EQ(sim.controller().loss_based_bwe() != nullptr, loss_based);
  const Timestamp start = sim.now();
  sim.RunFor(TimeDelta::Seconds(10));
  // The estimator's trend travels with the estimate.
  EXPECT_EQ(sim.controller().GetNetworkState(sim.now()).target_rate->network_estimate.loss_trend_state.has_value(),
            loss_based);
  const double capacity = link.capacity.bps<double>();
  const auto [low, high] = TargetRange(sim, TimeDelta::Seconds(1));
  const int64_t converged_ms = TimeToConverge(sim, start, link.capacity * 0.85, link.capacity * 1.15);
  std::printf("%s loss-based %s: within 15 %% after %lld ms, last second %lld..%lld kbps\n", param.name,
              loss_based ? "on" : "off", static_cast<long long>(converged_ms), static_cast<long long>(low.kbps()),
              static_cast<long long>(high.kbps()));
  // Over the whole last second of the 10, the target stays within 15% of the bottleneck.
  const double low_ratio = loss_based ? param.loss_based_low : 0.85;
  EXPECT_GE(low.bps<double>(), low_ratio * capacity) << "final " << sim.target().kbps() << " kbps";
  EXPECT_LE(high.bps<double>(), 1.15 * capacity) << "final " << sim.target().kbps() << " kbps";
  if (low_ratio < 0.85) {
    // ...and climbs into the band within three more seconds.
    sim.RunFor(TimeDelta::Seconds(3));
    const auto [later_low, later_high] = TargetRange(sim, TimeDelta::Millis(200));
    EXPECT_GE(later_low.bps<double>(), 0.85 * capacity);
    EXPECT_LE(later_high.bps<double>(), 1.15 * capacity);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, GoogCcConvergenceTest,
    ::testing::Combine(::testing::Values(ConvergenceCase{"1mbps", 1000, 0, 0}, ConvergenceCase{"2mbps", 2000, 0, 0},
                                         ConvergenceCase{"5mbps", 5000, 0, 0, 0.83},
                                         ConvergenceCase{"2mbps_loss_2pct", 2000, 0.02, 0, 0.83},
                                         ConvergenceCase{"2mbps_jitter", 2000, 0, 5}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ConvergenceCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_loss_based" : "_classic");
    });

TEST(GoogCcScenarioTest, BacksOffWhenTheBottleneckDrops) {
  auto keys = LossBasedKeys(true);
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

// The send-side estimate's own loss rule, which runs when no loss-based estimator does.
TEST(GoogCcScenarioTest, HeavyLossDrivesTheTargetDownWithoutTheLossBasedEstimator) {
  auto keys = LossBasedKeys(false);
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

// A link that narrows from 2 Mbit/s to 600 kbit/s and from then on loses a steady share of the packets.
// Loss below 70 % that stays steady is a stable trend to the loss-based estimator, and the delay-based
// estimate only holds while too little gets through for a queue to build: the target must still fall
// under the link within 5 s and stay there.
class GoogCcNarrowLossyLinkTest : public ::testing::TestWithParam<std::tuple<double, bool>> {};

TEST_P(GoogCcNarrowLossyLinkTest, SteadyHeavyLossBringsTheTargetUnderTheLink) {
  const auto [loss, loss_based] = GetParam();
  auto keys = LossBasedKeys(loss_based);
  LinkSimulation sim(LinkConfig{});
  sim.RunFor(TimeDelta::Seconds(10));
  ASSERT_GT(sim.target(), DataRate::KilobitsPerSec(1500));
  const DataRate narrow = DataRate::KilobitsPerSec(600);
  sim.SetCapacity(narrow);
  sim.SetLoss(loss);
  sim.RunFor(TimeDelta::Seconds(5));
  sim.RunFor(TimeDelta::Seconds(10));
  const auto [low, high] = TargetRange(sim, TimeDelta::Seconds(10));
  std::printf("loss %.0f %%, loss-based %s: from 5 s to 15 s %lld..%lld kbps\n", loss * 100, loss_based ? "on" : "off",
              static_cast<long long>(low.kbps()), static_cast<long long>(high.kbps()));
  EXPECT_LT(high, narrow);
}

INSTANTIATE_TEST_SUITE_P(Losses, GoogCcNarrowLossyLinkTest,
                         ::testing::Combine(::testing::Values(0.3, 0.5, 0.75), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<double, bool>>& info) {
                           return std::to_string(static_cast<int>(std::get<0>(info.param) * 100)) + "pct" +
                                  (std::get<1>(info.param) ? "_loss_based" : "_classic");
                         });

// The loss-based estimator's limit through a series of random-loss steps on a 2 Mbit/s link.
struct LossStepTrace {
  int64_t before_bps;    // the limit when the step is taken
  int64_t lowest_bps;    // its lowest value during the step
  int64_t after_5s_bps;  // 5 s into the step
  int64_t end_bps;       // at the end of the step
  bool limited;          // the trend was Limited at some point
  int64_t settle_ms;     // from the step until the trend is Stable for good (-1: not within the step)
  int64_t target_before_bps = 0;  // the send target when the step is taken
  int64_t target_end_bps = 0;     // and at its end
  int64_t target_5s_bps = 0;      // and 5 s into the step
};

// `mode` -1: without the loss-based estimator (the limit fields stay 0).
std::vector<LossStepTrace> RunLossSteps(int mode, const std::vector<double>& losses, TimeDelta step) {
  auto keys = LossBasedKeys(mode >= 0, std::max(mode, 0));
  LinkConfig link;
  link.capacity = DataRate::KilobitsPerSec(2000);
  LinkSimulation sim(link);
  sim.RunFor(TimeDelta::Seconds(10));
  const LossBasedBwe* bwe = sim.controller().loss_based_bwe();
  EXPECT_EQ(bwe != nullptr, mode >= 0);
  auto limit = [bwe] { return bwe ? bwe->target_bps() : 0; };
  auto limited = [bwe] { return bwe && bwe->trend_state() == kLossTrendLimited; };
  auto stable = [bwe] { return !bwe || bwe->trend_state() == kLossTrendStable; };
  std::vector<LossStepTrace> traces;
  for (double loss : losses) {
    sim.SetLoss(loss);
    LossStepTrace trace{limit(), limit(), 0, 0, false, -1, sim.target().bps()};
    const Timestamp start = sim.now();
    while (sim.now() - start < step) {
      sim.RunFor(TimeDelta::Millis(100));
      trace.lowest_bps = std::min(trace.lowest_bps, limit());
      trace.limited |= limited();
      if (!stable())
        trace.settle_ms = -1;
      else if (trace.settle_ms < 0)
        trace.settle_ms = (sim.now() - start).ms();
      if (trace.target_5s_bps == 0 && sim.now() - start >= TimeDelta::Seconds(5)) {
        trace.after_5s_bps = limit();
        trace.target_5s_bps = sim.target().bps();
      }
    }
    trace.end_bps = limit();
    trace.target_end_bps = sim.target().bps();
    if (bwe) {
      std::printf("mode %d, loss %.0f %%: limit %lld -> lowest %lld, at 5 s %lld, end %lld kbps, %s, stable after %lld"
                  " ms; target %lld -> at 5 s %lld -> %lld kbps\n",
                  mode, loss * 100, static_cast<long long>(trace.before_bps / 1000),
                  static_cast<long long>(trace.lowest_bps / 1000), static_cast<long long>(trace.after_5s_bps / 1000),
                  static_cast<long long>(trace.end_bps / 1000), trace.limited ? "limited" : "never limited",
                  static_cast<long long>(trace.settle_ms), static_cast<long long>(trace.target_before_bps / 1000),
                  static_cast<long long>(trace.target_5s_bps / 1000), static_cast<long long>(trace.target_end_bps / 1000));
    } else {
      std::printf("no loss-based estimator, loss %.0f %%: target %lld -> at 5 s %lld -> %lld kbps\n", loss * 100,
                  static_cast<long long>(trace.target_before_bps / 1000),
                  static_cast<long long>(trace.target_5s_bps / 1000), static_cast<long long>(trace.target_end_bps / 1000));
    }
    traces.push_back(trace);
  }
  return traces;
}

TEST(GoogCcLossBasedScenarioTest, OptimizedModeFallsAfterEachStepUpAndRecoversAfterTheStepDown) {
  const auto traces = RunLossSteps(1, {0.10, 0.25, 0.02}, TimeDelta::Seconds(10));
  EXPECT_LT(traces[0].lowest_bps, traces[0].before_bps);
  EXPECT_LT(traces[1].lowest_bps, traces[1].before_bps);
  EXPECT_GT(traces[2].end_bps, traces[2].before_bps);
}

TEST(GoogCcLossBasedScenarioTest, ClassicModeHoldsThroughModerateStepsAndFallsOnALargeOne) {
  const auto moderate = RunLossSteps(0, {0.10, 0.25}, TimeDelta::Seconds(10));
  for (const LossStepTrace& trace : moderate) {
    EXPECT_FALSE(trace.limited);
    EXPECT_GE(trace.lowest_bps, trace.before_bps);
  }
  const auto large = RunLossSteps(0, {0.25, 0.02}, TimeDelta::Seconds(10));
  EXPECT_TRUE(large[0].limited);
  EXPECT_LT(large[0].lowest_bps, large[0].before_bps);
  // The send-side loss rule has lowered the send rate at 25 % too, and the estimator raises its limit only
  // while 1.5 x the acknowledged rate is above it: after the step down the limit stays above the link, so
  // it does not hold the target back, and the target climbs.
  EXPECT_GE(large[1].lowest_bps, 2000000);
  EXPECT_GT(large[1].target_end_bps, large[1].target_before_bps);
}

// The same steps with the estimator (the classic mode, as the SDK runs it) and without it, side by side: in both
// the send-side loss rule takes the target down at 25 % and lets it climb again at 2 %.
TEST(GoogCcLossBasedScenarioTest, LossStepsWithAndWithoutTheEstimator) {
  for (int mode : {0, -1}) {
    const auto traces = RunLossSteps(mode, {0.10, 0.25, 0.02}, TimeDelta::Seconds(10));
    EXPECT_LT(traces[1].target_5s_bps, traces[1].target_before_bps) << mode;
    EXPECT_GT(traces[2].target_end_bps, traces[2].target_before_bps) << mode;
  }
}

}  // namespace
}  // namespace webrtc
