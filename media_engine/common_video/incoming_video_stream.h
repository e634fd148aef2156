// The render path of a received video stream: decoded frames go onto the stream's render queue, through a
// render queue (VideoRenderFramesV2 with a cache size, VideoRenderFrames without), and to the renderer
// when the queue releases them.
#ifndef COMMON_VIDEO_INCOMING_VIDEO_STREAM_H_
#define COMMON_VIDEO_INCOMING_VIDEO_STREAM_H_

#include <cstdint>
#include <memory>

#include "api/task_queue/task_queue_factory.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "common_video/video_render_frames.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/task_queue.h"

namespace webrtc {

class Clock;
class VideoRenderBlockStat;

class IncomingVideoStream : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // `callback` (not owned) receives the released frames on the render queue and must outlive the stream.
  IncomingVideoStream(Clock* clock, TaskQueueFactory* task_queue_factory, uint32_t render_delay_ms,
                      int64_t max_cached_frames, std::shared_ptr<VideoRenderBlockStat> block_stat,
                      rtc::VideoSinkInterface<VideoFrame>* callback);
  // Stops the render queue first: frames still queued are dropped.
  ~IncomingVideoStream() override;

  void OnFrame(const VideoFrame& frame) override;

  // From any thread.
  VideoRenderFramesInterface::Stats GetAndResetStats();
  int32_t GetAverageCachedTimeMs();
  bool uses_cache() const { return uses_cache_; }

 private:
  void Dequeue(bool render_now);

  Clock* const clock_;
  const bool uses_cache_;
  rtc::VideoSinkInterface<VideoFrame>* const callback_;
  // The render buffers are used on the render queue; the statistics are read from other threads.
  Mutex mutex_;
  std::unique_ptr<VideoRenderFramesInterface> render_buffers_;
  // One delayed release at a time.
  bool release_scheduled_ = false;
  // Last, so it goes first: its destruction waits for a running task, which may still post to it.
  rtc::TaskQueue render_queue_;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_INCOMING_VIDEO_STREAM_H_
