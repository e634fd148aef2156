/*
 * Drives a PacingController on a simulated clock and checks what it hands to a recording sender:
 * rate, priority, fairness between streams, pausing, congestion window, probing and padding. A
 * test sets the rates, enqueues packets, lets RunFor step the clock from one send time to the
 * next, then reads the log in sender_.sent. Time moves only inside RunFor, so results do not
 * depend on the speed of the machine. The last tests exercise IntervalBudget without a pacer.
 */
#include "modules/pacing/pacing_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "modules/pacing/interval_budget.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kAudioSsrc = 1;
constexpr uint32_t kVideoSsrc = 2;
constexpr uint32_t kVideoSsrc2 = 3;
constexpr uint32_t kRtxSsrc = 4;
constexpr uint32_t kPaddingSsrc = 5;

std::unique_ptr<RtpPacketToSend> MakePacket(RtpPacketMediaType type, uint32_t ssrc, uint16_t seq, size_t payload) {
  // The 100 bytes above the payload leave room for the RTP header.
  auto packet = std::make_unique<RtpPacketToSend>(nullptr, payload + 100);
  packet->set_packet_type(type);
  packet->SetSsrc(ssrc);
  packet->SetSequenceNumber(seq);
  packet->SetPayloadSize(payload);
  return packet;
}

struct Sent {
  Timestamp time;
  uint32_t ssrc;
  uint16_t seq;
  RtpPacketMediaType type;
  size_t size;
  int cluster_id;
};

class RecordingSender : public PacingController::PacketSender {
 public:
  explicit RecordingSender(Clock* clock) : clock_(clock) {}
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo& info) override {
    // packet_type() is an optional, so a packet must have its type set before it gets here;
    // MakePacket does that.
    sent.push_back({clock_->CurrentTime(), packet->Ssrc(), packet->SequenceNumber(), *packet->packet_type(),
                    packet->payload_size() + packet->padding_size(), info.probe_cluster_id});
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) override {
    padding_requests.push_back(size);
    std::vector<std::unique_ptr<RtpPacketToSend>> packets;
    if (!padding_enabled)
      return packets;
    // Padding as payload-sized packets (RTX-style), at most 1000 bytes each.
    int64_t left = size.bytes();
    // The body runs at least once and the clamp has a floor of 1, so a request for zero bytes
    // still yields one 1-byte packet. A request for 2500 bytes gives chunks of 1000, 1000 and 500.
    do {
      const size_t chunk = static_cast<size_t>(std::clamp<int64_t>(left, 1, 1000));
      packets.push_back(MakePacket(RtpPacketMediaType::kPadding, kPaddingSsrc, padding_seq_++, chunk));
      left -= static_cast<int64_t>(chunk);
    } while (left > 0);
    return packets;
  }

  std::vector<Sent> sent;
  std::vector<DataSize> padding_requests;
  bool padding_enabled = true;

 private:
  Clock* clock_;
  uint16_t padding_seq_ = 0;
};

class PacingControllerTest : public ::testing::Test {
 protected:
  PacingControllerTest() : clock_(Timestamp::Seconds(1000)), sender_(&clock_), pacer_(&clock_, &sender_) {}

  // Runs the pacer as its process thread would, for `duration`.
  void RunFor(TimeDelta duration) {
    const Timestamp end = clock_.CurrentTime() + duration;
    while (clock_.CurrentTime() < end) {
      // The next send time is held between now and the end, so an overdue time does not turn the
      // clock back and an infinite one stops at the end. An overdue time leaves the clock where it
      // is, so the loop relies on ProcessPackets to move NextSendTime on.
      const Timestamp next = std::min(std::max(pacer_.NextSendTime(), clock_.CurrentTime()), end);
      clock_.AdvanceTime(next - clock_.CurrentTime());
      pacer_.ProcessPackets();
      if (next == end)
        break;
    }
  }

  void Enqueue(RtpPacketMediaType type, uint32_t ssrc, size_t payload = 1000) {
    pacer_.EnqueuePacket(MakePacket(type, ssrc, seq_++, payload));
  }

  // Declared in this order because the sender points to the clock and the pacer to both: members
  // are built from top to bottom and destroyed in reverse.
  SimulatedClock clock_;
  RecordingSender sender_;
  PacingController pacer_;
  uint16_t seq_ = 100;
};

