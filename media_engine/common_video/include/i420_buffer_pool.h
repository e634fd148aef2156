// Reuses I420 buffers of one layout: a buffer handed out returns to the pool when the last frame holding
// it lets go, so a decoder does not allocate a picture per frame. Used from one thread (the decoder's);
// the buffers themselves may be released on any thread.
#ifndef COMMON_VIDEO_INCLUDE_I420_BUFFER_POOL_H_
#define COMMON_VIDEO_INCLUDE_I420_BUFFER_POOL_H_

#include <cstddef>
#include <list>

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"

namespace webrtc {

class I420BufferPool {
 public:
  static constexpr size_t kDefaultMaxNumberOfBuffers = 68;

  I420BufferPool();
  explicit I420BufferPool(bool zero_initialize);
  I420BufferPool(bool zero_initialize, size_t max_number_of_buffers);
  ~I420BufferPool();
  I420BufferPool(const I420BufferPool&) = delete;
  I420BufferPool& operator=(const I420BufferPool&) = delete;

  // A buffer nobody else holds; null when all buffers are in use or the layout is not valid. Asking for
  // another layout drops the free buffers of the old one.
  rtc::scoped_refptr<I420Buffer> CreateBuffer(int width, int height);
  rtc::scoped_refptr<I420Buffer> CreateBuffer(int width, int height, int stride_y, int stride_u, int stride_v);

  // Forgets every buffer; those still in use live on with their holders.
  void Release();

  size_t size() const { return buffers_.size(); }

 private:
  class PooledI420Buffer;

  std::list<rtc::scoped_refptr<PooledI420Buffer>> buffers_;
  const bool zero_initialize_;
  const size_t max_number_of_buffers_;
  bool reported_exhaustion_ = false;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_INCLUDE_I420_BUFFER_POOL_H_
