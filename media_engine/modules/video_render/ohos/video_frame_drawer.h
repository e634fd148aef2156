// webrtc::VideoFrameDrawer puts a frame on a GL drawer: it computes the render size and texture transform,
// uploads an I420 frame into three plane textures (YuvUploader) or takes a texture frame's own texture.
// webrtc::Matrix is the 3x3 transform both it and the layout use. On the renderer's render thread.
#ifndef MODULES_VIDEO_RENDER_OHOS_VIDEO_FRAME_DRAWER_H_
#define MODULES_VIDEO_RENDER_OHOS_VIDEO_FRAME_DRAWER_H_

#include <cstdint>
#include <memory>

#include "api/video/video_frame.h"

namespace webrtc {

class OhosGLDrawer;

// Row-major m0..m8; "pre" operations multiply on the right, so they apply to a point first.
class Matrix {
 public:
  Matrix() { Reset(); }
  void Reset();
  void PreTranslate(float dx, float dy);
  void PreScale(float sx, float sy);
  void PreRotate(float degrees);
  void PreConcat(const Matrix& other);
  // `count` points of (x, y) pairs.
  void MapPoints(float* dst, const float* src, int count) const;
  const float* GetValues() const { return m_; }
  // The column-major 4x4 form the vertex shader's matTransform takes.
  void ToGlMatrix(float out[16]) const;

 private:
  void Multiply(const float x[9]);
  float m_[9];
};

class VideoFrameDrawer {
 public:
  class YuvUploader {
   public:
    ~YuvUploader();
    // False (nothing uploaded) for a buffer without an I420 view or with a size or strides it cannot take.
    bool UploadFromBuffer(const VideoFrame& frame);
    const uint32_t* textures() const { return textures_; }
    // What the last upload of plane i sent: its size and whether it was packed into a copy first.
    struct PlaneUpload {
      int width = 0;
      int height = 0;
      bool copied = false;
    };
    const PlaneUpload& last_upload(int plane) const { return last_upload_[plane]; }

   private:
    uint32_t textures_[3] = {0, 0, 0};
    PlaneUpload last_upload_[3];
  };

  VideoFrameDrawer();
  virtual ~VideoFrameDrawer();

  // `drawer` is required; `layout_matrix` may be empty; (x, y, width, height) is the viewport in pixels.
  void DrawFrame(const VideoFrame& frame, const std::shared_ptr<OhosGLDrawer>& drawer,
                 const std::shared_ptr<Matrix>& layout_matrix, int x, int y, int width, int height);

  int render_width() const { return render_width_; }
  int render_height() const { return render_height_; }
  const float* gl_matrix() const { return gl_matrix_; }

 private:
  void CalculateTransformedRenderSize(int width, int height, int rotation,
                                      const std::shared_ptr<Matrix>& layout_matrix);

  const float src_points_[6] = {0, 0, 1, 0, 0, 1};
  float dst_points_[6] = {0, 0, 0, 0, 0, 0};
  float gl_matrix_[16] = {0};
  int render_width_ = 0;
  int render_height_ = 0;
  std::shared_ptr<YuvUploader> yuv_uploader_;
  std::shared_ptr<Matrix> render_matrix_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_RENDER_OHOS_VIDEO_FRAME_DRAWER_H_