// Each case must last under 1.5 s at its rate: low_rate is 30 * 1000 bytes at 300 kbps, or 800 ms.
// The name becomes part of the test's name, so gtest needs it unique and made of letters, digits
// and underscores.
struct BurstCase {
  const char* name;
  int64_t pacing_kbps;
  int packets;
  size_t payload;
};

class PacingBurstTest : public PacingControllerTest, public ::testing::WithParamInterface<BurstCase> {};

// A burst enqueued at once leaves at the pacing rate: no window of the send log carries more than the
// rate allows plus one packet and one process period.
TEST_P(PacingBurstTest, BurstsStayWithinBudget) {
  const BurstCase& c = GetParam();
  const DataRate rate = DataRate::KilobitsPerSec(c.pacing_kbps);
  pacer_.SetPacingRates(rate, DataRate::Zero());
  for (int i = 0; i < c.packets; ++i)
    Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc, c.payload);
  const TimeDelta expected_duration = DataSize::Bytes(c.packets * c.payload) / rate;
  // Well inside the 2 s queue limit, so the drain boost stays off.
  ASSERT_LT(expected_duration, TimeDelta::Millis(1500));
  RunFor(expected_duration * 1.2 + TimeDelta::Millis(50));
  ASSERT_EQ(sender_.sent.size(), static_cast<size_t>(c.packets));

  const Timestamp start = sender_.sent.front().time;
  const TimeDelta took = sender_.sent.back().time - start;
  EXPECT_GT(took, expected_duration * 0.9);
  EXPECT_LT(took, expected_duration * 1.1);
  for (const TimeDelta window : {TimeDelta::Millis(20), TimeDelta::Millis(100), TimeDelta::Millis(300)}) {
    // At 300 kbps a 20 ms window earns only 750 bytes, less than one 1000-byte packet, so without
    // the extra packet the window alone could not cover a single send.
    const DataSize allowance = rate * (window + PacingController::kMinPacketLimit) + DataSize::Bytes(c.payload);
    // Windows need to start only at packets: any other window can be slid forward to its first
    // packet without losing one. The inner loop may stop at the first packet out of range because
    // the log is in time order.
    for (size_t i = 0; i < sender_.sent.size(); ++i) {
      DataSize in_window = DataSize::Zero();
      for (size_t j = i; j < sender_.sent.size() && sender_.sent[j].time - sender_.sent[i].time < window; ++j)
        in_window += DataSize::Bytes(sender_.sent[j].size);
      ASSERT_LE(in_window, allowance) << "window " << window.ms() << " ms from packet " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PacingBurstTest,
                         ::testing::Values(BurstCase{"low_rate", 300, 30, 1000}, BurstCase{"mid_rate", 2000, 200, 1200},
                                           BurstCase{"high_rate", 10000, 1000, 1200},
                                           BurstCase{"small_packets", 500, 200, 200}),
                         [](const ::testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

TEST_F(PacingControllerTest, PriorityOrderAndAudioBypassesBudget) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(80), DataRate::Zero());  // 10 bytes per ms
  Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  Enqueue(RtpPacketMediaType::kRetransmission, kRtxSsrc);
  Enqueue(RtpPacketMediaType::kAudio, kAudioSsrc, 100);
  Enqueue(RtpPacketMediaType::kAudio, kAudioSsrc, 100);
  // Five milliseconds earn 50 bytes: were audio charged, the first 100-byte packet would already
  // leave a debt and hold back the rest.
  RunFor(TimeDelta::Millis(5));
  ASSERT_GE(sender_.sent.size(), 3u);
  EXPECT_EQ(sender_.sent[0].type, RtpPacketMediaType::kAudio);
  EXPECT_EQ(sender_.sent[1].type, RtpPacketMediaType::kAudio);
  EXPECT_EQ(sender_.sent[2].type, RtpPacketMediaType::kRetransmission);
  // The retransmission overdrew the budget: video waits for it to refill.
  EXPECT_EQ(sender_.sent.size(), 3u);
  // The 1000-byte retransmission takes about 100 ms to pay off at 10 bytes per ms, so 200 ms is
  // enough for the video packet to follow.
  RunFor(TimeDelta::Millis(200));
  ASSERT_EQ(sender_.sent.size(), 4u);
  EXPECT_EQ(sender_.sent[3].type, RtpPacketMediaType::kVideo);
}

TEST_F(PacingControllerTest, AudioWaitsForBudgetWhenAccounted) {
  pacer_.SetAccountForAudioPackets(true);
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(80), DataRate::Zero());
  Enqueue(RtpPacketMediaType::kAudio, kAudioSsrc, 1000);
  Enqueue(RtpPacketMediaType::kAudio, kAudioSsrc, 1000);
  // The first packet costs 1000 bytes and 20 ms earn back only 200, so the second is still queued.
  RunFor(TimeDelta::Millis(20));
  EXPECT_EQ(sender_.sent.size(), 1u);
}

