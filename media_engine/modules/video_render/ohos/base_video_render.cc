/*
 * Draws video frames centred on a native window, keeping their aspect ratio. Init sets up the EGL
 * side, while new surface sizes and new frame sizes both lead to one layout computation, which
 * waits until the two are known. OnFrame filters out frames that can't be drawn, has
 * UpdateDrawMatrix turn the layout into a texture matrix and a viewport, and hands both to the
 * frame drawer along with the EGL renderer. Release drops the GL objects but keeps sizes,
 * listeners and the mirror flag, so a later Init carries on with them.
 */
#include "modules/video_render/ohos/base_video_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/video_render/ohos/egl_render.h"
#include "modules/video_render/ohos/video_frame_drawer.h"
#include "rtc_base/logging.h"

namespace webrtc {

void VideoSizeMeasure::SetScaleTypes(VideoScaleMode h_match, VideoScaleMode h_mismatch, VideoScaleMode v_match,
                                     VideoScaleMode v_mismatch) {
  h_match_ = h_match;
  h_mismatch_ = h_mismatch;
  v_match_ = v_match;
  v_mismatch_ = v_mismatch;
}

// Each side is the smaller of the surface side and the length the other surface side allows. For
// 640x480 in 1080x1920 the aspect is 1.333: the width is min(1080, 2560) = 1080 and the height
// min(1920, 810) = 810.
void VideoSizeMeasure::Measure(int surface_width, int surface_height, int frame_width, int frame_height, int* width,
                               int* height) const {
  // A frame width or height of 0 ends up as aspect 0, which selects the whole surface and keeps
  // the division by the aspect below away from zero.
  const float aspect = frame_height == 0 ? 0.f : static_cast<float>(frame_width) / static_cast<float>(frame_height);
  if (aspect == 0) {
    *width = surface_width;
    *height = surface_height;
    return;
  }
  *width = std::min(surface_width, static_cast<int>(std::lround(aspect * surface_height)));
  *height = std::min(surface_height, static_cast<int>(std::lround(surface_width / aspect)));
}

BaseVideoRender::BaseVideoRender()
    : size_measure_(std::make_shared<VideoSizeMeasure>()),
      layout_matrix_(std::make_shared<Matrix>()),
      tag_("[BaseVideoRender@" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "]") {}

BaseVideoRender::~BaseVideoRender() = default;

// After a failure inited_ stays false, so the next call starts over with fresh objects. Until then
// the EGL renderer exists without a surface, and OnFrame drops frames on that ground.
bool BaseVideoRender::Init(void* window, void* context, int width, int height) {
  // A second call succeeds without looking at its arguments; moving to another window takes a
  // Release first.
  if (inited_) return true;
  RTC_LOG(LS_INFO) << "BaseVideoRender" << " Init. window: " << window << ", context: " << context
                   << ", width: " << width << ", height: " << height << tag_;
  gl_render_ = std::make_shared<EGLRender>();
  frame_drawer_ = std::make_shared<VideoFrameDrawer>();
  if (!gl_render_->InitContext(window, context, width, height)) {
    RTC_LOG(LS_ERROR) << "BaseVideoRender" << " Init, failed. this: " << tag_;
    return false;
  }
  UpdateSurfaceSize(width, height);
  inited_ = true;
  return true;
}

void BaseVideoRender::SizeChange(int width, int height) {
  if (width != surface_width_ || height != surface_height_) UpdateSurfaceSize(width, height);
}

void BaseVideoRender::UpdateSurfaceSize(int width, int height) {
  // The size may arrive before Init, when there is no EGL renderer yet; the fields below still
  // take it, so the layout doesn't depend on GL.
  if (gl_render_) gl_render_->UpdateSize(width, height);
  surface_width_ = width;
  surface_height_ = height;
  RTC_LOG(LS_INFO) << "BaseVideoRender" << " UpdateSurfaceSize. " << width << "x" << height << tag_;
  UpdateLayoutAspectRatio();
}

void BaseVideoRender::UpdateLayoutAspectRatio() {
  // With one of the sizes still unknown the previous layout stays as it is, and nothing is logged.
  if (surface_width_ == 0 || surface_height_ == 0 || frame_width_ == 0 || frame_height_ == 0) return;
  const int previous_width = layout_width_, previous_height = layout_height_;
  // The surface size is stored with the layout measured from it, so that UpdateDrawMatrix centres
  // the viewport in the same surface.
  layout_surface_width_ = surface_width_;
  layout_surface_height_ = surface_height_;
  size_measure_->Measure(surface_width_, surface_height_, frame_width_, frame_height_, &layout_width_,
                         &layout_height_);
  // This is the ratio of the rounded rectangle, not of the frame: 3x2 in 100x100 gives 100x67, so
  // 1.4925 instead of 1.5. UpdateDrawMatrix crops away the difference.
  layout_aspect_ratio_ =
      layout_height_ == 0 ? 0.f : static_cast<float>(layout_width_) / static_cast<float>(layout_height_);
  RTC_LOG(LS_INFO) << "BaseVideoRender" << " UpdateLayoutAspectRatio, layout: " << layout_width_ << "x"
                   << layout_height_ << ", pre: " << previous_width << "x" << previous_height
                   << ", render: " << layout_surface_width_ << "x" << layout_surface_height_
                   << ", surface: " << surface_width_ << "x" << surface_height_ << ", tid: " << tag_;
}

void BaseVideoRender::SetScaleType(VideoScaleMode h_match, VideoScaleMode h_mismatch, VideoScaleMode v_match,
                                   VideoScaleMode v_mismatch) {
  RTC_LOG(LS_INFO) << "SetScaleType. h_match: " << h_match << ", h_mismatch: " << h_mismatch
                   << ", v_match: " << v_match << ", v_mismatch: " << v_mismatch;
  size_measure_->SetScaleTypes(h_match, h_mismatch, v_match, v_mismatch);
  UpdateLayoutAspectRatio();
}

void BaseVideoRender::ClearColor(const std::vector<float>& rgba) {
  RTC_LOG(LS_INFO) << "BaseVideoRender" << " ClearColor." << tag_;
  if (rgba.size() != 4) {
    RTC_LOG(LS_WARNING) << "BaseVideoRender ClearColor needs four components, got " << rgba.size();
    return;
  }
  if (gl_render_) gl_render_->ClearColor(rgba.data());
}

void BaseVideoRender::Release() {
  RTC_LOG(LS_INFO) << "BaseVideoRender" << " Release." << tag_;
  // The drawer's uploader deletes GL textures when it is destroyed, which needs the EGL context,
  // so it goes before the context does.
  frame_drawer_.reset();
  if (gl_render_) {
    gl_render_->Release();
    gl_render_.reset();
  }
  // A new surface initialises the renderer again.
  inited_ = false;
}

void BaseVideoRender::OnFrame(const VideoFrame& frame) {
  // Having an EGL renderer is not enough: Init also succeeds when no window surface could be
  // created.
  if (!gl_render_ || !gl_render_->HasSurface()) {
    RTC_LOG(LS_INFO) << "BaseVideoRender" << " Dropping frame - No surface." << tag_;
    return;
  }
  if (!frame_drawer_) {
    RTC_LOG(LS_INFO) << "BaseVideoRender" << " Dropping frame - No drawer" << tag_;
    return;
  }
  if (!frame.video_frame_buffer() || !IsSupportedGlFrameSize(frame.width(), frame.height())) {
    RTC_LOG(LS_WARNING) << "BaseVideoRender" << " Dropping frame - size " << frame.width() << "x" << frame.height()
                        << tag_;
    return;
  }
  // Listeners hear of the first frame once per renderer object. Release doesn't clear the flag, so
  // a new surface brings no second report.
  if (!first_frame_reported_) {
    first_frame_reported_ = true;
    for (const auto& listener : listeners_) listener->OnFirstFrameRendered();
    RTC_LOG(LS_INFO) << "BaseVideoRender" << " Reporting first rendered frame." << ", tid: " << tag_;
  }
  const int rotation = static_cast<int>(frame.rotation());
  // A quarter turn exchanges the sides, so the layout sees 640x480 turned by 90 as 480x640.
  const bool swap = rotation % 180 != 0;
  const RenderViewport viewport =
      UpdateDrawMatrix(swap ? frame.height() : frame.width(), swap ? frame.width() : frame.height(), rotation);
  std::shared_ptr<EGLRender> gl_render = gl_render_;
  std::shared_ptr<Matrix> matrix = layout_matrix_;
  frame_drawer_->DrawFrame(frame, gl_render, matrix, viewport.x, viewport.y, viewport.width, viewport.height);
}

// Width and height are those after rotation and must not be 0, since the frame aspect is a
// quotient of them.
RenderViewport BaseVideoRender::UpdateDrawMatrix(int width, int height, int rotation) {
  std::lock_guard<std::mutex> lock(lock_);
  UpdateFrameInfo(width, height, rotation);
  const float frame_aspect = static_cast<float>(frame_width_) / static_cast<float>(frame_height_);
  // Before a layout exists its ratio is 0; the frame's own ratio then leaves both scales at 1.
  const float drawn = layout_aspect_ratio_ > 0 ? layout_aspect_ratio_ : frame_aspect;
  float scale_x = 1, scale_y = 1;
  if (frame_aspect > drawn)
    scale_x = drawn / frame_aspect;
  else
    scale_y = frame_aspect / drawn;
  // Each Pre call acts on a point before the calls above it, so read upwards: centre to origin,
  // crop, mirror, back. Mirrored with scale_x 0.995, x = 0 goes to -0.5, -0.4975, 0.4975 and
  // 0.9975.
  layout_matrix_->Reset();
  layout_matrix_->PreTranslate(0.5f, 0.5f);
  if (IsMirror()) layout_matrix_->PreScale(-1, 1);
  layout_matrix_->PreScale(scale_x, scale_y);
  layout_matrix_->PreTranslate(-0.5f, -0.5f);
  viewport_.width = layout_width_;
  viewport_.height = layout_height_;
  // Integer division leaves an odd remaining pixel on the far side: (1280 - 405) / 2 = 437, with
  // 438 beyond the picture.
  viewport_.x = (layout_surface_width_ - layout_width_) / 2;
  viewport_.y = (layout_surface_height_ - layout_height_) / 2;
  return viewport_;
}

void BaseVideoRender::UpdateFrameInfo(int width, int height, int rotation) {
  if (width == frame_width_ && height == frame_height_ && rotation == frame_rotation_) return;
  RTC_LOG(LS_INFO) << "BaseVideoRender" << " Reporting frame resolution changed to " << width << "x" << height
                   << " with rotation " << rotation << ", from " << frame_width_ << "x" << frame_height_
                   << " with rotation " << frame_rotation_ << tag_;
  const bool size_changed = width != frame_width_ || height != frame_height_;
  frame_width_ = width;
  frame_height_ = height;
  frame_rotation_ = rotation;
  // A turn by 180 changes only the rotation, so it is logged but the layout stands.
  if (size_changed) UpdateLayoutAspectRatio();
}

void BaseVideoRender::AddRenderListener(std::shared_ptr<VideoRenderListener> listener) {
  // Refusing duplicates keeps each listener to one call per event and lets RemoveRenderListener
  // stop at the first match.
  if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(std::move(listener));
}

void BaseVideoRender::RemoveRenderListener(std::shared_ptr<VideoRenderListener> listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

}  // namespace webrtc
