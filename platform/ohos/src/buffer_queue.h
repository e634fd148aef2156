// The stand-ins' surfaces: one buffer queue per surface id, produced into through native windows and consumed
// by a native image, a view's display or a test. Shared by the window, image, XComponent and EGL stand-ins.
#ifndef PLATFORM_OHOS_SRC_BUFFER_QUEUE_H
#define PLATFORM_OHOS_SRC_BUFFER_QUEUE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "native_buffer/native_buffer.h"
#include "native_window/external_window.h"

namespace ohos_stub {

// Plain memory standing for a graphics buffer; RGBA rows top-down, `stride` bytes apart.
struct PixelBuffer {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t format = NATIVEBUFFER_PIXEL_FMT_RGBA_8888;
  uint64_t usage = 0;
  uint32_t seq = 0;
  int64_t timestamp_ns = 0;
  std::vector<uint8_t> data;
};

// Largest side a stand-in buffer may have.
constexpr int32_t kMaxBufferSide = 8192;

// Bytes of one buffer of the format and size, 0 for a format or size the allocator refuses.
size_t BufferBytes(int32_t format, int32_t width, int32_t height, int32_t* stride);
std::shared_ptr<PixelBuffer> AllocateBuffer(int32_t format, int32_t width, int32_t height, uint64_t usage);

class BufferQueue {
 public:
  // A queue with a new surface id, registered until its last holder drops it.
  static std::shared_ptr<BufferQueue> Create();
  static std::shared_ptr<BufferQueue> Find(uint64_t surface_id);
  ~BufferQueue();

  uint64_t surface_id() const { return surface_id_; }

  // Queues a filled buffer and tells the consumer. Keeps a few; older ones are dropped first.
  void Flush(std::shared_ptr<PixelBuffer> buffer);
  // The newest queued buffer (dropping older ones), or null when none came since the last acquire.
  std::shared_ptr<PixelBuffer> AcquireNewest();
  // The newest buffer ever flushed, without consuming it.
  std::shared_ptr<PixelBuffer> Latest();
  uint64_t flushed() const;
  bool WaitFlushed(uint64_t count, int timeout_ms);

  // Called on the flushing thread after each flush, outside the queue's lock.
  void SetListener(std::function<void()> listener);

  // Geometry and format new buffers of windows on this surface get unless the window sets its own.
  void SetDefaultGeometry(int32_t width, int32_t height);
  void DefaultGeometry(int32_t* width, int32_t* height) const;

 private:
  explicit BufferQueue(uint64_t surface_id) : surface_id_(surface_id) {}

  const uint64_t surface_id_;
  mutable std::mutex mutex_;
  std::condition_variable flushed_cv_;
  std::deque<std::shared_ptr<PixelBuffer>> queued_;
  std::shared_ptr<PixelBuffer> latest_;
  uint64_t flushed_ = 0;
  std::shared_ptr<std::function<void()>> listener_;
  int32_t default_width_ = 0;
  int32_t default_height_ = 0;
};

}  // namespace ohos_stub

struct NativeWindow {
  std::shared_ptr<ohos_stub::BufferQueue> queue;
  std::mutex mutex;
  int32_t width = 0;   // 0: the surface's default
  int32_t height = 0;
  int32_t format = NATIVEBUFFER_PIXEL_FMT_RGBA_8888;
  uint64_t usage = 0;
};

struct OH_NativeBuffer {
  std::shared_ptr<ohos_stub::PixelBuffer> pixels;
  std::atomic<int> refs{1};
  // The view of a window buffer: it lives as long as that buffer, whatever its references say.
  bool borrowed = false;
};

struct NativeWindowBuffer {
  std::shared_ptr<ohos_stub::PixelBuffer> pixels;
  BufferHandle handle{};
  OH_NativeBuffer native;
};

#endif  // PLATFORM_OHOS_SRC_BUFFER_QUEUE_H