TEST_F(PacingControllerTest, StreamsOfOnePriorityShareRoundRobin) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(800), DataRate::Zero());
  for (int i = 0; i < 10; ++i)
    Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  for (int i = 0; i < 10; ++i)
    Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc2);
  RunFor(TimeDelta::Millis(400));
  ASSERT_EQ(sender_.sent.size(), 20u);
  // Neither stream gets ahead of the other by more than one packet at any point.
  int balance = 0;
  for (const Sent& s : sender_.sent) {
    // The lead of kVideoSsrc over kVideoSsrc2, in packets. All packets have the same size, so
    // sharing by bytes shows up as strict turns, such as +1, 0, +1, 0.
    balance += s.ssrc == kVideoSsrc ? 1 : -1;
    EXPECT_LE(std::abs(balance), 1);
  }
  // Within a stream, the order of enqueueing holds.
  uint16_t last_seq = 0;
  for (const Sent& s : sender_.sent) {
    if (s.ssrc != kVideoSsrc)
      continue;
    EXPECT_GT(s.seq, last_seq);
    last_seq = s.seq;
  }
}

TEST_F(PacingControllerTest, PauseHoldsMediaAndSendsKeepalives) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(800), DataRate::Zero());
  Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  RunFor(TimeDelta::Millis(10));
  ASSERT_EQ(sender_.sent.size(), 1u);
  pacer_.Pause();
  for (int i = 0; i < 5; ++i)
    Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  RunFor(TimeDelta::Millis(1600));
  // Only keep-alive padding (about one per 500 ms), no media.
  size_t media = 0;
  size_t padding = 0;
  // Starts at 1 to skip the media packet sent before the pause.
  for (size_t i = 1; i < sender_.sent.size(); ++i)
    (sender_.sent[i].type == RtpPacketMediaType::kPadding ? padding : media)++;
  EXPECT_EQ(media, 0u);
  // 1600 ms hold three 500 ms intervals; the bounds allow one more or one fewer, for timing at the
  // edges.
  EXPECT_GE(padding, 2u);
  EXPECT_LE(padding, 4u);
  EXPECT_EQ(pacer_.QueueSizePackets(), 5u);
  pacer_.Resume();
  RunFor(TimeDelta::Millis(100));
  EXPECT_EQ(pacer_.QueueSizePackets(), 0u);
}

TEST_F(PacingControllerTest, CongestionWindowBlocksMedia) {
  // At 1000 bytes per ms all ten packets could leave in about 10 ms, so over 100 ms it is the
  // congestion window that holds them back, not the rate.
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(8000), DataRate::Zero());
  pacer_.SetCongestionWindow(DataSize::Bytes(3000));
  for (int i = 0; i < 10; ++i)
    Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  RunFor(TimeDelta::Millis(100));
  // Sending stops once 3000 bytes are outstanding.
  EXPECT_EQ(sender_.sent.size(), 3u);
  EXPECT_TRUE(pacer_.Congested());
  // Feedback acknowledged most of it.
  pacer_.UpdateOutstandingData(DataSize::Bytes(1000));
  RunFor(TimeDelta::Millis(100));
  // Outstanding data fell to 1000 bytes, which leaves room for two more packets before the
  // 3000-byte window is full again: 3 + 2 = 5.
  EXPECT_EQ(sender_.sent.size(), 5u);
  pacer_.SetCongestionWindow(DataSize::PlusInfinity());
  RunFor(TimeDelta::Millis(100));
  EXPECT_EQ(sender_.sent.size(), 10u);
}

