// webrtc::YuvConverter turns a texture frame into I420 on "yuv_convert_thread": three draws of the texture
// into an RGBA frame buffer (one per plane, four samples per pixel), one read-back, one copy.
// webrtc::GLTextureFrameBuffer is that frame buffer with its texture. All GL work on the converter thread.
#ifndef COMMON_VIDEO_OHOS_YUV_CONVERTER_H_
#define COMMON_VIDEO_OHOS_YUV_CONVERTER_H_

#include <cstdint>
#include <memory>

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"
#include "common_video/ohos/ohos_gl_drawer.h"

namespace rtc {
class Thread;
}

namespace webrtc {

class OhosVideoBuffer;

class GLTextureFrameBuffer {
 public:
  GLTextureFrameBuffer() = default;
  virtual ~GLTextureFrameBuffer();
  bool SetSize(int width, int height);
  uint32_t GetFrameBufferId() const { return frame_buffer_id_; }
  uint32_t GetTextureId() const { return texture_id_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 private:
  uint32_t frame_buffer_id_ = 0;
  uint32_t texture_id_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// The geometry of one conversion: the I420 rows are `stride` wide (the width raised to a multiple of 8),
// chroma has `uv_height` rows.
struct YuvConversionGeometry {
  int stride;
  int uv_height;
  int frame_buffer_width;   // stride / 4
  int frame_buffer_height;  // height + uv_height
};
YuvConversionGeometry YuvGeometryOf(int width, int height);

class YuvConverter {
 public:
  class ShaderCallback : public OhosGLDrawer::ShaderCallbacks {
   public:
    void SetPlaneY();
    void SetPlaneU();
    void SetPlaneV();
    void OnNewShader(const std::shared_ptr<ShaderProgram>& program) override;
    void OnPrepareShader(const std::shared_ptr<ShaderProgram>& program, const float* matrix, int frame_width,
                         int frame_height, int viewport_width, int viewport_height) override;

   private:
    const float y_coeffs_[4] = {0.256788f, 0.504129f, 0.0979059f, 0.0627451f};
    const float u_coeffs_[4] = {-0.148223f, -0.290993f, 0.439216f, 0.501961f};
    const float v_coeffs_[4] = {0.439216f, -0.367788f, -0.0714274f, 0.501961f};
    const float* coeffs_ = nullptr;
    float step_size_ = 0;
  };

  void SetThread(rtc::Thread* thread) { thread_ = thread; }
  // On the converter thread with its context current.
  void Init();
  void Release();
  // Any thread; blocks until the conversion ran. Null on failure or without a thread.
  rtc::scoped_refptr<I420Buffer> Convert(OhosVideoBuffer* buffer);

  // For tests: the frame buffer of the last conversion.
  const GLTextureFrameBuffer& frame_buffer() const { return frame_buffer_; }

 private:
  rtc::scoped_refptr<I420Buffer> ConvertOnThread(OhosVideoBuffer* buffer);

  std::shared_ptr<OhosGLDrawer> drawer_;
  std::shared_ptr<ShaderCallback> shader_callback_;
  GLTextureFrameBuffer frame_buffer_;
  rtc::Thread* thread_ = nullptr;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_OHOS_YUV_CONVERTER_H_
