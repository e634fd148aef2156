// XComponents of the stand-in platform: an id, a size and a window whose surface a view would show. Surface
// callbacks run on one platform thread, as the device's UI delivers them.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

#include "ace/xcomponent/native_interface_xcomponent.h"
#include "src/buffer_queue.h"
#include "testing/xcomponent_testing.h"

// Backs the native XComponent calls with plain heap objects, so tests can drive an app's surface
// callbacks and read back the pixels it presents. A component owns its window, and the window's
// buffer queue carries frames from producer to reader. The Fire functions look up the registered
// callback table and run one entry on the platform thread, blocking until it returns. The mutex
// guards the size, the failure flag and the callback pointer; id and window are set at creation
// and read without it. A callback has to be registered before a surface event is fired, or the
// event is dropped.
struct OH_NativeXComponent {
  std::string id;
  std::mutex mutex;
  uint64_t width = 0;
  uint64_t height = 0;
  bool fail_size = false;
  OH_NativeXComponent_Callback* callback = nullptr;
  OHNativeWindow* window = nullptr;
};

namespace ohos_stub {
namespace {

// The platform's callback thread: runs one task at a time, callers wait for theirs.
class PlatformThread {
 public:
  // The instance is never deleted, so the detached loop thread cannot outlive the mutex and queue
  // it uses, even during process exit.
  static PlatformThread& Get() {
    static auto* thread = new PlatformThread();
    return *thread;
  }
  // Must not be called from inside a task: the only thread that could run the new task would be
  // blocked waiting for it.
  void RunAndWait(std::function<void()> task) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Capturing locals by reference works because this frame stays alive until done is set.
      tasks_.push_back([&] {
        task();
        std::lock_guard<std::mutex> done_lock(done_mutex);
        done = true;
        // Notifying while done_mutex is held keeps the waiter from returning and destroying
        // done_cv before notify_all has finished.
        done_cv.notify_all();
      });
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
  }

 private:
  PlatformThread() {
    std::thread([this] { Loop(); }).detach();
  }
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with mutex_ released, so other threads can queue work during a long task. Tasks run
      // in the order they were queued.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

using SurfaceCallback = void (*)(OH_NativeXComponent*, void*);

// The slot is a pointer to a member of the callback table, which lets one function serve created,
// changed and destroyed. A null component, no registered table or an empty slot makes the call a
// no-op.
void Fire(OH_NativeXComponent* component, void* window, SurfaceCallback OH_NativeXComponent_Callback::*slot,
          bool pass_component = true) {
  if (!component) return;
  OH_NativeXComponent_Callback* callback;
  {
    std::lock_guard<std::mutex> lock(component->mutex);
    // Only the pointer is copied under the lock. Holding the mutex through the callback would
    // deadlock as soon as the callback asked for the component's size, which takes the same mutex
    // on another thread.
    callback = component->callback;
  }
  if (!callback || !(callback->*slot)) return;
  // A null window means the component's own. Passing a different one lets a test deliver a window
  // that the size query rejects.
  void* target = window ? window : component->window;
  OH_NativeXComponent* passed = pass_component ? component : nullptr;
  PlatformThread::Get().RunAndWait([&] { (callback->*slot)(passed, target); });
}

}  // namespace

OH_NativeXComponent* CreateXComponent(const std::string& id, uint64_t width, uint64_t height) {
  auto* component = new OH_NativeXComponent();
  component->id = id;
  component->window = new NativeWindow();
  component->window->queue = BufferQueue::Create();
  // Comes last because it dereferences the window and its queue.
  SetXComponentSize(component, width, height);
  return component;
}

// Also frees the window, so pointers obtained from XComponentWindow dangle afterwards. The
// callback table is not freed, as the component does not own it.
void DestroyXComponent(OH_NativeXComponent* component) {
  if (!component) return;
  delete component->window;
  delete component;
}

OHNativeWindow* XComponentWindow(OH_NativeXComponent* component) { return component ? component->window : nullptr; }

// Updates the reported size and the queue's default geometry together under the lock. It fires no
// callback; a test does that separately with FireSurfaceChanged.
void SetXComponentSize(OH_NativeXComponent* component, uint64_t width, uint64_t height) {
  std::lock_guard<std::mutex> lock(component->mutex);
  component->width = width;
  component->height = height;
  component->window->queue->SetDefaultGeometry(static_cast<int32_t>(width), static_cast<int32_t>(height));
}

void FailXComponentSizeQuery(OH_NativeXComponent* component, bool fail) {
  std::lock_guard<std::mutex> lock(component->mutex);
  component->fail_size = fail;
}

void FireSurfaceCreated(OH_NativeXComponent* component, void* window) {
  Fire(component, window, &OH_NativeXComponent_Callback::OnSurfaceCreated);
}
void FireSurfaceChanged(OH_NativeXComponent* component, void* window) {
  Fire(component, window, &OH_NativeXComponent_Callback::OnSurfaceChanged);
}
void FireSurfaceDestroyed(OH_NativeXComponent* component, void* window) {
  Fire(component, window, &OH_NativeXComponent_Callback::OnSurfaceDestroyed);
}
void FireSurfaceCreatedWithoutComponent(OH_NativeXComponent* component) {
  Fire(component, nullptr, &OH_NativeXComponent_Callback::OnSurfaceCreated, false);
}

// Returns false and leaves the image untouched when there is no frame yet or its format is not
// RGBA 8888.
bool LatestImage(OHNativeWindow* window, SurfaceImage* image) {
  if (!window || !image) return false;
  std::shared_ptr<PixelBuffer> latest = window->queue->Latest();
  if (!latest || latest->format != NATIVEBUFFER_PIXEL_FMT_RGBA_8888) return false;
  image->width = latest->width;
  image->height = latest->height;
  image->rgba.resize(static_cast<size_t>(latest->width) * latest->height * 4);
  // Copies row by row to drop padding, since stride counts bytes and may exceed width * 4. With
  // width 3 and stride 16, row 1 is read from byte 16 and written at byte 12.
  for (int32_t row = 0; row < latest->height; ++row)
    std::memcpy(image->rgba.data() + static_cast<size_t>(row) * latest->width * 4,
                latest->data.data() + static_cast<size_t>(row) * latest->stride, static_cast<size_t>(latest->width) * 4);
  return true;
}

uint64_t PresentedFrames(OHNativeWindow* window) { return window ? window->queue->flushed() : 0; }

bool WaitPresentedFrames(OHNativeWindow* window, uint64_t count, int timeout_ms) {
  return window && window->queue->WaitFlushed(count, timeout_ms);
}

int32_t FlushRgba(OHNativeWindow* window, const uint8_t* rgba, int32_t width, int32_t height) {
  if (!window || !rgba) return -1;
  // Geometry is set before the request so that the buffer handed out has the size of the incoming
  // pixels.
  if (OH_NativeWindow_NativeWindowHandleOpt(window, SET_BUFFER_GEOMETRY, width, height) != 0) return -1;
  OHNativeWindowBuffer* buffer = nullptr;
  int fence = -1;
  if (OH_NativeWindow_NativeWindowRequestBuffer(window, &buffer, &fence) != 0) return -1;
  BufferHandle* handle = OH_NativeWindow_GetBufferHandleFromNative(buffer);
  // The source is tightly packed while the buffer advances by its own stride in bytes, the reverse
  // of the copy in LatestImage.
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(static_cast<uint8_t*>(handle->virAddr) + static_cast<size_t>(row) * handle->stride,
                rgba + static_cast<size_t>(row) * width * 4, static_cast<size_t>(width) * 4);
  return OH_NativeWindow_NativeWindowFlushBuffer(window, buffer, fence, Region{nullptr, 0});
}

}  // namespace ohos_stub

