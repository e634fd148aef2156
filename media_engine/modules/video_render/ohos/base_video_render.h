// webrtc::BaseVideoRender: the drawing state of one XComponent renderer (EGL render, frame drawer, surface and
// frame sizes, layout, first-frame report). Everything runs on the renderer's render thread except SetMirror,
// IsMirror and IsInited. webrtc::VideoSizeMeasure measures the layout: the largest rectangle of the frame's
// aspect ratio that fits into the surface.
#ifndef MODULES_VIDEO_RENDER_OHOS_BASE_VIDEO_RENDER_H_
#define MODULES_VIDEO_RENDER_OHOS_BASE_VIDEO_RENDER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/video_render/ohos/video_render_interface.h"

namespace webrtc {

class EGLRender;
class Matrix;
class VideoFrameDrawer;

class VideoSizeMeasure {
 public:
  void SetScaleTypes(VideoScaleMode h_match, VideoScaleMode h_mismatch, VideoScaleMode v_match,
                     VideoScaleMode v_mismatch);
  // The layout size of a frame in a surface.
  void Measure(int surface_width, int surface_height, int frame_width, int frame_height, int* width,
               int* height) const;

 private:
  VideoScaleMode h_match_ = 2;
  VideoScaleMode h_mismatch_ = 2;
  VideoScaleMode v_match_ = 2;
  VideoScaleMode v_mismatch_ = 2;
};

struct RenderViewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class BaseVideoRender : public VideoRenderInterface {
 public:
  BaseVideoRender();
  ~BaseVideoRender() override;

  bool Init(void* window, void* context, int width, int height) override;
  void SizeChange(int width, int height) override;
  void SetScaleType(VideoScaleMode h_match, VideoScaleMode h_mismatch, VideoScaleMode v_match,
                    VideoScaleMode v_mismatch) override;
  void ClearColor(const std::vector<float>& rgba) override;
  // Gives up the surface and the GL state; the renderer can be initialised again on a new surface.
  void Release() override;
  void OnFrame(const VideoFrame& frame) override;
  void AddRenderListener(std::shared_ptr<VideoRenderListener> listener) override;
  void RemoveRenderListener(std::shared_ptr<VideoRenderListener> listener) override;
  void SetMirror(bool mirror) override { mirror_ = mirror; }
  bool IsMirror() override { return mirror_; }
  bool IsInited() override { return inited_; }

  // For tests: the geometry of the last layout and draw.
  int layout_width() const { return layout_width_; }
  int layout_height() const { return layout_height_; }
  const RenderViewport& viewport() const { return viewport_; }
  const std::shared_ptr<Matrix>& layout_matrix() const { return layout_matrix_; }
  // (x, y, w, h) of the picture for a frame of the rotated size: updates frame info, layout and matrix.
  RenderViewport UpdateDrawMatrix(int width, int height, int rotation);

 private:
  void UpdateSurfaceSize(int width, int height);
  void UpdateLayoutAspectRatio();
  void UpdateFrameInfo(int width, int height, int rotation);

  std::shared_ptr<EGLRender> gl_render_;
  std::shared_ptr<VideoFrameDrawer> frame_drawer_;
  std::shared_ptr<VideoSizeMeasure> size_measure_;
  std::shared_ptr<Matrix> layout_matrix_;
  std::vector<std::shared_ptr<VideoRenderListener>> listeners_;
  std::string tag_;
  std::atomic<bool> mirror_{false};
  std::atomic<bool> inited_{false};
  int surface_width_ = 0;
  int surface_height_ = 0;
  int layout_surface_width_ = 0;
  int layout_surface_height_ = 0;
  int layout_width_ = 0;
  int layout_height_ = 0;
  int frame_width_ = 0;
  int frame_height_ = 0;
  int frame_rotation_ = 0;
  float layout_aspect_ratio_ = 0;
  bool first_frame_reported_ = false;
  RenderViewport viewport_;
  std::mutex lock_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_RENDER_OHOS_BASE_VIDEO_RENDER_H_
