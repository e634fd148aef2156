/*
 * Wraps an encoded access unit in two layers: an I420-typed buffer that owns the bytes, and a
 * native frame buffer that holds it. A request for pixels passes from the outer to the inner layer
 * and ends in a black picture.
 */
#include "api/video/encoded_video_frame_buffer.h"

#include <utility>

#include "api/video/i420_buffer.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

rtc::scoped_refptr<EncodedVideoI420Buffer> EncodedVideoI420Buffer::Create(int width, int height, const uint8_t* data,
                                                                          size_t size) {
  // Null data is paired with size 0, since EncodedImageBuffer::Create checks against null with a
  // non-zero size.
  return new rtc::RefCountedObject<EncodedVideoI420Buffer>(width, height,
                                                           EncodedImageBuffer::Create(data, data ? size : 0));
}

EncodedVideoI420Buffer::EncodedVideoI420Buffer(int width, int height, rtc::scoped_refptr<EncodedImageBuffer> encoded)
    : width_(width), height_(height), encoded_(std::move(encoded)) {}

rtc::scoped_refptr<I420BufferInterface> EncodedVideoI420Buffer::ToI420() {
  rtc::scoped_refptr<I420Buffer> blank = I420Buffer::Create(width_, height_);
  // The allocation yields null for dimensions I420Buffer rejects, and that null is passed on to
  // the caller.
  if (blank) I420Buffer::SetBlack(blank.get());
  return blank;
}

rtc::scoped_refptr<EncodedVideoFrameBuffer> EncodedVideoFrameBuffer::Create(
    rtc::scoped_refptr<EncodedVideoI420Buffer> encoded) {
  // Refusing null here lets the other methods dereference encoded_ unchecked.
  if (!encoded) return nullptr;
  return new rtc::RefCountedObject<EncodedVideoFrameBuffer>(std::move(encoded));
}

EncodedVideoFrameBuffer::EncodedVideoFrameBuffer(rtc::scoped_refptr<EncodedVideoI420Buffer> encoded)
    : encoded_(std::move(encoded)) {}

rtc::scoped_refptr<I420BufferInterface> EncodedVideoFrameBuffer::ToI420() { return encoded_->ToI420(); }

}  // namespace webrtc
