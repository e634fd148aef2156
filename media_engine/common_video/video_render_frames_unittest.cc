#include "common_video/video_render_frames.h"

#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "common_video/video_render_block_stat.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/metrics.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace video_render_frames_unittest {
namespace {

class VideoRenderFramesTest : public ::testing::Test {
 protected:
  VideoRenderFramesTest()
      : tuning_({{"spr_block_threshold_ms", "200"},
                 {"spr_block_ratio_threshold", "5.0"},
                 {"spr_init_cached_frames", "1"},
                 {"video_fps_block_threshold", "5"}}),
        clock_(100 * 1000 * 1000),
        block_stat_(std::make_shared<VideoRenderBlockStat>(&clock_, 200)) {}

  // A frame due `render_in_ms` from now.
  VideoFrame Frame(uint16_t id, int64_t render_in_ms = 0) {
    VideoFrame frame(I420Buffer::Create(16, 16), kVideoRotation_0,
                     (clock_.TimeInMilliseconds() + render_in_ms) * 1000);
    frame.set_id(id);
    return frame;
  }

  // Rendering stalls: 400 ms gaps among 40 ms frames, 2.4 s of it. Then many decisions at one time let the
  // smoothed block ratio and duration settle (about 16.7 % and 400 ms: a target far above 3).
  void Stall(VideoRenderFramesV2* queue) {
    for (int i = 0; i < 60; ++i) {
      block_stat_->OnRenderedFrame({});
      clock_.AdvanceTimeMilliseconds(i % 25 == 24 ? 400 : 40);
    }
    ASSERT_EQ(queue->AddFrame(Frame(1)), VideoRenderFramesInterface::kRenderNow);  // long since any release
    ASSERT_TRUE(queue->FrameToRender());
    for (int i = 0; i < 60; ++i) queue->GetRenderDecision(0);
  }

