// Native windows and buffers of the stand-in surfaces: a window produces into its surface's buffer queue;
// buffers are memory. Any thread.
#include <cstdarg>
#include <cstring>
#include <map>

#include "src/buffer_queue.h"

namespace ohos_stub {
namespace {

// A process-wide registry maps surface ids to buffer queues, and the C functions wrap those queues
// in windows and their pixels in buffers. A producer requests a buffer, fills its memory and
// flushes it; the pixels then move into the queue, where a consumer takes the newest or looks at
// the latest. A requested buffer ends in one flush or one abort, either of which frees its
// wrapper. The registry, each queue and each window have a mutex of their own.
constexpr size_t kMaxQueued = 3;
constexpr int32_t kErrorParam = 40001000;
constexpr int32_t kErrorNotFound = 40601000;

// Allocated once and not deleted, so a queue destroyed while the process exits can still lock it.
std::mutex& RegistryMutex() {
  static auto* m = new std::mutex();
  return *m;
}
// Weak pointers let a queue die with its last owner; strong ones would keep each surface alive
// until the process ends.
std::map<uint64_t, std::weak_ptr<BufferQueue>>& Registry() {
  static auto* r = new std::map<uint64_t, std::weak_ptr<BufferQueue>>();
  return *r;
}
uint64_t g_next_surface_id = 0x5A00000001ULL;

}  // namespace

// Returns 0 for a side outside 1 to kMaxBufferSide or an unlisted format, and then leaves the
// stride unset.
size_t BufferBytes(int32_t format, int32_t width, int32_t height, int32_t* stride) {
  if (width <= 0 || height <= 0 || width > kMaxBufferSide || height > kMaxBufferSide) return 0;
  switch (format) {
    case NATIVEBUFFER_PIXEL_FMT_RGBA_8888:
      *stride = width * 4;
      // The cast comes before the multiplication so the product is formed as size_t: 1920x1080 has
      // a stride of 7680 and takes 8294400 bytes.
      return static_cast<size_t>(*stride) * height;
    case NATIVEBUFFER_PIXEL_FMT_YCBCR_420_SP:
    case NATIVEBUFFER_PIXEL_FMT_YCRCB_420_SP:
      *stride = width;
      // One luma byte per pixel, then interleaved chroma pairs with both halves rounded up: 5x3
      // takes 15 + 3 * 2 * 2 = 27 bytes.
      return static_cast<size_t>(width) * height + static_cast<size_t>((width + 1) / 2) * 2 * ((height + 1) / 2);
    default:
      return 0;
  }
}

// Returns null for whatever BufferBytes turns down. The memory starts zeroed, and the atomic
// counter numbers buffers from several threads without a lock. It starts at 1, while
// OH_NativeBuffer_GetSeqNum answers 0 for no buffer.
std::shared_ptr<PixelBuffer> AllocateBuffer(int32_t format, int32_t width, int32_t height, uint64_t usage) {
  int32_t stride = 0;
  const size_t bytes = BufferBytes(format, width, height, &stride);
  if (bytes == 0) return nullptr;
  static std::atomic<uint32_t> seq{1};
  auto buffer = std::make_shared<PixelBuffer>();
  buffer->width = width;
  buffer->height = height;
  buffer->stride = stride;
  buffer->format = format;
  buffer->usage = usage;
  buffer->seq = seq.fetch_add(1);
  buffer->data.assign(bytes, 0);
  return buffer;
}

std::shared_ptr<BufferQueue> BufferQueue::Create() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::shared_ptr<BufferQueue> queue(new BufferQueue(g_next_surface_id++));
  Registry()[queue->surface_id()] = queue;
  return queue;
}

// Null for an unknown id and also for a queue whose last owner has gone. A returned pointer keeps
// the queue alive.
std::shared_ptr<BufferQueue> BufferQueue::Find(uint64_t surface_id) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(surface_id);
  return it == Registry().end() ? nullptr : it->second.lock();
}

// Locks the registry, so no code may drop the last reference to a queue while holding
// RegistryMutex: the same thread would lock it twice.
BufferQueue::~BufferQueue() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(surface_id_);
  if (it != Registry().end() && it->second.expired()) Registry().erase(it);
}

// The listener is copied under the lock but called after it is released, so it may call back into
// this queue. One that is replaced meanwhile can still run for this flush.
void BufferQueue::Flush(std::shared_ptr<PixelBuffer> buffer) {
  std::shared_ptr<std::function<void()>> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most three buffers wait; a fourth pushes out the oldest. The latest buffer is held
    // separately and outlives the emptying of the queue.
    queued_.push_back(buffer);
    while (queued_.size() > kMaxQueued) queued_.pop_front();
    latest_ = std::move(buffer);
    ++flushed_;
    listener = listener_;
  }
  flushed_cv_.notify_all();
  if (listener && *listener) (*listener)();
}

