#include "common_video/incoming_video_stream.h"

#include <map>
#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "common_video/video_render_block_stat.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace incoming_video_stream_unittest {
namespace {

// A task queue on the simulated clock: tasks run when the test lets time pass.
class ManualTaskQueue : public TaskQueueBase {
 public:
  ManualTaskQueue(SimulatedClock* clock, bool runs_due_on_delete) : clock_(clock), runs_due_on_delete_(runs_due_on_delete) {}
  // A thread queue's deletion waits for the task it is running; this one can run what is due then.
  void Delete() override {
    if (runs_due_on_delete_) RunDue();
    delete this;
  }
  void PostTask(std::unique_ptr<QueuedTask> task) override { PostDelayedTask(std::move(task), 0); }
  void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) override {
    tasks_.emplace(std::make_pair(clock_->TimeInMilliseconds() + milliseconds, next_++), std::move(task));
  }
  // Runs every task due by now, in order.
  void RunDue() {
    while (!tasks_.empty() && tasks_.begin()->first.first <= clock_->TimeInMilliseconds()) {
      std::unique_ptr<QueuedTask> task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      CurrentTaskQueueSetter current(this);
      if (!task->Run()) task.release();
    }
  }

 private:
  SimulatedClock* const clock_;
  const bool runs_due_on_delete_;
  std::map<std::pair<int64_t, int64_t>, std::unique_ptr<QueuedTask>> tasks_;
  int64_t next_ = 0;
};

class ManualTaskQueueFactory : public TaskQueueFactory {
 public:
  explicit ManualTaskQueueFactory(SimulatedClock* clock, bool runs_due_on_delete = false)
      : clock_(clock), runs_due_on_delete_(runs_due_on_delete) {}
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(const std::string&, Priority) const override {
    queue_ = new ManualTaskQueue(clock_, runs_due_on_delete_);
    return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(queue_);
  }
  ManualTaskQueue* queue() const { return queue_; }

 private:
  SimulatedClock* const clock_;
  const bool runs_due_on_delete_;
  mutable ManualTaskQueue* queue_ = nullptr;
};

// Records when each frame reached it, and feeds the render block statistics as the receive stream does.
class Renderer : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  Renderer(Clock* clock, VideoRenderBlockStat* block_stat) : clock_(clock), block_stat_(block_stat) {}
  void OnFrame(const VideoFrame& frame) override {
    rendered[frame.id()] = clock_->TimeInMilliseconds();
    if (block_stat_) block_stat_->OnRenderedFrame(frame.packet_infos());
  }
  std::map<uint16_t, int64_t> rendered;

 private:
  Clock* const clock_;
  VideoRenderBlockStat* const block_stat_;
};

class IncomingVideoStreamTest : public ::testing::Test {
 protected:
  test::ScopedTuning tuning_{{{"video_fps_block_threshold", "5"}}};
  SimulatedClock clock_{100 * 1000 * 1000};
  ManualTaskQueueFactory factory_{&clock_};
  std::shared_ptr<VideoRenderBlockStat> block_stat_ = std::make_shared<VideoRenderBlockStat>(&clock_, 200);
  Renderer renderer_{&clock_, block_stat_.get()};

  // 30 fps for three seconds: frame i decoded at i x 33 ms, due `render_in_ms` later. Returns the decode
  // times.
  std::map<uint16_t, int64_t> Play(IncomingVideoStream* stream, int64_t render_in_ms) {
    std::map<uint16_t, int64_t> decoded;
    const int64_t start = clock_.TimeInMilliseconds();
    for (uint16_t id = 1; id <= 90; ++id) {
      for (int64_t t = clock_.TimeInMilliseconds(); t < start + id * 33; ++t) {
        clock_.AdvanceTimeMilliseconds(1);
        factory_.queue()->RunDue();
      }
      VideoFrame frame(I420Buffer::Create(16, 16), kVideoRotation_0,
                       (clock_.TimeInMilliseconds() + render_in_ms) * 1000);
      frame.set_id(id);
      decoded[id] = clock_.TimeInMilliseconds();
      stream->OnFrame(frame);
      factory_.queue()->RunDue();
    }
    for (int i = 0; i < 1000; ++i) {
      clock_.AdvanceTimeMilliseconds(1);
      factory_.queue()->RunDue();
    }
    return decoded;
  }
};

TEST_F(IncomingVideoStreamTest, WithoutStallsTheCachingQueueRendersAtOnce) {
  IncomingVideoStream stream(&clock_, &factory_, 10, 5, block_stat_, &renderer_);
  ASSERT_TRUE(stream.uses_cache());
  const std::map<uint16_t, int64_t> decoded = Play(&stream, 100);
  ASSERT_EQ(renderer_.rendered.size(), decoded.size());
  // The target is one cached frame: a frame leaves at the latest when the next one comes, not at its
  // render time 100 ms later; the first ones (before the rate meter knows the rate) may wait up to the
  // slowest pace, 500 / 4 ms.
  for (const auto& entry : decoded) {
    EXPECT_LE(renderer_.rendered[entry.first], entry.second + (entry.first == 90 ? 90 : entry.first > 40 ? 33 : 125))
        << entry.first;
    EXPECT_GE(renderer_.rendered[entry.first], entry.second) << entry.first;
  }
  EXPECT_LE(stream.GetAverageCachedTimeMs(), 33);
}

TEST_F(IncomingVideoStreamTest, WithoutACacheSizeFramesWaitForTheirRenderTime) {
  IncomingVideoStream stream(&clock_, &factory_, 10, 0, block_stat_, &renderer_);
  ASSERT_FALSE(stream.uses_cache());
  const std::map<uint16_t, int64_t> decoded = Play(&stream, 100);
  ASSERT_EQ(renderer_.rendered.size(), decoded.size());
  // Released the render delay (10 ms) before they are due.
  for (const auto& entry : decoded) EXPECT_EQ(renderer_.rendered[entry.first], entry.second + 90) << entry.first;
  EXPECT_EQ(stream.GetAndResetStats().frames_dropped, 0);
}

TEST_F(IncomingVideoStreamTest, ATaskRunningWhileTheStreamGoesMayStillScheduleARelease) {
  ManualTaskQueueFactory finishing_factory(&clock_, /*runs_due_on_delete=*/true);
  for (int64_t cache : {0, 5}) {
    SCOPED_TRACE(cache);
    auto stream = std::make_unique<IncomingVideoStream>(&clock_, &finishing_factory, 10, cache, block_stat_, &renderer_);
    // Due later, so the task that queues it also schedules its release, from inside the queue's deletion.
    for (uint16_t id = 1; id <= 2; ++id) {
      VideoFrame frame(I420Buffer::Create(16, 16), kVideoRotation_0, (clock_.TimeInMilliseconds() + 500) * 1000);
      frame.set_id(id);
      stream->OnFrame(frame);
    }
    stream.reset();
  }
}

}  // namespace
}  // namespace incoming_video_stream_unittest
}  // namespace webrtc
