#include "common_video/video_render_block_stat.h"

#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace video_render_block_stat_unittest {
namespace {

RtpPacketInfos Packets(std::vector<uint16_t> sequence_numbers) {
  RtpPacketInfos infos;
  for (uint16_t seq : sequence_numbers) infos.push_back(RtpPacketInfo(1, {}, 0, 0).set_sequence_number(seq));
  infos.push_back(RtpPacketInfo(1, {}, 0, 0));  // without a number: not counted
  return infos;
}

struct Read {
  uint32_t render = 0, block = 0;
  uint16_t count = 0;
  float loss = -1;
};

Read Get(VideoRenderBlockStat* stat, bool reset) {
  Read r;
  stat->GetBlockStats(&r.render, &r.block, &r.count, &r.loss, reset);
  return r;
}

class VideoRenderBlockStatTest : public ::testing::Test {
 protected:
  // What the configuration delivers: no block reported below 5 rendered frames per second.
  test::ScopedTuning tuning_{{{"video_fps_block_threshold", "5"}, {"screen_block_report_threshold", "1500"}}};
  SimulatedClock clock_{1000 * 1000};
};

TEST_F(VideoRenderBlockStatTest, GapsAtTheThresholdAreBlocks) {
  struct Case {
    const char* name;
    std::vector<int> gaps_ms;  // between rendered frames, after the first
    int64_t read_after_ms;     // after the last frame
    uint32_t render, block;
    uint16_t count;
  } cases[] = {
      {"frames every 40 ms", std::vector<int>(50, 40), 0, 2000, 0, 0},
      {"one 300 ms gap", [] { std::vector<int> g(50, 40); g[20] = 300; return g; }(), 0, 2260, 300, 1},
      {"a gap of exactly the threshold", [] { std::vector<int> g(50, 40); g[20] = 200; return g; }(), 0, 2160, 200,
       1},
      {"below 5 frames per second", {300, 300, 300, 300}, 0, 1200, 0, 0},
      {"only the first frame", {}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    VideoRenderBlockStat stat(&clock_, 200);
    stat.OnRenderedFrame({});
    for (int gap : c.gaps_ms) {
      clock_.AdvanceTimeMilliseconds(gap);
      stat.OnRenderedFrame({});
    }
    clock_.AdvanceTimeMilliseconds(c.read_after_ms);
    const Read r = Get(&stat, false);
    EXPECT_EQ(r.render, c.render) << c.name;
    EXPECT_EQ(r.block, c.block) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
    EXPECT_EQ(r.loss, -1) << c.name << ": no loss without a reset";
  }
}

TEST_F(VideoRenderBlockStatTest, NothingRenderedSinceTheResetIsOneBlock) {
  VideoRenderBlockStat stat(&clock_, 200);
  EXPECT_EQ(Get(&stat, true).render, 0u);  // no collection yet
  stat.OnRenderedFrame({});
  clock_.AdvanceTimeMilliseconds(500);
  Get(&stat, true);
  clock_.AdvanceTimeMilliseconds(2000);
  const Read r = Get(&stat, false);
  EXPECT_EQ(r.render, 2000u);
  EXPECT_EQ(r.block, 2000u);
  EXPECT_EQ(r.count, 1u);
  // The next frame ends the stall as one block since the last frame.
  stat.OnRenderedFrame({});
  EXPECT_EQ(Get(&stat, false).count, 0u) << "one frame in 2 s is below the frame-rate floor";
}

TEST_F(VideoRenderBlockStatTest, LossFromTheRenderedPacketsSequenceNumbers) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint16_t>> frames;
    float loss;
  } cases[] = {
      {"across the wrap", {{65534, 65535}, {0, 2}}, 0.2f},
      {"one number", {{7}}, 0.0f},
      {"none lost, out of order", {{12, 10}, {11}}, 0.0f},
      // Spread over more than half the range: still one ordered span of 60001.
      {"wide spread", {{0, 20000}, {40000, 60000}}, 1.0f - 4.0f / 60001.0f},
  };
  for (const Case& c : cases) {
    VideoRenderBlockStat stat(&clock_, 200);
    for (const auto& frame : c.frames) {
      stat.OnRenderedFrame(Packets(frame));
      clock_.AdvanceTimeMilliseconds(40);
    }
    EXPECT_FLOAT_EQ(Get(&stat, true).loss, c.loss) << c.name;
    EXPECT_FLOAT_EQ(Get(&stat, true).loss, 0.0f) << c.name << ": the set is emptied";
  }
}

// A pause counts once, when it ends: reads without a reset see the same figures however often they come.
TEST_F(VideoRenderBlockStatTest, PausesAreLeftOutOnceAndReadsDoNotChangeTheFigures) {
  VideoRenderBlockStat stat(&clock_, 200);
  for (int i = 0; i <= 25; ++i) {
    stat.OnRenderedFrame({});
    clock_.AdvanceTimeMilliseconds(40);
  }
  // Frames for 1000 ms, 40 ms later a pause of 500 ms, and the first frame 40 ms after it: a 580 ms gap.
  stat.SetPaused(true);
  clock_.AdvanceTimeMilliseconds(250);
  EXPECT_EQ(Get(&stat, false).render, 1040u);  // 1290 since the start, the 250 paused so far left out
  clock_.AdvanceTimeMilliseconds(250);
  stat.SetPaused(false);
  clock_.AdvanceTimeMilliseconds(40);
  stat.OnRenderedFrame({});
  for (int i = 0; i < 25; ++i) {
    clock_.AdvanceTimeMilliseconds(40);
    stat.OnRenderedFrame({});
  }
  const Read first = Get(&stat, false);
  const Read second = Get(&stat, false);
  EXPECT_EQ(first.render, 2580u - 500u);
  EXPECT_EQ(first.block, 80u);  // the gap without the pause
  EXPECT_EQ(first.count, 1u);
  EXPECT_EQ(second.render, first.render);
  EXPECT_EQ(second.block, first.block);
  // A reset starts a new collection without the old pause.
  Get(&stat, true);
  clock_.AdvanceTimeMilliseconds(40);
  stat.OnRenderedFrame({});
  EXPECT_EQ(Get(&stat, false).render, 40u);
}

TEST_F(VideoRenderBlockStatTest, ScreenContentTakesTheScreenThreshold) {
  VideoRenderBlockStat stat(&clock_, 300);
  EXPECT_EQ(stat.threshold_ms(), 300);
  stat.SetIsScreen();
  EXPECT_EQ(stat.threshold_ms(), 1500);
}

}  // namespace
}  // namespace video_render_block_stat_unittest
}  // namespace webrtc
