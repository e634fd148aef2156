/*
 * Implements the changed-area arithmetic of UpdateRect, the frame builder and the frame itself.
 * Builder setters only store values; build passes them to the private constructor, which clips the
 * update rectangle to the buffer, and then adds the colour space. Size queries go to the shared
 * buffer, so a frame without one reports 0 × 0.
 */
#include "api/video/video_frame.h"

#include <algorithm>

namespace webrtc {

void VideoFrame::UpdateRect::Union(const UpdateRect& other) {
  // Empty rectangles need their own path: merging {0, 0, 0, 0} with {3, 4, 5, 6} by the formula
  // below would stretch the result to the origin, giving {0, 0, 8, 10}.
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  // The far edges must be taken before the offsets change, as they depend on the old ones.
  const int right = std::max(offset_x + width, other.offset_x + other.width);
  const int bottom = std::max(offset_y + height, other.offset_y + other.height);
  offset_x = std::min(offset_x, other.offset_x);
  offset_y = std::min(offset_y, other.offset_y);
  width = right - offset_x;
  height = bottom - offset_y;
}

void VideoFrame::UpdateRect::Intersect(const UpdateRect& other) {
  if (other.IsEmpty() || IsEmpty()) {
    MakeEmptyUpdate();
    return;
  }
  const int right = std::min(offset_x + width, other.offset_x + other.width);
  const int bottom = std::min(offset_y + height, other.offset_y + other.height);
  offset_x = std::max(offset_x, other.offset_x);
  offset_y = std::max(offset_y, other.offset_y);
  width = right - offset_x;
  height = bottom - offset_y;
  // Rectangles that are apart or only touch end up here: {0, 0, 10, 10} and {20, 20, 5, 5} give a
  // width of 10 - 20 = -10. All fields are zeroed because IsEmpty asks for both width and height
  // to be 0.
  if (width <= 0 || height <= 0) MakeEmptyUpdate();
}

VideoFrame::Builder::Builder() = default;
VideoFrame::Builder::~Builder() = default;

// The builder keeps its values, so building again gives another frame on the same buffer. Keep the
// argument order in step with the constructor: the time values convert into each other silently.
VideoFrame VideoFrame::Builder::build() {
  VideoFrame frame(id_, video_frame_buffer_, timestamp_us_, timestamp_rtp_, ntp_time_ms_, rotation_, update_rect_);
  frame.set_color_space(color_space_);
  return frame;
}

VideoFrame::Builder& VideoFrame::Builder::set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
  video_frame_buffer_ = buffer;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_timestamp_ms(int64_t timestamp_ms) {
  // Shares its field with set_timestamp_us, so the later call wins; 1234 ms is stored as 1234000.
  timestamp_us_ = timestamp_ms * 1000;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_timestamp_us(int64_t timestamp_us) {
  timestamp_us_ = timestamp_us;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_timestamp_rtp(uint32_t timestamp_rtp) {
  timestamp_rtp_ = timestamp_rtp;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_ntp_time_ms(int64_t ntp_time_ms) {
  ntp_time_ms_ = ntp_time_ms;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_rotation(VideoRotation rotation) {
  rotation_ = rotation;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_id(uint16_t id) {
  id_ = id;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_update_rect(const std::optional<UpdateRect>& update_rect) {
  // Stored unclipped, since the buffer may be set later; clipping waits for build.
  update_rect_ = update_rect;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_color_space(const std::optional<ColorSpace>& color_space) {
  color_space_ = color_space;
  return *this;
}

// Id, RTP and NTP times keep their defaults, and no update rectangle is set.
VideoFrame::VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, VideoRotation rotation,
                       int64_t timestamp_us)
    : video_frame_buffer_(buffer), timestamp_us_(timestamp_us), rotation_(rotation) {}

VideoFrame::VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, uint32_t timestamp_rtp,
                       int64_t render_time_ms, VideoRotation rotation)
    : video_frame_buffer_(buffer),
      timestamp_rtp_(timestamp_rtp),
      timestamp_us_(render_time_ms * 1000),
      rotation_(rotation) {}

// Clipping happens here, not in the frame's set_update_rect, which stores what it is given. In a
// 100 × 50 frame {90, 40, 30, 30} becomes {90, 40, 10, 10}; with a null buffer the rectangle stays
// as passed.
VideoFrame::VideoFrame(uint16_t id, const rtc::scoped_refptr<VideoFrameBuffer>& buffer, int64_t timestamp_us,
                       uint32_t timestamp_rtp, int64_t ntp_time_ms, VideoRotation rotation,
                       const std::optional<UpdateRect>& update_rect)
    : id_(id),
      video_frame_buffer_(buffer),
      timestamp_rtp_(timestamp_rtp),
      ntp_time_ms_(ntp_time_ms),
      timestamp_us_(timestamp_us),
      rotation_(rotation),
      update_rect_(update_rect) {
  // A rectangle is kept only inside the frame.
  if (update_rect_ && buffer) update_rect_->Intersect(UpdateRect{0, 0, buffer->width(), buffer->height()});
}

// Memberwise copying takes another reference to the pixel buffer, while times, rotation and
// rectangle become independent.
VideoFrame::VideoFrame(const VideoFrame&) = default;
VideoFrame::VideoFrame(VideoFrame&&) = default;
VideoFrame& VideoFrame::operator=(const VideoFrame&) = default;
VideoFrame& VideoFrame::operator=(VideoFrame&&) = default;
VideoFrame::~VideoFrame() = default;

int VideoFrame::width() const {
  return video_frame_buffer_ ? video_frame_buffer_->width() : 0;
}

int VideoFrame::height() const {
  return video_frame_buffer_ ? video_frame_buffer_->height() : 0;
}

uint32_t VideoFrame::size() const {
  // A count of pixels, not bytes: 32 × 16 gives 512.
  return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height());
}

VideoFrame::UpdateRect VideoFrame::update_rect() const {
  // The fallback is worked out on each call, so it follows a buffer replaced later. A rectangle
  // that is set but empty is returned as it is.
  return update_rect_.value_or(UpdateRect{0, 0, width(), height()});
}

}  // namespace webrtc
