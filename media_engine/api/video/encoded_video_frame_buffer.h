// Carries one application-encoded access unit through the video pipeline as if it were a raw frame, so the
// pass-through encoder at the end finds the bytes. The native buffer's I420 view is the access unit: DataY()
// is its first byte and StrideY() its length; it has no chroma planes.
#ifndef API_VIDEO_ENCODED_VIDEO_FRAME_BUFFER_H_
#define API_VIDEO_ENCODED_VIDEO_FRAME_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "api/scoped_refptr.h"
#include "api/video/encoded_image.h"
#include "api/video/video_frame_buffer.h"

namespace webrtc {

class EncodedVideoI420Buffer : public I420BufferInterface {
 public:
  // A private copy of `size` bytes at `data`.
  static rtc::scoped_refptr<EncodedVideoI420Buffer> Create(int width, int height, const uint8_t* data, size_t size);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return encoded_->data(); }
  const uint8_t* DataU() const override { return nullptr; }
  const uint8_t* DataV() const override { return nullptr; }
  int StrideY() const override { return static_cast<int>(encoded_->size()); }
  int StrideU() const override { return 0; }
  int StrideV() const override { return 0; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;
  const EncodedImageBuffer& encoded() const { return *encoded_; }

 protected:
  EncodedVideoI420Buffer(int width, int height, rtc::scoped_refptr<EncodedImageBuffer> encoded);
  ~EncodedVideoI420Buffer() override = default;

 private:
  const int width_;
  const int height_;
  const rtc::scoped_refptr<EncodedImageBuffer> encoded_;
};

class EncodedVideoFrameBuffer : public VideoFrameBuffer {
 public:
  static rtc::scoped_refptr<EncodedVideoFrameBuffer> Create(rtc::scoped_refptr<EncodedVideoI420Buffer> encoded);

  Type type() const override { return Type::kNative; }
  int width() const override { return encoded_->width(); }
  int height() const override { return encoded_->height(); }
  // The access unit itself.
  const I420BufferInterface* GetI420() const override { return encoded_.get(); }
  // A new blank I420 buffer of the frame's size: pixels cannot be had from encoded bytes.
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;

 protected:
  explicit EncodedVideoFrameBuffer(rtc::scoped_refptr<EncodedVideoI420Buffer> encoded);
  ~EncodedVideoFrameBuffer() override = default;

 private:
  const rtc::scoped_refptr<EncodedVideoI420Buffer> encoded_;
};

}  // namespace webrtc

#endif  // API_VIDEO_ENCODED_VIDEO_FRAME_BUFFER_H_
