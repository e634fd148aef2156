/*
 * Turns a video frame into textures and a matrix that a GL drawer can render. DrawFrame first
 * derives the render size and the texture matrix from the frame's rotation and the layout matrix.
 * Frames in memory then go through the uploader as three I420 planes, while native frames hand
 * over their existing texture and are drawn under that texture's mutex. The uploader and the
 * matrices are kept between frames, and uploading needs a current GL context.
 */
#include "modules/video_render/ohos/video_frame_drawer.h"

#include <GLES3/gl3.h>
#include <libyuv/planar_functions.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "api/video/video_frame_buffer.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "common_video/ohos/ohos_gl_drawer.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "rtc_base/logging.h"

namespace webrtc {

void Matrix::Reset() {
  static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(m_, kIdentity, sizeof(m_));
}

// Computes m_ = m_ * x, so the newest factor acts on a point first. Sequences of Pre calls
// therefore read from the last to the first.
void Matrix::Multiply(const float x[9]) {
  // The product is built aside because m_ is read until the last element, and x is m_ itself when
  // a matrix is concatenated with itself.
  float r[9];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      r[row * 3 + col] = m_[row * 3] * x[col] + m_[row * 3 + 1] * x[3 + col] + m_[row * 3 + 2] * x[6 + col];
  std::memcpy(m_, r, sizeof(m_));
}

void Matrix::PreTranslate(float dx, float dy) {
  const float x[9] = {1, 0, dx, 0, 1, dy, 0, 0, 1};
  Multiply(x);
}

void Matrix::PreScale(float sx, float sy) {
  const float x[9] = {sx, 0, 0, 0, sy, 0, 0, 0, 1};
  Multiply(x);
}

// Positive degrees take the x axis towards the y axis: at 90, (1, 0) becomes (0, 1).
void Matrix::PreRotate(float degrees) {
  const double radians = degrees * 3.141592653589793 / 180;
  const float c = static_cast<float>(std::cos(radians));
  const float s = static_cast<float>(std::sin(radians));
  const float x[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  Multiply(x);
}

void Matrix::PreConcat(const Matrix& other) { Multiply(other.m_); }

// The count is in points, two floats each. The third row is ignored, which is right for the affine
// matrices built here.
void Matrix::MapPoints(float* dst, const float* src, int count) const {
  for (int i = 0; i < count; ++i) {
    const float x = src[2 * i], y = src[2 * i + 1];
    dst[2 * i] = m_[0] * x + m_[1] * y + m_[2];
    dst[2 * i + 1] = m_[3] * x + m_[4] * y + m_[5];
  }
}

void Matrix::ToGlMatrix(float out[16]) const {
  // GL expects columns one after another, so the row-major values are transposed; z passes through
  // unchanged and the translation lands in elements 12 and 13.
  const float gl[16] = {m_[0], m_[3], 0, 0, m_[1], m_[4], 0, 0, 0, 0, 1, 0, m_[2], m_[5], 0, m_[8]};
  std::memcpy(out, gl, sizeof(gl));
}

// Names still 0 are ignored by glDeleteTextures, so an uploader that never uploaded is fine too.
VideoFrameDrawer::YuvUploader::~YuvUploader() { glDeleteTextures(3, textures_); }

// All planes are checked before the first GL call, so a refused frame leaves the textures of the
// previous one untouched.
bool VideoFrameDrawer::YuvUploader::UploadFromBuffer(const VideoFrame& frame) {
  const int width = frame.width();
  const int height = frame.height();
  rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  const I420BufferInterface* i420 = buffer ? buffer->GetI420() : nullptr;
  // Other memory formats are converted first.
  rtc::scoped_refptr<I420BufferInterface> converted;
  if (buffer && !i420) {
    // The converted buffer is held by reference here because i420 is only a raw pointer into it.
    converted = buffer->ToI420();
    i420 = converted.get();
  }
  if (!i420 || !IsSupportedGlFrameSize(width, height)) {
    RTC_LOG(LS_WARNING) << "VideoFrameDrawer: dropping a frame of " << width << "x" << height
                        << (i420 ? "" : " without I420 pixels");
    return false;
  }
  const int widths[3] = {width, width / 2, width / 2};
  const int heights[3] = {height, height / 2, height / 2};
  const int strides[3] = {i420->StrideY(), i420->StrideU(), i420->StrideV()};
  const uint8_t* planes[3] = {i420->DataY(), i420->DataU(), i420->DataV()};
  for (int i = 0; i < 3; ++i) {
    // Rows are read widths[i] bytes at a time, so a shorter or negative stride can't be used.
    if (strides[i] < widths[i] || !planes[i]) {
      RTC_LOG(LS_WARNING) << "VideoFrameDrawer: dropping a frame whose plane " << i << " stride " << strides[i]
                          << " is below its width " << widths[i];
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (widths[i] < 1 || heights[i] < 1) continue;
    std::vector<uint8_t> packed;
    const uint8_t* data = planes[i];
    int row_length = strides[i];
    // The row length becomes the texture width, so padding would show up as picture: at width 100
    // and stride 128, 28 columns of it. Such planes are copied tight first; others are uploaded in
    // place.
    if (strides[i] > widths[i]) {
      packed.assign(static_cast<size_t>(widths[i]) * heights[i], 0);
      libyuv::CopyPlane(planes[i], strides[i], packed.data(), widths[i], widths[i], heights[i]);
      data = packed.data();
      row_length = widths[i];
    }
    glActiveTexture(GL_TEXTURE0 + i);
    if (textures_[i] == 0) {
      glGenTextures(1, &textures_[i]);
      glBindTexture(GL_TEXTURE_2D, textures_[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    // One byte per pixel gives rows of arbitrary length, such as 3 bytes, which works because
    // EGLRender::InitContext sets the unpack alignment to 1. Specifying the whole image each time
    // also covers a change of frame size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, row_length, heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
    last_upload_[i] = PlaneUpload{row_length, heights[i], !packed.empty()};
  }
  return true;
}

VideoFrameDrawer::VideoFrameDrawer()
    : yuv_uploader_(std::make_shared<YuvUploader>()), render_matrix_(std::make_shared<Matrix>()) {}

VideoFrameDrawer::~VideoFrameDrawer() = default;

void VideoFrameDrawer::CalculateTransformedRenderSize(int width, int height, int rotation,
                                                      const std::shared_ptr<Matrix>& layout_matrix) {
  if (layout_matrix) {
    layout_matrix->MapPoints(dst_points_, src_points_, 3);
    for (int i = 0; i < 3; ++i) {
      dst_points_[2 * i] *= width;
      dst_points_[2 * i + 1] *= height;
    }
    // Measuring lengths instead of coordinate differences keeps the size positive when the layout
    // matrix mirrors.
    auto distance = [this](int a, int b) {
      const double dx = static_cast<double>(dst_points_[2 * b]) - dst_points_[2 * a];
      const double dy = static_cast<double>(dst_points_[2 * b + 1]) - dst_points_[2 * a + 1];
      return static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy)));
    };
    render_width_ = distance(0, 1);
    render_height_ = distance(0, 2);
  } else {
    render_width_ = width;
    render_height_ = height;
  }
  // Read upwards, a texture coordinate first goes through the layout matrix, then turns and flips
  // about the centre. Image rows are stored top first while GL counts from the bottom, hence the
  // flip: without rotation or layout, (0, 0) becomes (0, 1).
  render_matrix_->Reset();
  render_matrix_->PreTranslate(0.5f, 0.5f);
  render_matrix_->PreScale(1, -1);
  render_matrix_->PreRotate(static_cast<float>(rotation));
  render_matrix_->PreTranslate(-0.5f, -0.5f);
  if (layout_matrix) render_matrix_->PreConcat(*layout_matrix);
}

void VideoFrameDrawer::DrawFrame(const VideoFrame& frame, const std::shared_ptr<OhosGLDrawer>& drawer,
                                 const std::shared_ptr<Matrix>& layout_matrix, int x, int y, int width, int height) {
  if (!drawer || !frame.video_frame_buffer()) return;
  const int rotation = static_cast<int>(frame.rotation());
  const bool swap = rotation % 180 != 0;
  const int rotated_width = swap ? frame.height() : frame.width();
  const int rotated_height = swap ? frame.width() : frame.height();
  CalculateTransformedRenderSize(rotated_width, rotated_height, rotation, layout_matrix);
  render_matrix_->ToGlMatrix(gl_matrix_);
  rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (buffer->type() != VideoFrameBuffer::Type::kNative) {
    if (!yuv_uploader_->UploadFromBuffer(frame)) return;
    TextureInfo info;
    info.textureId = 0;
    info.type = kYUV;
    // The planes travel in yuvTexture; the fields meant for a single texture are zeroed so that no
    // uninitialised bytes reach the drawer.
    std::memset(info.matrix, 0, sizeof(info.matrix));
    std::memcpy(info.yuvTexture, yuv_uploader_->textures(), sizeof(info.yuvTexture));
    drawer->DrawFrame(info, gl_matrix_, render_width_, render_height_, x, y, width, height);
    return;
  }
  // The native type alone doesn't promise this class, so the cast is checked.
  auto* texture = dynamic_cast<OhosVideoBuffer*>(buffer.get());
  if (!texture) {
    RTC_LOG(LS_WARNING) << "VideoFrameDrawer: dropping a native frame that carries no texture";
    return;
  }
  const TextureInfo info = texture->GetTextureInfo();
  // The local pointer keeps the mutex alive until the lock, declared after it, has been released.
  // The lock spans the whole draw, so others that take this mutex wait until it is done.
  std::shared_ptr<std::mutex> mutex = OhosEGLContextManager::Instance().GetTextureMutex(info.textureId);
  std::lock_guard<std::mutex> lock(*mutex);
  drawer->DrawFrame(info, gl_matrix_, render_width_, render_height_, x, y, width, height);
}

}  // namespace webrtc