// Returns null when nothing was flushed since the previous call.
std::shared_ptr<PixelBuffer> BufferQueue::AcquireNewest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queued_.empty()) return nullptr;
  std::shared_ptr<PixelBuffer> newest = queued_.back();
  queued_.clear();
  return newest;
}

// Unlike AcquireNewest this takes nothing away: it gives the same buffer again until the next
// flush, and null before the first.
std::shared_ptr<PixelBuffer> BufferQueue::Latest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

uint64_t BufferQueue::flushed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushed_;
}

// The count is the queue's running total, not a number of further flushes: to wait for one more,
// pass flushed() + 1. Returns at once if the total is already reached, false on timeout.
bool BufferQueue::WaitFlushed(uint64_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return flushed_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return flushed_ >= count; });
}

void BufferQueue::SetListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The shared pointer lets Flush keep the function alive while it runs, even if it is replaced or
  // cleared here.
  listener_ = listener ? std::make_shared<std::function<void()>>(std::move(listener)) : nullptr;
}

// Stored as given; the range is checked when AllocateBuffer is asked for a buffer of this size.
void BufferQueue::SetDefaultGeometry(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_width_ = width;
  default_height_ = height;
}

void BufferQueue::DefaultGeometry(int32_t* width, int32_t* height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *width = default_width_;
  *height = default_height_;
}

}  // namespace ohos_stub

using ohos_stub::BufferQueue;

