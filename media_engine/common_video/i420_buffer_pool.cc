/*
 * Hands out I420 buffers and gets them back without a return call: the list keeps one reference to
 * each buffer, so a buffer with no other reference is free again. CreateBuffer checks the layout,
 * walks the list for a free match, and allocates only when there is none and the limit allows.
 * Buffers dropped from the list no longer count towards that limit, even while a holder keeps them
 * alive.
 */
#include "common_video/include/i420_buffer_pool.h"

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

namespace {

bool ValidLayout(int width, int height, int stride_y, int stride_u, int stride_v) {
  // Rounded up so that an odd width keeps its last chroma column: 65 gives 33.
  const int chroma_width = (width + 1) / 2;
  constexpr int kMaxStride = 4 * I420Buffer::kMaxDimension;
  return I420Buffer::ValidDimensions(width, height) && stride_y >= width && stride_u >= chroma_width &&
         stride_v >= chroma_width && stride_y <= kMaxStride && stride_u <= kMaxStride && stride_v <= kMaxStride;
}

}  // namespace

// Free when the pool holds the only reference.
class I420BufferPool::PooledI420Buffer : public rtc::RefCountedObject<I420Buffer> {
 public:
  PooledI420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
      : rtc::RefCountedObject<I420Buffer>(width, height, stride_y, stride_u, stride_v) {}
  bool IsFree() const { return HasOneRef(); }
  bool SameLayout(int width, int height, int stride_y, int stride_u, int stride_v) const {
    return this->width() == width && this->height() == height && StrideY() == stride_y && StrideU() == stride_u &&
           StrideV() == stride_v;
  }
};

I420BufferPool::I420BufferPool() : I420BufferPool(false) {}
I420BufferPool::I420BufferPool(bool zero_initialize)
    : I420BufferPool(zero_initialize, kDefaultMaxNumberOfBuffers) {}
I420BufferPool::I420BufferPool(bool zero_initialize, size_t max_number_of_buffers)
    : zero_initialize_(zero_initialize), max_number_of_buffers_(max_number_of_buffers) {}
I420BufferPool::~I420BufferPool() = default;

void I420BufferPool::Release() { buffers_.clear(); }

rtc::scoped_refptr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height) {
  const int chroma_stride = (width + 1) / 2;
  return CreateBuffer(width, height, width, chroma_stride, chroma_stride);
}

rtc::scoped_refptr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height, int stride_y, int stride_u,
                                                            int stride_v) {
  if (!ValidLayout(width, height, stride_y, stride_u, stride_v)) return nullptr;
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    if (!(*it)->SameLayout(width, height, stride_y, stride_u, stride_v)) {
      // Buffers of an old layout are forgotten; those in use stay alive with their holders.
      it = buffers_.erase(it);
      continue;
    }
    if ((*it)->IsFree()) return rtc::scoped_refptr<I420Buffer>(it->get());
    ++it;
  }
  if (buffers_.size() >= max_number_of_buffers_) {
    // Logged once in the pool's lifetime, since Release() does not reset the flag; a starved
    // caller would otherwise log on each request.
    if (!reported_exhaustion_) {
      RTC_LOG(LS_WARNING) << "I420BufferPool: all " << max_number_of_buffers_ << " buffers in use";
      reported_exhaustion_ = true;
    }
    return nullptr;
  }
  rtc::scoped_refptr<PooledI420Buffer> buffer(new PooledI420Buffer(width, height, stride_y, stride_u, stride_v));
  // A buffer without pixel memory is given up before it enters the list, so it takes no slot.
  if (!buffer->DataY()) return nullptr;
  // Only new buffers are zeroed; a reused one keeps its earlier pixels.
  if (zero_initialize_) buffer->InitializeData();
  buffers_.push_back(buffer);
  return rtc::scoped_refptr<I420Buffer>(buffer.get());
}

}  // namespace webrtc
