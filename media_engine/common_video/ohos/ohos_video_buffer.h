// webrtc::OhosVideoBuffer: a frame buffer that carries a GL texture of its producer (camera, screen, decoder)
// instead of pixels; TextureInfo and FrameType describe the texture for every GL user. Immutable; any thread.
#ifndef COMMON_VIDEO_OHOS_OHOS_VIDEO_BUFFER_H_
#define COMMON_VIDEO_OHOS_OHOS_VIDEO_BUFFER_H_

#include <cstdint>

#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"

namespace webrtc {

enum FrameType : int32_t {
  kOES = 0,  // an external OES texture
  kRGB = 1,  // a 2D RGBA texture
  kYUV = 2,  // three 2D textures, one per plane, sampled through their red channel
};

struct TextureInfo {
  uint32_t textureId = 0;
  FrameType type = kOES;
  // Column-major 4x4 texture-coordinate transform.
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint32_t yuvTexture[3] = {0, 0, 0};
};

// Frames larger than this (either orientation) or empty are refused by the GL paths.
constexpr int kMaxGlFrameLongSide = 4096;
constexpr int kMaxGlFrameShortSide = 2304;
bool IsSupportedGlFrameSize(int width, int height);

class OhosVideoBuffer : public VideoFrameBuffer {
 public:
  static rtc::scoped_refptr<OhosVideoBuffer> Create(int width, int height, const TextureInfo& info);

  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  TextureInfo GetTextureInfo() const { return info_; }
  // Blocks until "yuv_convert_thread" has read the texture back; null without a converter or on failure.
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;

 protected:
  OhosVideoBuffer(int width, int height, const TextureInfo& info) : width_(width), height_(height), info_(info) {}
  ~OhosVideoBuffer() override = default;

 private:
  const int width_;
  const int height_;
  const TextureInfo info_;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_OHOS_OHOS_VIDEO_BUFFER_H_