extern "C" {

OH_NativeBuffer* OH_NativeBuffer_Alloc(const OH_NativeBuffer_Config* config) {
  if (!config) return nullptr;
  auto pixels = ohos_stub::AllocateBuffer(config->format, config->width, config->height,
                                          static_cast<uint64_t>(config->usage));
  if (!pixels) return nullptr;
  auto* buffer = new OH_NativeBuffer();
  buffer->pixels = std::move(pixels);
  return buffer;
}

int32_t OH_NativeBuffer_Reference(OH_NativeBuffer* buffer) {
  if (!buffer) return ohos_stub::kErrorParam;
  buffer->refs.fetch_add(1);
  return 0;
}

int32_t OH_NativeBuffer_Unreference(OH_NativeBuffer* buffer) {
  if (!buffer) return ohos_stub::kErrorParam;
  // fetch_sub returns the value before the subtraction, so 1 means the last reference just went. A
  // borrowed buffer is a member of a window buffer and is freed with it, so it must not be deleted
  // by itself.
  if (buffer->refs.fetch_sub(1) == 1 && !buffer->borrowed) delete buffer;
  return 0;
}

void OH_NativeBuffer_GetConfig(OH_NativeBuffer* buffer, OH_NativeBuffer_Config* config) {
  if (!buffer || !config || !buffer->pixels) return;
  config->width = buffer->pixels->width;
  config->height = buffer->pixels->height;
  config->format = buffer->pixels->format;
  config->usage = static_cast<int32_t>(buffer->pixels->usage);
  config->stride = buffer->pixels->stride;
}

int32_t OH_NativeBuffer_Map(OH_NativeBuffer* buffer, void** virAddr) {
  // Mapping hands out the buffer's own memory, not a copy, which is why Unmap has nothing to write
  // back.
  if (!buffer || !virAddr || !buffer->pixels) return ohos_stub::kErrorParam;
  *virAddr = buffer->pixels->data.data();
  return 0;
}

int32_t OH_NativeBuffer_Unmap(OH_NativeBuffer* buffer) { return buffer ? 0 : ohos_stub::kErrorParam; }

uint32_t OH_NativeBuffer_GetSeqNum(OH_NativeBuffer* buffer) {
  return buffer && buffer->pixels ? buffer->pixels->seq : 0;
}

int32_t OH_NativeWindow_CreateNativeWindowFromSurfaceId(uint64_t surfaceId, OHNativeWindow** window) {
  if (!window) return ohos_stub::kErrorParam;
  // The new window shares the queue and keeps it alive. The caller frees the window with
  // OH_NativeWindow_DestroyNativeWindow.
  std::shared_ptr<BufferQueue> queue = BufferQueue::Find(surfaceId);
  if (!queue) return ohos_stub::kErrorNotFound;
  *window = new NativeWindow();
  (*window)->queue = std::move(queue);
  return 0;
}

int32_t OH_NativeWindow_GetSurfaceId(OHNativeWindow* window, uint64_t* surfaceId) {
  if (!window || !surfaceId) return ohos_stub::kErrorParam;
  *surfaceId = window->queue->surface_id();
  return 0;
}

void OH_NativeWindow_DestroyNativeWindow(OHNativeWindow* window) { delete window; }

// The variable arguments must have exactly the types read below, since va_arg cannot check them;
// SET_USAGE, for one, reads a full 64-bit value.
int32_t OH_NativeWindow_NativeWindowHandleOpt(OHNativeWindow* window, int code, ...) {
  if (!window) return ohos_stub::kErrorParam;
  va_list args;
  va_start(args, code);
  int32_t result = 0;
  std::lock_guard<std::mutex> lock(window->mutex);
  switch (code) {
    case SET_BUFFER_GEOMETRY: {
      const int32_t width = va_arg(args, int32_t);
      const int32_t height = va_arg(args, int32_t);
      // A refused pair leaves the earlier size in place.
      if (width <= 0 || height <= 0 || width > ohos_stub::kMaxBufferSide || height > ohos_stub::kMaxBufferSide) {
        result = ohos_stub::kErrorParam;
      } else {
        window->width = width;
        window->height = height;
      }
      break;
    }
    case GET_BUFFER_GEOMETRY: {
      // Height comes before width here, the reverse of SET_BUFFER_GEOMETRY.
      int32_t* height = va_arg(args, int32_t*);
      int32_t* width = va_arg(args, int32_t*);
      int32_t w = window->width, h = window->height;
      // The queue's mutex is taken while the window's is held; keep that order in new code.
      if (w == 0 || h == 0) window->queue->DefaultGeometry(&w, &h);
      if (height) *height = h;
      if (width) *width = w;
      break;
    }
    case GET_FORMAT:
      if (int32_t* format = va_arg(args, int32_t*)) *format = window->format;
      break;
    case SET_FORMAT:
      window->format = va_arg(args, int32_t);
      break;
    case GET_USAGE:
      if (uint64_t* usage = va_arg(args, uint64_t*)) *usage = window->usage;
      break;
    case SET_USAGE:
      window->usage = va_arg(args, uint64_t);
      break;
    default:
      result = ohos_stub::kErrorParam;
  }
  va_end(args);
  return result;
}

int32_t OH_NativeWindow_NativeWindowRequestBuffer(OHNativeWindow* window, OHNativeWindowBuffer** buffer,
                                                  int* fenceFd) {
  if (!window || !buffer) return ohos_stub::kErrorParam;
  int32_t width, height, format;
  uint64_t usage;
  {
    // The settings are copied in one go, so a change on another thread cannot mix old and new
    // values in one buffer.
    std::lock_guard<std::mutex> lock(window->mutex);
    width = window->width;
    height = window->height;
    format = window->format;
    usage = window->usage;
  }
  // If either side is unset, both are replaced by the queue's default.
  if (width == 0 || height == 0) window->queue->DefaultGeometry(&width, &height);
  auto pixels = ohos_stub::AllocateBuffer(format, width, height, usage);
  if (!pixels) return ohos_stub::kErrorParam;
  auto* out = new NativeWindowBuffer();
  out->pixels = pixels;
  out->native.pixels = pixels;
  out->native.borrowed = true;
  out->handle.fd = -1;
  out->handle.width = pixels->width;
  out->handle.height = pixels->height;
  out->handle.stride = pixels->stride;
  out->handle.size = static_cast<int32_t>(pixels->data.size());
  out->handle.format = pixels->format;
  out->handle.usage = usage;
  out->handle.virAddr = pixels->data.data();
  // -1 means there is no fence to wait for; the memory can be written at once.
  if (fenceFd) *fenceFd = -1;
  *buffer = out;
  return 0;
}

int32_t OH_NativeWindow_NativeWindowFlushBuffer(OHNativeWindow* window, OHNativeWindowBuffer* buffer,
                                                int /*fenceFd*/, Region /*region*/) {
  if (!window || !buffer) return ohos_stub::kErrorParam;
  // The pixels move out before the wrapper is deleted, so they live on in the queue, while the
  // handle and the native buffer inside the wrapper become invalid.
  std::shared_ptr<ohos_stub::PixelBuffer> pixels = std::move(buffer->pixels);
  delete buffer;
  if (!pixels) return ohos_stub::kErrorParam;
  window->queue->Flush(std::move(pixels));
  return 0;
}

int32_t OH_NativeWindow_NativeWindowAbortBuffer(OHNativeWindow* window, OHNativeWindowBuffer* buffer) {
  if (!window || !buffer) return ohos_stub::kErrorParam;
  // Nothing reaches the queue, so its total and its latest buffer stay as they were.
  delete buffer;
  return 0;
}

BufferHandle* OH_NativeWindow_GetBufferHandleFromNative(OHNativeWindowBuffer* buffer) {
  return buffer ? &buffer->handle : nullptr;
}

int32_t OH_NativeBuffer_FromNativeWindowBuffer(OHNativeWindowBuffer* nativeWindowBuffer, OH_NativeBuffer** buffer) {
  // The result points into the window buffer and adds no reference, so it is valid only until that
  // buffer is flushed or aborted.
  if (!nativeWindowBuffer || !buffer) return ohos_stub::kErrorParam;
  *buffer = &nativeWindowBuffer->native;
  return 0;
}

}  // extern "C"
