/*
 * Checks the jitter buffer's building blocks one at a time: packet storage, the delay target, time
 * stretching and the choice of the next operation. Each test builds its own object and passes
 * arrival times and levels as plain numbers, so no clock or decoder is involved. Jitter and noise
 * come from an integer recurrence with a fixed seed, which makes every run see the same input.
 * Timestamps count samples at 48 kHz, so 960 stands for 20 ms throughout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "modules/audio_coding/neteq/decision_logic.h"
#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/time_stretch.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

// Knows its length and nothing else. Decode returns nullopt, so it suits tests that store and
// order packets without playing them.
class FixedFrame : public AudioDecoder::EncodedAudioFrame {
 public:
  explicit FixedFrame(size_t duration) : duration_(duration) {}
  size_t Duration() const override { return duration_; }
  std::optional<DecodeResult> Decode(rtc::ArrayView<int16_t>) const override { return std::nullopt; }

 private:
  size_t duration_;
};

// Each frame lasts 960 samples, so packets whose timestamps are 960 apart join without a gap.
// Priority 0 is a primary packet and 1 a redundant copy.
Packet MakePacket(uint32_t ts, int priority = 0, uint8_t pt = 111) {
  Packet p;
  p.timestamp = ts;
  p.priority = priority;
  p.payload_type = pt;
  p.frame = std::make_unique<FixedFrame>(960);
  return p;
}

TEST(PacketBufferTest, OrdersByTimestampAcrossTheWrap) {
  PacketBuffer buffer(10);
  // Puts the wrap between the second and third packet: base + 960 is still 40 below the 32-bit
  // maximum, while base + 1920 comes out as 919. A plain numeric sort would pop 919 first.
  const uint32_t base = 0xFFFFFFFFu - 1000u;
  for (uint32_t off : {1920u, 0u, 2880u, 960u}) EXPECT_EQ(buffer.Insert(MakePacket(base + off)), PacketBuffer::InsertResult::kOk);
  // The span runs to the end of the last frame, not its start: 2880 + 960 = 3840.
  EXPECT_EQ(buffer.SpanSamples(base), 3840u);
  for (uint32_t off : {0u, 960u, 1920u, 2880u}) {
    auto p = buffer.PopNext();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->timestamp, base + off);
  }
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(buffer.SpanSamples(base), 0u);
}

TEST(PacketBufferTest, PrimaryReplacesRedundantCopyButNotTheOtherWayRound) {
  PacketBuffer buffer(10);
  EXPECT_EQ(buffer.Insert(MakePacket(960, 1)), PacketBuffer::InsertResult::kOk);
  // All four inserts share one timestamp. Only a strictly lower priority number displaces the
  // stored packet; an equal or higher one is reported as a duplicate and the count stays at 1.
  EXPECT_EQ(buffer.Insert(MakePacket(960, 0)), PacketBuffer::InsertResult::kReplacedSecondary);
  EXPECT_EQ(buffer.PeekNext()->priority, 0);
  EXPECT_EQ(buffer.Insert(MakePacket(960, 1)), PacketBuffer::InsertResult::kDuplicate);
  EXPECT_EQ(buffer.Insert(MakePacket(960, 0)), PacketBuffer::InsertResult::kDuplicate);
  EXPECT_EQ(buffer.NumPackets(), 1u);
}

TEST(PacketBufferTest, FullBufferFlushesAndOldOrForeignFramesGo) {
  PacketBuffer buffer(3);
  for (uint32_t i = 0; i < 3; ++i) buffer.Insert(MakePacket(i * 960));
  // A fourth packet does not push out just the oldest: the three stored ones are dropped and only
  // the new one remains.
  EXPECT_EQ(buffer.Insert(MakePacket(3 * 960)), PacketBuffer::InsertResult::kFlushed);
  EXPECT_EQ(buffer.NumPackets(), 1u);
  buffer.Insert(MakePacket(4 * 960, 1));
  buffer.Insert(MakePacket(5 * 960, 0, 96));
  size_t redundant = 0;
  // The limit is exclusive. The packets at 2880 and 3840 go and the one at 4800 stays; only the
  // priority 1 packet at 3840 counts as redundant.
  EXPECT_EQ(buffer.DiscardOlderThan(5 * 960, &redundant), 2u);
  EXPECT_EQ(redundant, 1u);
  EXPECT_EQ(buffer.DiscardPayloadType(96), 1u);
  EXPECT_TRUE(buffer.Empty());
}

TEST(DelayManagerTest, TargetFollowsTheJitter) {
  struct Case {
    int jitter_ms;
    int min_target;
    int max_target;
  };
  for (const Case& c : {Case{0, 20, 40}, Case{40, 50, 80}, Case{60, 70, 100}, Case{150, 150, 200}}) {
    DelayManager dm(0, 2000);
    dm.SetPacketAudioLengthMs(20);
    uint32_t state = 99;
    for (int i = 0; i < 1000; ++i) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
      state = state * 1664525u + 1013904223u;
      // The shift skips the lowest bits, which repeat quickly in a generator of this kind. The + 1
      // includes the upper end: a jitter of 60 gives 0..60.
      const int extra = c.jitter_ms ? static_cast<int>((state >> 8) % static_cast<uint32_t>(c.jitter_ms + 1)) : 0;
      // Media time and arrival time both advance 20 ms per packet, so extra is the only deviation
      // the estimator sees.
      dm.Update(static_cast<uint32_t>(i * 960), 48000, i * 20 + extra);
    }
    EXPECT_GE(dm.TargetDelayMs(), c.min_target) << c.jitter_ms;
    EXPECT_LE(dm.TargetDelayMs(), c.max_target) << c.jitter_ms;
  }
}

// Underruns raise the percentile the target follows, a clean stretch lowers it, within 90..99; with 5 % of
// the packets 200 ms late the target is around that lateness at the 99th and near one packet at the 90th.
TEST(DelayManagerTest, DynamicQuantileFollowsTheUnderruns) {
  DelayManager dm(0, 2000);
  dm.SetPacketAudioLengthMs(20);
  for (int i = 0; i < 1000; ++i) dm.Update(static_cast<uint32_t>(i * 960), 48000, i * 20 + (i % 20 == 0 ? 200 : 0));
  // Update alone leaves the quantile where it was; here only AdaptQuantile moves it.
  EXPECT_DOUBLE_EQ(dm.quantile(), DelayManager::kDefaultQuantile);
  // The rows share one dm, so their order matters: each starts from the quantile the previous one
  // left. Three raises take 0.95 to 0.98, and the next five stop at the cap.
  struct Step {
    double concealed_share;
    int times;
    double quantile;
  } steps[] = {
      {0.02, 3, 0.95},  // at the threshold: unchanged
      {0.05, 3, 0.98},
      {0.5, 5, 0.99},   // capped
      {0.01, 4, 0.99},  // some concealment: held
      {0.0, 30, 0.90},  // floor
  };
  int high_target = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.times; ++i) dm.AdaptQuantile(step.concealed_share);
    EXPECT_NEAR(dm.quantile(), step.quantile, 1e-9) << step.concealed_share;
    // The literal is compared with itself, so exact equality works. It is reached by the capped
    // and the held row, both before the last row lowers the quantile.
    if (step.quantile == 0.99) high_target = dm.TargetDelayMs();
  }
  EXPECT_GE(high_target, 200);
  EXPECT_LE(dm.TargetDelayMs(), 60);
}

TEST(DelayManagerTest, LimitsBindTheTarget) {
  DelayManager dm(0, 2000);
  EXPECT_TRUE(dm.SetMinimumDelay(200));
  // The minimum applies even before the first packet has arrived.
  EXPECT_GE(dm.TargetDelayMs(), 200);
  EXPECT_FALSE(dm.SetMinimumDelay(-1));
  EXPECT_FALSE(dm.SetMaximumDelay(100));  // Below the minimum.
  // The minimum has to come down from 200 first, since a maximum of 50 would be refused just as
  // 100 was.
  EXPECT_TRUE(dm.SetMinimumDelay(0));
  EXPECT_TRUE(dm.SetMaximumDelay(50));
  // Every second packet is 300 ms late, so the jitter is far above the limit and the maximum has
  // to bind.
  for (int i = 0; i < 200; ++i) dm.Update(static_cast<uint32_t>(i * 960), 48000, i * 20 + (i % 2) * 300);
  EXPECT_LE(dm.TargetDelayMs(), 50);
}

TEST(TimeStretchTest, AccelerateAndExpandChangeLengthNotPitch) {
  TimeStretch ts(48000, 2);
  auto tone = brisvel_test::MakeTone(400, 48000, 960, 2, 8000);
  std::vector<int16_t> out;
  const size_t removed = ts.Accelerate(tone, &out);
  // Whole periods of 120 samples (400 Hz at 48 kHz) within the 2.5..10 ms a 20 ms frame allows.
  ASSERT_GT(removed, 0u);
  EXPECT_EQ(removed % 120, 0u);
  // The return value counts samples per channel while out is interleaved: removing 240 would leave
  // (960 - 240) * 2 = 1440 values.
  EXPECT_EQ(out.size(), (960 - removed) * 2);
  // The seam is smooth: no step bigger than the tone's own slope.
  for (size_t i = 2; i < out.size(); i += 2) EXPECT_LE(std::abs(out[i] - out[i - 2]), 8000 * 2 * M_PI * 400 / 48000 + 30);

  // Reuses out, and the size check below holds only if the earlier result is replaced rather than
  // appended to.
  const size_t added = ts.PreemptiveExpand(tone, &out);
  ASSERT_GT(added, 0u);
  EXPECT_EQ(added % 120, 0u);
  EXPECT_EQ(out.size(), (960 + added) * 2);
  // A stride of 2 compares neighbouring samples of the first channel. The tone moves at most 8000
  // * 2 * pi * 400 / 48000, about 419, per sample; the extra 30 is tolerance.
  for (size_t i = 2; i < out.size(); i += 2) EXPECT_LE(std::abs(out[i] - out[i - 2]), 8000 * 2 * M_PI * 400 / 48000 + 30);
}

TEST(TimeStretchTest, NoiseIsLeftAloneSilenceIsCut) {
  TimeStretch ts(48000, 1);
  std::vector<int16_t> noise(960);
  uint32_t s = 1;
  for (auto& v : noise) {
    s = s * 1664525u + 1013904223u;
    // The top 16 bits give 0..65535, shifted to cover the full int16_t range.
    v = static_cast<int16_t>(static_cast<int32_t>(s >> 16) - 32768);
  }
  std::vector<int16_t> out;
  // Nothing is removed, yet out must still receive the whole input, because the caller reads its
  // audio from there.
  EXPECT_EQ(ts.Accelerate(noise, &out), 0u);
  EXPECT_EQ(out, noise);
  // A constant 3 is close to silence and may be shortened although it has no pitch period.
  std::vector<int16_t> quiet(960, 3);
  EXPECT_GT(ts.Accelerate(quiet, &out), 0u);
}

TEST(DecisionLogicTest, Table) {
  using Op = DecisionLogic::Operation;
  struct Case {
    bool started, has_packet;
    uint32_t next, playout;
    size_t level, target;
    NetEqOperation last;
    bool dtx, outage;
    Op want;
  };
  // Most rows use a target of 4800 samples, 100 ms. A level of 9600 is twice that and speeds
  // playout up; 1920 slows it down. A next timestamp of 1920 against playout 960 leaves a 960
  // sample gap: it is concealed at first, but jumped once in an outage, and a gap of 2000 * 48
  // samples, two seconds, is jumped at once. During DTX the same 960 gap stays comfort noise,
  // while 9600 is jumped.
  const Case cases[] = {
      {true, false, 0, 0, 0, 4800, NetEqOperation::kNormal, false, false, Op::kExpand},
      {true, false, 0, 0, 0, 4800, NetEqOperation::kNormal, true, false, Op::kCodecCng},
      {false, true, 9600, 0, 960, 4800, NetEqOperation::kUndefined, false, false, Op::kJump},
      {true, true, 960, 960, 4800, 4800, NetEqOperation::kNormal, false, false, Op::kNormal},
      {true, true, 960, 960, 4800, 4800, NetEqOperation::kExpand, false, false, Op::kMerge},
      {true, true, 960, 960, 9600, 4800, NetEqOperation::kNormal, false, false, Op::kAccelerate},
      {true, true, 960, 960, 1920, 4800, NetEqOperation::kNormal, false, false, Op::kPreemptiveExpand},
      {true, true, 1920, 960, 4800, 4800, NetEqOperation::kNormal, false, false, Op::kExpandAdvance},
      {true, true, 1920, 960, 4800, 4800, NetEqOperation::kExpand, false, true, Op::kJump},
      {true, true, 960 + 2000 * 48, 960, 4800, 4800, NetEqOperation::kNormal, false, false, Op::kJump},
      {true, true, 1920, 960, 4800, 4800, NetEqOperation::kCodecCng, true, false, Op::kCodecCng},
      {true, true, 960 + 9600, 960, 4800, 4800, NetEqOperation::kCodecCng, true, false, Op::kJump},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A new object per row keeps one decision from influencing the next.
    DecisionLogic logic;
    DecisionLogic::Status s;
    s.started = c.started;
    s.has_packet = c.has_packet;
    s.next_timestamp = c.next;
    s.playout_timestamp = c.playout;
    s.buffer_level_samples = c.level;
    s.target_level_samples = c.target;
    s.last_operation = c.last;
    s.in_dtx = c.dtx;
    s.in_outage = c.outage;
    EXPECT_EQ(logic.GetDecision(s), c.want) << "case " << i;
    ++i;
  }
}

}  // namespace
}  // namespace webrtc