TEST_F(PacingControllerTest, ProbeClusterGoesOutAtItsRate) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(300), DataRate::Zero());
  Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  RunFor(TimeDelta::Millis(10));
  const size_t before = sender_.sent.size();
  pacer_.CreateProbeCluster(DataRate::KilobitsPerSec(2000), 7);
  // Media to probe with: the first large packet starts the cluster.
  for (int i = 0; i < 20; ++i)
    Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  RunFor(TimeDelta::Millis(60));
  std::vector<Sent> probes;
  for (size_t i = before; i < sender_.sent.size(); ++i) {
    if (sender_.sent[i].cluster_id == 7)
      probes.push_back(sender_.sent[i]);
  }
  // 15 ms at 2 Mbps is 3750 bytes: at least that many, and at least 5 probes.
  ASSERT_GE(probes.size(), 5u);
  DataSize probe_bytes = DataSize::Zero();
  // The last packet is left out because n sends span only n - 1 gaps. At 2000 kbps a 1000-byte
  // packet goes every 4 ms: five probes span 16 ms, and 4000 bytes over 16 ms is 2000 kbps,
  // whereas counting all 5000 would give 2500.
  for (size_t i = 0; i + 1 < probes.size(); ++i)
    probe_bytes += DataSize::Bytes(probes[i].size);
  const DataRate measured = probe_bytes / (probes.back().time - probes.front().time);
  EXPECT_GT(measured, DataRate::KilobitsPerSec(1600));
  EXPECT_LT(measured, DataRate::KilobitsPerSec(2600));
  EXPECT_FALSE(pacer_.IsProbing());
}

TEST_F(PacingControllerTest, ProbeWithoutMediaUsesPadding) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(300), DataRate::Zero());
  Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);  // padding follows only after media
  RunFor(TimeDelta::Millis(10));
  pacer_.CreateProbeCluster(DataRate::KilobitsPerSec(1000), 9);
  Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);  // starts the cluster
  // One 1000-byte packet falls short of 15 ms at 1000 kbps, which is 1875 bytes, so the rest of
  // the cluster has to come from GeneratePadding.
  RunFor(TimeDelta::Millis(60));
  size_t padding_probes = 0;
  for (const Sent& s : sender_.sent)
    padding_probes += s.cluster_id == 9 && s.type == RtpPacketMediaType::kPadding;
  EXPECT_GE(padding_probes, 2u);
}

// A paused stream's probe (cluster 0) is asked for because no media flows: it starts on its own, with padding.
// Any other cluster waits for a media packet.
struct IdleProbeCase {
  const char* name;
  int cluster_id;
  bool starts;
};

class PacingIdleProbeTest : public PacingControllerTest, public ::testing::WithParamInterface<IdleProbeCase> {};

TEST_P(PacingIdleProbeTest, OnlyAStreamProbeStartsWithoutMedia) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(300), DataRate::Zero());
  Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc);
  RunFor(TimeDelta::Millis(500));
  const size_t before = sender_.sent.size();
  pacer_.CreateProbeCluster(DataRate::KilobitsPerSec(500), GetParam().cluster_id);
  RunFor(TimeDelta::Millis(100));
  size_t probes = 0;
  for (size_t i = before; i < sender_.sent.size(); ++i) {
    EXPECT_EQ(sender_.sent[i].type, RtpPacketMediaType::kPadding);
    probes += sender_.sent[i].cluster_id == GetParam().cluster_id;
  }
  // Comparing with `starts` lets one body check both cases: a probe that starts must reach five
  // packets, and one that waits for media must send nothing at all.
  EXPECT_EQ(probes >= 5, GetParam().starts) << probes;
  EXPECT_EQ(sender_.sent.size() > before, GetParam().starts);
  EXPECT_FALSE(pacer_.IsProbing() && GetParam().starts) << "the cluster is done";
}

INSTANTIATE_TEST_SUITE_P(Clusters, PacingIdleProbeTest,
                         ::testing::Values(IdleProbeCase{"StreamProbe", kStreamProbeClusterId, true},
                                           IdleProbeCase{"Other", 3, false}),
                         [](const ::testing::TestParamInfo<IdleProbeCase>& info) { return info.param.name; });

