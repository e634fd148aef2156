/*
 * Feeds frames under a simulated clock and compares the collected totals with stretches worked out
 * by hand. The cases cover the threshold and record boundaries, repeated collection with and
 * without reset, sequence number wrap, and the limits on what is held. Each test sets its tuning
 * before building the object, since the threshold is read in the constructor.
 */
#include "common_audio/audio_block_stat.h"

#include <functional>

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace audio_block_stat_unittest {
namespace {

struct Collected {
  uint32_t total = 0, blocked = 0;
  uint16_t count = 0;
  std::string detail;
  int32_t delay = 0;
  float loss = 0;
};

// Passes every output pointer, so even a call without reset restarts the delay and the loss.
Collected Collect(AudioBlockStat* stat, bool reset) {
  Collected c;
  stat->CollectBlockStats(&c.total, &c.blocked, &c.count, &c.detail, &c.delay, &c.loss, reset);
  return c;
}

TEST(AudioBlockStatTest, BlockedStretchesPerThreeSecondRecord) {
  test::ScopedTuning tuning({{"audio_frame_block_threshold", "80"}});
  struct Case {
    const char* name;
    int64_t duration_ms;  // 10 ms frames from 0 to this, collected at its end
    std::function<bool(int64_t)> blocked;
    uint32_t blocked_ms;
    uint16_t count;
    std::string detail;
  } cases[] = {
      {"half of 3 s blocked", 3000, [](int64_t t) { return t >= 1500; }, 1500, 1, "5"},
      {"all of 3 s blocked", 3000, [](int64_t) { return true; }, 3000, 1, "9"},
      {"stretches of 80 ms do not count", 3000, [](int64_t t) { return t % 1000 < 80; }, 0, 0, "0"},
      {"stretches of 90 ms count", 3000, [](int64_t t) { return t % 1000 < 90; }, 270, 3, "0"},
      // Records of 3 s: the second starts at 3010 ms and is fully blocked.
      {"two records", 6020, [](int64_t t) { return t >= 3010; }, 3010, 1, "09"},
  };
  // In the 90 ms case, stretches begin at 0, 1000 and 2000 ms and each ends at the first unblocked
  // frame 90 ms later: 3 * 90 = 270 ms, or 9 percent, hence digit '0'. With two records, the frame
  // at 3010 ms is the first more than 3000 ms after the start, so it opens the second record,
  // which is blocked for its whole 3010 ms.
  for (const Case& c : cases) {
    // The clock starts well above zero because a stretch start of 0 means "not blocked".
    SimulatedClock clock(100 * 1000 * 1000);
    AudioBlockStat stat(&clock);
    const int64_t start = clock.TimeInMilliseconds();
    for (int64_t t = 0; t < c.duration_ms; t += 10) {
      clock.AdvanceTimeMilliseconds(start + t - clock.TimeInMilliseconds());
      stat.OnAudioFrame(c.blocked(t), {});
    }
    // The last frame came 10 ms before the end, so the clock is moved on to make the collection
    // cover the full duration.
    clock.AdvanceTimeMilliseconds(start + c.duration_ms - clock.TimeInMilliseconds());
    const Collected got = Collect(&stat, true);
    EXPECT_EQ(got.total, static_cast<uint32_t>(c.duration_ms)) << c.name;
    EXPECT_EQ(got.blocked, c.blocked_ms) << c.name;
    EXPECT_EQ(got.count, c.count) << c.name;
    EXPECT_EQ(got.detail, c.detail) << c.name;
    EXPECT_EQ(Collect(&stat, true).detail, "") << c.name << ": the records are dropped";
  }
}

TEST(AudioBlockStatTest, CollectingWithoutResetCountsAnOpenBlockOnce) {
  test::ScopedTuning tuning({});
  SimulatedClock clock(100 * 1000 * 1000);
  AudioBlockStat stat(&clock);
  stat.OnAudioFrame(false, {});
  clock.AdvanceTimeMilliseconds(100);
  stat.OnAudioFrame(true, {});
  clock.AdvanceTimeMilliseconds(500);
  // The stretch began at 100 ms and is still open at 600 ms, so 500 ms are reported.
  EXPECT_EQ(Collect(&stat, false).blocked, 500u);
  clock.AdvanceTimeMilliseconds(500);
  stat.OnAudioFrame(false, {});
  uint32_t total = 0, blocked = 0;
  stat.PeekBlockStats(&total, &blocked);
  EXPECT_EQ(total, 1100u);
  // The stretch ended at 1100 ms and lasted 1000 ms. Had the earlier collection left its 500 ms in
  // the record, this would be 1500.
  EXPECT_EQ(blocked, 1000u) << "a look takes nothing";
  EXPECT_EQ(Collect(&stat, false).blocked, 1000u);
  EXPECT_EQ(Collect(&stat, true).count, 1u);
}

TEST(AudioBlockStatTest, DelayAndLossStartAgainAtEveryCollection) {
  test::ScopedTuning tuning({});
  SimulatedClock clock(100 * 1000 * 1000);
  AudioBlockStat stat(&clock);
  RtpPacketInfos packets;
  // The numbers wrap from 65535 to 0 and leave out 1, so one of five is missing, a loss of 0.2.
  for (uint16_t seq : {65534, 65535, 0, 2}) packets.push_back(RtpPacketInfo(1, {}, 0, 0).set_sequence_number(seq));
  stat.OnAudioFrame(false, packets);
  stat.AddDelay(30);
  stat.AddDelay(-10);
  Collected first = Collect(&stat, false);
  EXPECT_EQ(first.delay, 20);
  EXPECT_FLOAT_EQ(first.loss, 0.2f);
  Collected second = Collect(&stat, false);
  EXPECT_EQ(second.delay, 0);
  EXPECT_FLOAT_EQ(second.loss, 0.0f);
}

TEST(AudioBlockStatTest, NeverResetHoldsABoundedRecordAndKeepsItsTotals) {
  test::ScopedTuning tuning({});
  SimulatedClock clock(100 * 1000 * 1000);
  AudioBlockStat stat(&clock);
  // 20 minutes of 10 ms frames, one packet each; a 1 s stall in the first minute, one lost packet at the end.
  constexpr int64_t kFrames = 20 * 60 * 100;
  for (int64_t i = 0; i < kFrames; ++i) {
    RtpPacketInfos packets;
    if (i != kFrames - 50) packets.push_back(RtpPacketInfo(1, {}, 0, 0).set_sequence_number(static_cast<uint16_t>(i)));
    // The stall runs from 31000 to 32000 ms. Records are 3010 ms long with these frames, so it
    // falls inside the one from 30100 to 33110 ms and counts once.
    stat.OnAudioFrame(i >= 3100 && i < 3200, packets);
    clock.AdvanceTimeMilliseconds(10);
  }
  EXPECT_LE(stat.held_packets(), AudioBlockStat::kMaxHeldPackets);
  uint32_t total = 0, blocked = 0;
  stat.PeekBlockStats(&total, &blocked);
  EXPECT_EQ(total, kFrames * 10);
  EXPECT_EQ(blocked, 1000u) << "a folded record still counts";
  const Collected got = Collect(&stat, false);
  EXPECT_EQ(got.total, kFrames * 10);
  EXPECT_EQ(got.blocked, 1000u);
  EXPECT_EQ(got.count, 1u);
  // 20 minutes fill far more than 100 records, so the detail is cut to the newest while the totals
  // above still reach back to the first frame.
  EXPECT_EQ(got.detail.size(), AudioBlockStat::kMaxRecords);
  // The missing packet is 50 frames from the end, well within the newest 6000 that are kept.
  EXPECT_NEAR(got.loss, 1.0f / AudioBlockStat::kMaxHeldPackets, 1e-5f) << "the loss of the held packets";
}

}  // namespace
}  // namespace audio_block_stat_unittest
}  // namespace webrtc
