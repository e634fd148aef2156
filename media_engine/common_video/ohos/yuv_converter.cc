/*
 * Turns an external OES texture into I420 in memory, with the GPU doing the colour conversion. A
 * caller's request is run on the converter thread, where the frame size decides the geometry, one
 * frame buffer takes three draws of the same texture, and a single read-back fetches Y, U and V
 * together. The shader callback holds what differs between the draws: a plane has to be selected
 * before its draw, because coefficients and sample step are uploaded while the shader is prepared.
 * Until Init has made the drawer, conversions return null.
 */
#include "common_video/ohos/yuv_converter.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <cstdlib>
#include <mutex>

#include "common_video/ohos/ohos_egl_context_manager.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace webrtc {
namespace {

// Each output pixel packs four consecutive samples of one plane.
const char kConversionFragmentShader[] = R"(#extension GL_OES_EGL_image_external : require
precision highp float;
varying vec2 vTexCoord;
uniform samplerExternalOES texture;
uniform vec2 xUnit;
uniform vec4 coeffs;
void main() {
  gl_FragColor.r = coeffs.a + dot(coeffs.rgb, texture2D(texture, vTexCoord - 1.5 * xUnit).rgb);
  gl_FragColor.g = coeffs.a + dot(coeffs.rgb, texture2D(texture, vTexCoord - 0.5 * xUnit).rgb);
  gl_FragColor.b = coeffs.a + dot(coeffs.rgb, texture2D(texture, vTexCoord + 0.5 * xUnit).rgb);
  gl_FragColor.a = coeffs.a + dot(coeffs.rgb, texture2D(texture, vTexCoord + 1.5 * xUnit).rgb);
}
)";

}  // namespace

// A stride that is a multiple of 8 keeps both stride / 4 (pixels in a Y row) and stride / 8
// (pixels in a U or V half row) whole. For 636x360, 643 / 8 = 80 gives a stride of 640, 180 chroma
// rows and a frame buffer of 160x540.
YuvConversionGeometry YuvGeometryOf(int width, int height) {
  YuvConversionGeometry g;
  g.stride = ((width + 7) / 8) * 8;
  g.uv_height = (height + 1) / 2;
  g.frame_buffer_width = g.stride / 4;
  g.frame_buffer_height = height + g.uv_height;
  return g;
}

// Needs the GL context current once SetSize has made the objects; while both ids are 0 no GL call
// is made.
GLTextureFrameBuffer::~GLTextureFrameBuffer() {
  if (texture_id_) glDeleteTextures(1, &texture_id_);
  if (frame_buffer_id_) glDeleteFramebuffers(1, &frame_buffer_id_);
}

bool GLTextureFrameBuffer::SetSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    RTC_LOG(LS_ERROR) << "GLTextureFrameBuffer::SetSize, invalid width:" << width << ", height:" << height;
    return false;
  }
  // Frames of an unchanged size keep the storage. A failed attempt leaves 0x0 behind, which no
  // valid size matches, so it gets past this line again.
  if (width == width_ && height == height_) return true;
  width_ = width;
  height_ = height;
  if (!texture_id_) glGenTextures(1, &texture_id_);
  if (!frame_buffer_id_) glGenFramebuffers(1, &frame_buffer_id_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_id_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer_id_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_id_, 0);
  bool ok = true;
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    RTC_LOG(LS_ERROR) << "GLTextureFrameBuffer::SetSize, glCheckFramebufferStatus failed!";
    // The next frame of this size tries again.
    width_ = height_ = 0;
    ok = false;
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  return ok;
}

void YuvConverter::ShaderCallback::SetPlaneY() {
  coeffs_ = y_coeffs_;
  step_size_ = 1.0f;
}
void YuvConverter::ShaderCallback::SetPlaneU() {
  coeffs_ = u_coeffs_;
  step_size_ = 2.0f;
}
void YuvConverter::ShaderCallback::SetPlaneV() {
  coeffs_ = v_coeffs_;
  step_size_ = 2.0f;
}
void YuvConverter::ShaderCallback::OnNewShader(const std::shared_ptr<ShaderProgram>& /*program*/) {}
void YuvConverter::ShaderCallback::OnPrepareShader(const std::shared_ptr<ShaderProgram>& program,
                                                   const float* /*matrix*/, int frame_width, int /*frame_height*/,
                                                   int /*viewport_width*/, int /*viewport_height*/) {
  program->SetFloat4v("coeffs", coeffs_, 4);
  // Texture coordinates run from 0 to 1 over the frame, hence the division by its width. For Y the
  // first output pixel is centred at 2 / width, and the shader's offset of -1.5 steps lands at 0.5
  // / width, the middle of the first column. For chroma it is 4 / width less 3 / width, the edge
  // between the first two columns.
  program->SetFloat2("xUnit", step_size_ / static_cast<float>(frame_width), 0);
}