TEST_F(PacingControllerTest, PaddingFillsToPaddingRateOnlyAfterMedia) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(1000), DataRate::KilobitsPerSec(200));
  RunFor(TimeDelta::Millis(500));
  EXPECT_TRUE(sender_.sent.empty());
  Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc, 100);
  RunFor(TimeDelta::Seconds(1));
  DataSize padding = DataSize::Zero();
  for (const Sent& s : sender_.sent) {
    if (s.type == RtpPacketMediaType::kPadding)
      padding += DataSize::Bytes(s.size);
  }
  // About 200 kbps for a second (25000 bytes).
  EXPECT_GT(padding.bytes(), 20000);
  // The upper bound shows that padding follows its own rate: filling up to the 1000 kbps pacing
  // rate would give about 125000 bytes.
  EXPECT_LT(padding.bytes(), 30000);
}

TEST_F(PacingControllerTest, LongQueueDrainsWithinExpectedQueueLength) {
  const DataRate rate = DataRate::KilobitsPerSec(400);
  pacer_.SetPacingRates(rate, DataRate::Zero());
  // Four seconds' worth at the pacing rate.
  for (int i = 0; i < 200; ++i)
    Enqueue(RtpPacketMediaType::kVideo, kVideoSsrc, 1000);
  EXPECT_EQ(pacer_.ExpectedQueueTime(), TimeDelta::Seconds(4));
  // At 50 bytes per ms the pacing rate alone would move 115000 of the 200000 bytes in 2300 ms, so
  // the queue can be empty only if the pacer sends faster than the rate it was given.
  RunFor(TimeDelta::Millis(2300));
  EXPECT_EQ(pacer_.QueueSizePackets(), 0u);
}

TEST_F(PacingControllerTest, PacketWithoutTypeIsDropped) {
  pacer_.SetPacingRates(DataRate::KilobitsPerSec(800), DataRate::Zero());
  auto packet = std::make_unique<RtpPacketToSend>(nullptr);
  packet->SetSsrc(kVideoSsrc);
  pacer_.EnqueuePacket(std::move(packet));
  pacer_.EnqueuePacket(nullptr);
  EXPECT_EQ(pacer_.QueueSizePackets(), 0u);
  RunFor(TimeDelta::Millis(50));
  EXPECT_TRUE(sender_.sent.empty());
}

struct BudgetCase {
  const char* name;
  bool build_up;
  int64_t idle_ms;
  size_t expected_remaining;
};

class IntervalBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// 800 kbps: 100 bytes per ms, 50000 bytes per 500 ms window.
TEST_P(IntervalBudgetTest, RefillAndCarryOver) {
  IntervalBudget budget(800, GetParam().build_up);
  budget.IncreaseBudget(GetParam().idle_ms);
  // The second call tells carry-over from refill. Without build-up the unused 10000 bytes are lost
  // and only the 1000 from the last 10 ms remain; with it they add up to 11000. After 10000 ms of
  // idling the sum stops at the 50000-byte window.
  budget.IncreaseBudget(10);
  EXPECT_EQ(budget.bytes_remaining(), GetParam().expected_remaining);
}

INSTANTIATE_TEST_SUITE_P(Budgets, IntervalBudgetTest,
                         ::testing::Values(BudgetCase{"no_build_up", false, 100, 1000},
                                           BudgetCase{"build_up", true, 100, 11000},
                                           BudgetCase{"build_up_capped_at_window", true, 10000, 50000}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

TEST(IntervalBudgetTest, DebtIsRepaidAndBounded) {
  IntervalBudget budget(800);
  budget.UseBudget(1000000);  // far beyond one window
  // Debt stops at one full window, -50000 bytes, which is a ratio of -1.
  EXPECT_DOUBLE_EQ(budget.budget_ratio(), -1.0);
  // 400 ms repay 40000 bytes and leave a debt of 10000, which bytes_remaining() reports as 0. The
  // next 200 ms bring 20000: half repays the debt and 10000 are left.
  budget.IncreaseBudget(400);
  EXPECT_EQ(budget.bytes_remaining(), 0u);
  budget.IncreaseBudget(200);
  EXPECT_EQ(budget.bytes_remaining(), 10000u);
  // A lower rate shrinks the window and what it holds.
  budget.set_target_rate_kbps(80);
  // At 80 kbps the window is 10 bytes per ms over 500 ms, or 5000 bytes, so the 10000 held are cut
  // to that.
  EXPECT_EQ(budget.bytes_remaining(), 5000u);
}

}  // namespace
}  // namespace webrtc
