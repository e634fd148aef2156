/*
 * Checks the level calculation on constant signals, then the masks built from whole periods of
 * 1000 blocks, along with their log lines and events. Constant samples make the expected power
 * simple to work out: it is the square of value / 32768.
 */
#include "common_audio/audio_activity_stat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/log_capture.h"
#include "rtc_base/zrtc_global_callback.h"

namespace webrtc {
namespace audio_activity_stat_unittest {
namespace {

// Interleaved blocks of a constant value per channel.
std::vector<int16_t> Block(std::vector<int16_t> values, size_t samples_per_channel = 480) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < samples_per_channel; ++i) out.insert(out.end(), values.begin(), values.end());
  return out;
}

TEST(AudioActivityStatTest, BlockLevelIsThePowerBelowFullScaleLargestOverTheChannels) {
  struct Case {
    const char* name;
    std::vector<int16_t> values;
    int level;
  };
  // 3270 / 32768 is about -20.02 dB and gives 20, while 3277 is about -19.9995 dB and truncates to
  // 19. A value of 30 has a power of about 8.4e-7, under the 1e-6 limit.
  const Case cases[] = {
      {"silence", {0}, 0},
      {"-20 dBFS", {3270}, 20},
      {"just under -20 dBFS truncates toward zero", {3277}, 19},
      {"-45 dBFS", {184}, 45},
      {"below -60 dBFS counts as silence", {30}, 0},
      {"full scale", {32767}, 0},
      {"stereo, one channel silent", {0, 3270}, 20},
      {"stereo: the larger level, the quieter sounding channel's", {184, 3270}, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> block = Block(c.values);
    EXPECT_EQ(AudioActivityStat::BlockLevel(block.data(), 480, c.values.size()), c.level);
  }
}

// A steady sound: the first period misses window 0 (one block counted at its check), later ones have
// all 50 windows; the direction's marker sits above them; each period is logged and, when asked, reported.
TEST(AudioActivityStatTest, SteadySoundMarksEveryWindowAfterTheFirst) {
  test::LogCapture log(rtc::LS_INFO);
  std::vector<std::vector<std::string>> events;
  // The callback is global and captures the local `events` by reference, so it has to be removed
  // before this test returns.
  setGlobalEventReportCallback([&](const std::string& type, int32_t code, std::vector<std::string>& args) {
    if (type == "rtcAudioEvent" && code == 0) events.push_back(args);
  });
  AudioActivityStat send(AudioActivityStat::Direction::kSend);
  const std::vector<int16_t> loud = Block({3270, 3270});
  std::vector<uint64_t> masks;
  for (int i = 0; i < 2000; ++i) {
    // The flag matters only on the block that ends a period: it is false at i = 999 and true at i
    // = 1999, so only the second period is reported.
    if (auto mask = send.AddBlock(loud.data(), 480, 2, /*report_event=*/i >= 1000)) masks.push_back(*mask);
  }
  ASSERT_EQ(masks.size(), 2u);
  // Bit 62 is the send marker and bits 1 to 49 are the windows. Bit 0 is clear because its check
  // at block 0 had counted one block, not more than 9.
  EXPECT_EQ(masks[0], 0x4003FFFFFFFFFFFEull);
  // Window 0 now counts the last 19 blocks of the first period plus block 0 of this one.
  EXPECT_EQ(masks[1], 0x4003FFFFFFFFFFFFull);
  EXPECT_EQ(log.Count("[audio stats]"), 2u);
  EXPECT_EQ(log.Count("[audio stats]send 10s: L0xfffffffe-H0x4003ffff(4294967294;1074003967)"), 1u);
  EXPECT_EQ(log.Count("[audio stats]send 10s: L0xffffffff-H0x4003ffff(4294967295;1074003967)"), 1u);
  ASSERT_EQ(events.size(), 1u) << "only the period asked to report";
  EXPECT_EQ(events[0], (std::vector<std::string>{"1004", "200001", "4294967295;1074003967", "0"}));
  setGlobalEventReportCallback(nullptr);
}

TEST(AudioActivityStatTest, QuietLoudAndLongBlocksMakeNoWindowActive) {
  struct Case {
    const char* name;
    AudioActivityStat::Direction direction;
    std::vector<int16_t> block;
    size_t samples_per_channel;
    uint64_t mask;
  };
  // Each case fails for its own reason: silence and full scale both give level 0, level 45 is not
  // under 40, and 960 samples per channel exceed the 480 that are measured. What remains is the
  // bare marker.
  const Case cases[] = {
      {"silence, play", AudioActivityStat::Direction::kPlay, Block({0}), 480, 1ull << 60},
      {"-45 dBFS, send", AudioActivityStat::Direction::kSend, Block({184}), 480, 1ull << 62},
      {"full scale, receive", AudioActivityStat::Direction::kReceive, Block({32767}), 480, 1ull << 61},
      {"20 ms blocks", AudioActivityStat::Direction::kPlay, Block({3270}, 960), 960, 1ull << 60},
      {"silence, device (no marker)", AudioActivityStat::Direction::kDevice, Block({0}), 480, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioActivityStat stat(c.direction);
    std::optional<uint64_t> mask;
    for (int i = 0; i < 1000; ++i) {
      // Checked before each call, so a mask may come only from the thousandth block.
      EXPECT_FALSE(mask);
      mask = stat.AddBlock(c.block.data(), c.samples_per_channel, 1, false);
    }
    EXPECT_EQ(mask, c.mask);
  }
}

}  // namespace
}  // namespace audio_activity_stat_unittest
}  // namespace webrtc