  test::ScopedTuning tuning_;
  SimulatedClock clock_;
  std::shared_ptr<VideoRenderBlockStat> block_stat_;
};

TEST_F(VideoRenderFramesTest, ConstructionBoundsTheRenderDelay) {
  const struct {
    uint32_t requested, used;
  } cases[] = {{600, 10}, {9, 10}, {10, 10}, {200, 200}, {500, 500}};
  for (const auto& c : cases) {
    VideoRenderFramesV2 queue(&clock_, c.requested, 5, block_stat_);
    EXPECT_EQ(queue.render_delay_ms(), c.used) << c.requested;
    // (100 - 5) x (1000 / 200) / 100.
    EXPECT_EQ(queue.min_expected_fps(), 4);
  }
}

TEST_F(VideoRenderFramesTest, DecisionsWithoutStalls) {
  VideoRenderFramesV2 queue(&clock_, 10, 0, block_stat_);
  // First frame: nothing released for long, render at once.
  EXPECT_EQ(queue.AddFrame(Frame(1)), VideoRenderFramesInterface::kRenderNow);
  ASSERT_TRUE(queue.FrameToRender());
  // Cache size 0: the target is 0, so a frame more than 10 ms after the release goes out with it.
  clock_.AdvanceTimeMilliseconds(11);
  EXPECT_EQ(queue.AddFrame(Frame(2)), VideoRenderFramesInterface::kHold);
  EXPECT_EQ(queue.target_cached_frames(), 0);
  EXPECT_EQ(queue.GetRenderDecision(0), VideoRenderFramesInterface::kDecisionRender);
  ASSERT_TRUE(queue.FrameToRender());

  // With a cache: no stall seen, a target of 1; the frame waits for 500 / expected fps.
  VideoRenderFramesV2 cached(&clock_, 10, 5, block_stat_);
  ASSERT_EQ(cached.AddFrame(Frame(1)), VideoRenderFramesInterface::kRenderNow);
  ASSERT_TRUE(cached.FrameToRender());
  clock_.AdvanceTimeMilliseconds(100);
  EXPECT_EQ(cached.AddFrame(Frame(2)), VideoRenderFramesInterface::kHold);
  EXPECT_EQ(cached.target_cached_frames(), 1);
  // One cached, at the target: released once 500 / 4 = 125 ms passed (the rate meter has one frame).
  EXPECT_EQ(cached.GetRenderDecision(0), VideoRenderFramesInterface::kDecisionHold);
  clock_.AdvanceTimeMilliseconds(26);
  EXPECT_EQ(cached.GetRenderDecision(0), VideoRenderFramesInterface::kDecisionRender);
  // 186 ms after the last release anything goes out.
  clock_.AdvanceTimeMilliseconds(60);
  EXPECT_EQ(cached.GetRenderDecision(0), VideoRenderFramesInterface::kDecisionRender);
}

TEST_F(VideoRenderFramesTest, StallsRaiseTheTargetAndTooManyFramesAreDiscarded) {
  VideoRenderFramesV2 queue(&clock_, 10, 3, block_stat_);
  Stall(&queue);
  EXPECT_GT(queue.current_block_ratio(), 10.0f);
  EXPECT_GT(queue.average_block_duration_ms(), 300);
  EXPECT_EQ(queue.target_cached_frames(), 3);  // the cache size caps it
  // Below the target frames are held; beyond it by more than 20 new ones are discarded uncounted.
  std::vector<int32_t> results;
  for (uint16_t id = 2; id < 40; ++id) results.push_back(queue.AddFrame(Frame(id)));
  for (size_t i = 0; i < results.size(); ++i) {
    const int32_t expected = i < 24 ? VideoRenderFramesInterface::kHold : VideoRenderFramesInterface::kDropped;
    EXPECT_EQ(results[i], expected) << i;
  }
  EXPECT_EQ(queue.GetAndResetStats().frames_dropped, 0);
  metrics::Reset();
}

TEST_F(VideoRenderFramesTest, OldAndFutureFramesAreDroppedAndCounted) {
  VideoRenderFramesV2 queue(&clock_, 10, 5, block_stat_);
  // Alone in the queue an old frame is kept; beside a cached one it is dropped.
  EXPECT_NE(queue.AddFrame(Frame(1, -600)), VideoRenderFramesInterface::kDropped);
  EXPECT_EQ(queue.AddFrame(Frame(2, -600)), VideoRenderFramesInterface::kDropped);
  EXPECT_NE(queue.AddFrame(Frame(3, -500)), VideoRenderFramesInterface::kDropped);
  EXPECT_EQ(queue.AddFrame(Frame(4, 10001)), VideoRenderFramesInterface::kDropped);
  EXPECT_EQ(queue.GetAndResetStats().frames_dropped, 2);
}

TEST_F(VideoRenderFramesTest, FramesLeaveInIdOrderAcrossTheWrap) {
  VideoRenderFramesV2 queue(&clock_, 10, 5, block_stat_);
  for (uint16_t id : {65534, 65535, 0, 1}) queue.AddFrame(Frame(id));
  std::vector<uint16_t> order;
  while (auto frame = queue.FrameToRender()) order.push_back(frame->id());
  EXPECT_EQ(order, (std::vector<uint16_t>{65534, 65535, 0, 1}));
  EXPECT_FALSE(queue.HasPendingFrames());
}

TEST_F(VideoRenderFramesTest, ReleaseWaitAndStatistics) {
  VideoRenderFramesV2 queue(&clock_, 10, 5, block_stat_);
  EXPECT_EQ(queue.TimeToNextFrameRelease(), 100u);
  queue.AddFrame(Frame(1, -50));
  EXPECT_EQ(queue.TimeToNextFrameRelease(), 10u) << "overdue";
  queue.AddFrame(Frame(0, 300));
  EXPECT_EQ(queue.TimeToNextFrameRelease(), 290u) << "the smallest id first";
  ASSERT_TRUE(queue.FrameToRender());
  clock_.AdvanceTimeMilliseconds(20);
  ASSERT_TRUE(queue.FrameToRender());
  // The first read gives the rate meter's rate; a second at the same millisecond 0.
  const VideoRenderFramesInterface::Stats first = queue.GetAndResetStats();
  EXPECT_GT(first.render_rate, 0);
  EXPECT_EQ(queue.GetAndResetStats().render_rate, 0);
  clock_.AdvanceTimeMilliseconds(500);
  queue.AddFrame(Frame(2));
  ASSERT_TRUE(queue.FrameToRender());
  EXPECT_EQ(queue.GetAndResetStats().render_rate, 2) << "one frame in half a second";
}

TEST_F(VideoRenderFramesTest, CachedTimeIsAveragedOverCachedFrames) {
  VideoRenderFramesV2 queue(&clock_, 10, 3, block_stat_);
  Stall(&queue);
  queue.AddFrame(Frame(2));  // held: below the target
  clock_.AdvanceTimeMilliseconds(30);
  ASSERT_TRUE(queue.FrameToRender());
  EXPECT_EQ(queue.GetAverageCachedTimeMs(false), 15) << "the first release was not cached";
  EXPECT_EQ(queue.GetAverageCachedTimeMs(true), 15);
  EXPECT_EQ(queue.GetAverageCachedTimeMs(false), 0);
}

TEST_F(VideoRenderFramesTest, FirstGenerationQueueReleasesByRenderTime) {
  VideoRenderFrames queue(&clock_, 10);
  EXPECT_EQ(queue.TimeToNextFrameRelease(), 100u);
  queue.AddFrame(Frame(1, 100));
  queue.AddFrame(Frame(2, 50));
  EXPECT_EQ(queue.GetRenderDecision(0), VideoRenderFramesInterface::kDecisionRender);
  EXPECT_EQ(queue.TimeToNextFrameRelease(), 40u);
  EXPECT_FALSE(queue.FrameToRender());
  clock_.AdvanceTimeMilliseconds(40);
  auto frame = queue.FrameToRender();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->id(), 2);
  EXPECT_EQ(queue.GetAndResetStats().render_rate, 10) << "before the first read";
  EXPECT_EQ(queue.GetAverageCachedTimeMs(true), 0);
}

TEST_F(VideoRenderFramesTest, CachedFramesCountAsDroppedAtTheEnd) {
  metrics::Reset();
  {
    VideoRenderFramesV2 queue(&clock_, 10, 5, block_stat_);
    for (uint16_t id = 1; id <= 3; ++id) queue.AddFrame(Frame(id));
    queue.AddFrame(Frame(9, -600));
  }
  EXPECT_EQ(metrics::NumEvents("WebRTC.Video.DroppedFrames.RenderQueue", 4), 1);
}

}  // namespace
}  // namespace video_render_frames_unittest
}  // namespace webrtc