void YuvConverter::Init() {
  shader_callback_ = std::make_shared<ShaderCallback>();
  drawer_ = std::make_shared<OhosGLDrawer>(kConversionFragmentShader, shader_callback_);
  drawer_->CreateVertexBuffers();
}

void YuvConverter::Release() {
  if (drawer_) drawer_->ReleaseVertexBuffers();
}

rtc::scoped_refptr<I420Buffer> YuvConverter::Convert(OhosVideoBuffer* buffer) {
  if (!thread_ || !buffer) return nullptr;
  // Invoke returns only after the lambda ran, so the raw buffer pointer has to stay valid just for
  // the length of this call.
  return thread_->Invoke<rtc::scoped_refptr<I420Buffer>>(RTC_FROM_HERE_WITH_FUNCTION("Convert"),
                                                         [this, buffer] { return ConvertOnThread(buffer); });
}

rtc::scoped_refptr<I420Buffer> YuvConverter::ConvertOnThread(OhosVideoBuffer* buffer) {
  if (!drawer_) {
    RTC_LOG(LS_ERROR) << "YuvConverter::Convert, drawer is nullptr!";
    return nullptr;
  }
  const int width = buffer->width();
  const int height = buffer->height();
  if (!IsSupportedGlFrameSize(width, height)) {
    RTC_LOG(LS_ERROR) << "YuvConverter::Convert, unsupported size " << width << "x" << height;
    return nullptr;
  }
  const YuvConversionGeometry g = YuvGeometryOf(width, height);
  if (!frame_buffer_.SetSize(g.frame_buffer_width, g.frame_buffer_height)) {
    RTC_LOG(LS_ERROR) << "YuvConverter::Convert, SetSize failed!";
    return nullptr;
  }
  const TextureInfo info = buffer->GetTextureInfo();
  // The picture spans `width` of the `stride` samples of a row: the texture's x is stretched by stride / width
  // so each sample lands on its own column, and the columns past the width are cropped below.
  float render_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  render_matrix[0] = static_cast<float>(g.stride) / static_cast<float>(width);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer_.GetFrameBufferId());
  bool drawn = false;
  {
    // One lock spans all three draws, so no other holder of this mutex can change the picture
    // between planes. The shared_ptr is declared first and so outlives the lock_guard.
    std::shared_ptr<std::mutex> texture_mutex = OhosEGLContextManager::Instance().GetTextureMutex(info.textureId);
    std::lock_guard<std::mutex> lock(*texture_mutex);
    // A texture its producer deleted would leave the last frame's pixels in the frame buffer.
    if (glIsTexture(info.textureId)) {
      // For 640x480, Y fills 160x480 pixels from the origin, U 80x240 at (0, 480) and V 80x240 at
      // (80, 480).
      shader_callback_->SetPlaneY();
      drawer_->DrawFrame(info, render_matrix, width, height, 0, 0, g.stride / 4, height);
      shader_callback_->SetPlaneU();
      drawer_->DrawFrame(info, render_matrix, width, height, 0, height, g.stride / 8, g.uv_height);
      shader_callback_->SetPlaneV();
      drawer_->DrawFrame(info, render_matrix, width, height, g.stride / 8, height, g.stride / 8, g.uv_height);
      drawn = true;
    }
  }
  if (!drawn) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    RTC_LOG(LS_ERROR) << "YuvConverter::Convert, invalid texture:" << info.textureId;
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(g.stride) * g.frame_buffer_height;
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(bytes));
  if (!pixels) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    RTC_LOG(LS_ERROR) << "YuvConverter::Convert, glReadPixels malloc failed!";
    return nullptr;
  }
  // A row is frame_buffer_width * 4 = stride bytes, a multiple of 4, so this alignment adds no
  // padding and `bytes` is exact.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, g.frame_buffer_width, g.frame_buffer_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const uint8_t* y_plane = pixels;
  // U and V lie side by side in each chroma row, so both keep the full stride: at 640x480 U starts
  // at byte 307200 and V 320 bytes later.
  const uint8_t* u_plane = pixels + static_cast<size_t>(height) * g.stride;
  const uint8_t* v_plane = u_plane + g.stride / 2;
  // As wide as the frame: the padding to the stride is no picture.
  rtc::scoped_refptr<I420Buffer> i420 =
      I420Buffer::Copy(width, height, y_plane, g.stride, u_plane, g.stride, v_plane, g.stride);
  std::free(pixels);
  return i420;
}

}  // namespace webrtc
