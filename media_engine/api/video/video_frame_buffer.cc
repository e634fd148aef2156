/*
 * Default I420 access: a general buffer offers no view, an I420 buffer returns itself.
 */
#include "api/video/video_frame_buffer.h"

namespace webrtc {

const I420BufferInterface* VideoFrameBuffer::GetI420() const {
  return nullptr;
}

rtc::scoped_refptr<I420BufferInterface> I420BufferInterface::ToI420() {
  // Adds a reference; no pixels are copied.
  return rtc::scoped_refptr<I420BufferInterface>(this);
}

}  // namespace webrtc
