/*
 * Passes each incoming frame to the attached sinks, swapping in a black picture or reporting a
 * discard where a sink's wants call for it. Adding or removing a sink recomputes the merged wants,
 * which the source reads through wants(). One mutex covers the sink list, the merged wants and the
 * cached black buffer, so these stay consistent between the threads that feed frames and those
 * that manage sinks.
 */
#include "media/base/video_broadcaster.h"

#include <algorithm>
#include <numeric>

#include "api/video/i420_buffer.h"
#include "rtc_base/logging.h"

namespace rtc {

VideoBroadcaster::VideoBroadcaster() = default;
VideoBroadcaster::~VideoBroadcaster() = default;

void VideoBroadcaster::AddOrUpdateSink(VideoSinkInterface<webrtc::VideoFrame>* sink, const VideoSinkWants& wants) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(sinks_and_wants_lock_);
  VideoSourceBase::AddOrUpdateSink(sink, wants);
  UpdateWants();
}

// Blocks while a frame is being delivered. As the mutex is not recursive, calling this from a
// sink's OnFrame() would deadlock.
void VideoBroadcaster::RemoveSink(VideoSinkInterface<webrtc::VideoFrame>* sink) {
  std::lock_guard<std::mutex> lock(sinks_and_wants_lock_);
  VideoSourceBase::RemoveSink(sink);
  UpdateWants();
}

// True as soon as one sink is attached, whatever its wants are.
bool VideoBroadcaster::frame_wanted() const {
  std::lock_guard<std::mutex> lock(sinks_and_wants_lock_);
  return !sink_pairs().empty();
}

VideoSinkWants VideoBroadcaster::wants() const {
  std::lock_guard<std::mutex> lock(sinks_and_wants_lock_);
  return current_wants_;
}

void VideoBroadcaster::OnFrame(const webrtc::VideoFrame& frame) {
  // Sinks are called under the lock so that RemoveSink() returning means no further call.
  std::lock_guard<std::mutex> lock(sinks_and_wants_lock_);
  for (const SinkPair& pair : sink_pairs()) {
    // Tested before black_frames, so a sink that wants both gets a discard for a turned frame, not
    // a black one.
    if (pair.wants.rotation_applied && frame.rotation() != webrtc::kVideoRotation_0) {
      // The source should have turned it; a sink that asked for upright frames never gets a turned one.
      RTC_LOG(LS_WARNING) << "Discarding frame with unexpected rotation";
      pair.sink->OnDiscardedFrame();
      continue;
    }
    if (pair.wants.black_frames) {
      const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& black = GetBlackFrameBuffer(frame.width(), frame.height());
      if (!black) {
        pair.sink->OnDiscardedFrame();
        continue;
      }
      // Rotation, timestamps and id are carried over so that the sink's timeline continues
      // unbroken.
      webrtc::VideoFrame black_frame = webrtc::VideoFrame::Builder()
                                           .set_video_frame_buffer(black)
                                           .set_rotation(frame.rotation())
                                           .set_timestamp_us(frame.timestamp_us())
                                           .set_timestamp_rtp(frame.timestamp())
                                           .set_ntp_time_ms(frame.ntp_time_ms())
                                           .set_id(frame.id())
                                           .build();
      pair.sink->OnFrame(black_frame);
      continue;
    }
    pair.sink->OnFrame(frame);
  }
}

void VideoBroadcaster::OnDiscardedFrame() {
  std::lock_guard<std::mutex> lock(sinks_and_wants_lock_);
  for (const SinkPair& pair : sink_pairs()) pair.sink->OnDiscardedFrame();
}

// The caller must hold the lock. Starting from fresh wants each time lets the caps loosen again
// when a strict sink leaves.
void VideoBroadcaster::UpdateWants() {
  VideoSinkWants wants;
  wants.rotation_applied = false;
  wants.resolution_alignment = 1;
  for (const SinkPair& pair : sink_pairs()) {
    if (pair.wants.rotation_applied) wants.rotation_applied = true;
    wants.max_pixel_count = std::min(wants.max_pixel_count, pair.wants.max_pixel_count);
    if (pair.wants.target_pixel_count &&
        (!wants.target_pixel_count || *pair.wants.target_pixel_count < *wants.target_pixel_count))
      wants.target_pixel_count = pair.wants.target_pixel_count;
    wants.max_framerate_fps = std::min(wants.max_framerate_fps, pair.wants.max_framerate_fps);
    // Raises zero or negative values to 1, as a zero would turn the common multiple into 0.
    const int alignment = std::max(1, pair.wants.resolution_alignment);
    // The least common multiple satisfies every sink at once: 4 and 6 give 12, where the larger of
    // the two would fail the first.
    wants.resolution_alignment = std::lcm(wants.resolution_alignment, alignment);
  }
  // Target and cap may come from different sinks: a target of 800 with another sink's cap of 500
  // becomes 500.
  if (wants.target_pixel_count && *wants.target_pixel_count >= wants.max_pixel_count)
    wants.target_pixel_count = wants.max_pixel_count;
  current_wants_ = wants;
}

// The caller must hold the lock. One buffer is kept and reused until the size changes; the
// returned reference is to that member, so a later call with another size changes what it refers
// to.
const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& VideoBroadcaster::GetBlackFrameBuffer(int width, int height) {
  if (!black_frame_buffer_ || black_frame_buffer_->width() != width || black_frame_buffer_->height() != height) {
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
    webrtc::I420Buffer::SetBlack(buffer.get());
    black_frame_buffer_ = buffer;
  }
  return black_frame_buffer_;
}

}  // namespace rtc