extern "C" {

// On input *size is the capacity including the terminator; on success it becomes the length
// without it. For the id "abc" a capacity of 4 is enough and 3 comes back, so a caller reusing the
// variable must reset it first.
int32_t OH_NativeXComponent_GetXComponentId(OH_NativeXComponent* component, char* id, uint64_t* size) {
  if (!component || !id || !size) return OH_NATIVEXCOMPONENT_RESULT_BAD_PARAMETER;
  const std::string& text = component->id;
  if (text.size() > OH_XCOMPONENT_ID_LEN_MAX || text.size() + 1 > *size) return OH_NATIVEXCOMPONENT_RESULT_BAD_PARAMETER;
  std::memcpy(id, text.c_str(), text.size() + 1);
  *size = text.size();
  return OH_NATIVEXCOMPONENT_RESULT_SUCCESS;
}

int32_t OH_NativeXComponent_GetXComponentSize(OH_NativeXComponent* component, const void* window, uint64_t* width,
                                              uint64_t* height) {
  if (!component || !window || !width || !height) return OH_NATIVEXCOMPONENT_RESULT_BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(component->mutex);
  // Outputs are left unwritten on failure, whether forced by the test flag or caused by a window
  // that is not this component's.
  if (component->fail_size || window != component->window) return OH_NATIVEXCOMPONENT_RESULT_FAILED;
  *width = component->width;
  *height = component->height;
  return OH_NATIVEXCOMPONENT_RESULT_SUCCESS;
}

int32_t OH_NativeXComponent_RegisterCallback(OH_NativeXComponent* component, OH_NativeXComponent_Callback* callback) {
  if (!component || !callback) return OH_NATIVEXCOMPONENT_RESULT_BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(component->mutex);
  // Stores the pointer, not a copy, so the table must stay alive while events can fire. A later
  // registration replaces the earlier one.
  component->callback = callback;
  return OH_NATIVEXCOMPONENT_RESULT_SUCCESS;
}

}  // extern "C"
