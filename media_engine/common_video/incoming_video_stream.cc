/*
 * Moves decoded frames to a render queue and passes them to the renderer as the render buffers
 * release them. OnFrame posts a task that adds the frame and calls Dequeue; Dequeue delivers at
 * most one frame and, if others wait, schedules itself again after the delay the buffers give. The
 * mutex covers the buffers and the scheduling flag.
 */
#include "common_video/incoming_video_stream.h"

#include <optional>
#include <utility>

#include "common_video/video_render_block_stat.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

IncomingVideoStream::IncomingVideoStream(Clock* clock, TaskQueueFactory* task_queue_factory,
                                         uint32_t render_delay_ms, int64_t max_cached_frames,
                                         std::shared_ptr<VideoRenderBlockStat> block_stat,
                                         rtc::VideoSinkInterface<VideoFrame>* callback)
    : clock_(clock),
      uses_cache_(max_cached_frames > 0),
      callback_(callback),
      render_queue_(task_queue_factory->CreateTaskQueue("IncomingVideoStream", TaskQueueFactory::Priority::HIGH)) {
  if (uses_cache_) {
    render_buffers_ =
        std::make_unique<VideoRenderFramesV2>(clock, render_delay_ms, max_cached_frames, std::move(block_stat));
  } else {
    render_buffers_ = std::make_unique<VideoRenderFrames>(clock, render_delay_ms);
  }
}

IncomingVideoStream::~IncomingVideoStream() = default;

void IncomingVideoStream::OnFrame(const VideoFrame& frame) {
  // The task owns its own VideoFrame, since the caller's reference may be gone when it runs.
  render_queue_.PostTask([this, frame = VideoFrame(frame)]() mutable {
    int32_t added;
    {
      MutexLock lock(&mutex_);
      added = render_buffers_->AddFrame(std::move(frame));
    }
    Dequeue(added == VideoRenderFramesInterface::kRenderNow);
  });
}

void IncomingVideoStream::Dequeue(bool render_now) {
  std::optional<VideoFrame> frame;
  uint32_t wait_ms = 0;
  bool pending = false;
  {
    MutexLock lock(&mutex_);
    if (render_now || render_buffers_->GetRenderDecision(clock_->TimeInMilliseconds()) ==
                          VideoRenderFramesInterface::kDecisionRender) {
      frame = render_buffers_->FrameToRender();
    }
    // The flag is set under the lock before posting, so frames arriving meanwhile do not start a
    // second chain of delayed tasks.
    pending = render_buffers_->HasPendingFrames() && !release_scheduled_;
    if (pending) {
      wait_ms = render_buffers_->TimeToNextFrameRelease();
      release_scheduled_ = true;
    }
  }
  // Called without the lock, so a slow renderer does not hold up the statistics calls.
  if (frame) callback_->OnFrame(*frame);
  if (pending) {
    render_queue_.PostDelayedTask(
        [this] {
          {
            MutexLock lock(&mutex_);
            // Cleared before Dequeue, or it could not schedule the next release.
            release_scheduled_ = false;
          }
          Dequeue(false);
        },
        wait_ms);
  }
}

VideoRenderFramesInterface::Stats IncomingVideoStream::GetAndResetStats() {
  MutexLock lock(&mutex_);
  return render_buffers_->GetAndResetStats();
}

int32_t IncomingVideoStream::GetAverageCachedTimeMs() {
  MutexLock lock(&mutex_);
  return render_buffers_->GetAverageCachedTimeMs(false);
}

}  // namespace webrtc
