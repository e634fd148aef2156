/*
 * Passes frames from a capturer to the registered sinks, turned upright first if the sinks ask for
 * it. Each sink change sends the broadcaster's combined wants to the video adapter, and AdaptFrame
 * uses them to pick a size or reject a frame. AdaptFrame only computes numbers: OnFrame neither
 * calls it nor scales, so cropping and scaling are up to the caller. The mutex guards only the
 * stats.
 */
#include "media/base/adapted_video_track_source.h"

#include "api/video/i420_buffer.h"
#include "rtc_base/logging.h"

namespace rtc {

AdaptedVideoTrackSource::AdaptedVideoTrackSource() = default;

AdaptedVideoTrackSource::AdaptedVideoTrackSource(int required_alignment) : video_adapter_(required_alignment) {}

AdaptedVideoTrackSource::~AdaptedVideoTrackSource() = default;

// Returns false until AdaptFrame has run once.
bool AdaptedVideoTrackSource::GetStats(Stats* stats) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  if (!stats_ || !stats) return false;
  *stats = *stats_;
  return true;
}

void AdaptedVideoTrackSource::AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                                              const rtc::VideoSinkWants& wants) {
  broadcaster_.AddOrUpdateSink(sink, wants);
  OnSinkWantsChanged(broadcaster_.wants());
}

void AdaptedVideoTrackSource::RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  broadcaster_.RemoveSink(sink);
  // Without this the adapter would keep obeying the limits of the sink that just left.
  OnSinkWantsChanged(broadcaster_.wants());
}

void AdaptedVideoTrackSource::OnSinkWantsChanged(const rtc::VideoSinkWants& wants) {
  video_adapter_.OnSinkWants(wants);
}

bool AdaptedVideoTrackSource::apply_rotation() {
  return broadcaster_.wants().rotation_applied;
}

void AdaptedVideoTrackSource::OnFrame(const webrtc::VideoFrame& frame) {
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer) return;
  // Only I420 can be turned here; native buffers keep their rotation for the sink to apply.
  if (apply_rotation() && frame.rotation() != webrtc::kVideoRotation_0 &&
      (buffer->type() == webrtc::VideoFrameBuffer::Type::kI420 ||
       buffer->type() == webrtc::VideoFrameBuffer::Type::kI420A)) {
    rtc::scoped_refptr<webrtc::I420Buffer> rotated =
        webrtc::I420Buffer::Rotate(*buffer->GetI420(), frame.rotation());
    if (!rotated) {
      RTC_LOG(LS_WARNING) << "AdaptedVideoTrackSource: rotation failed; frame dropped";
      broadcaster_.OnDiscardedFrame();
      return;
    }
    // The input is const, so a copy takes the new buffer and keeps the frame's other fields.
    webrtc::VideoFrame upright = frame;
    upright.set_video_frame_buffer(rotated);
    // Must change together with the buffer, or a sink would turn the picture a second time.
    upright.set_rotation(webrtc::kVideoRotation_0);
    // The rectangle is in the coordinates of the unrotated picture.
    if (upright.has_update_rect()) upright.clear_update_rect();
    broadcaster_.OnFrame(upright);
    return;
  }
  broadcaster_.OnFrame(frame);
}

bool AdaptedVideoTrackSource::AdaptFrame(int width, int height, int64_t time_us, int* out_width, int* out_height,
                                         int* crop_width, int* crop_height, int* crop_x, int* crop_y) {
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    // Stored before any rejection, so the stats show the input size even while no sink wants
    // frames.
    stats_ = Stats{width, height};
  }
  if (!broadcaster_.frame_wanted()) return false;
  // The adapter takes nanoseconds. On success the crop is centred: 960 of 1280 columns gives a
  // crop_x of 160.
  if (!video_adapter_.AdaptFrameResolution(width, height, time_us * 1000, crop_width, crop_height, out_width,
                                           out_height)) {
    broadcaster_.OnDiscardedFrame();
    return false;
  }
  *crop_x = (width - *crop_width) / 2;
  *crop_y = (height - *crop_height) / 2;
  return true;
}

}  // namespace rtc
