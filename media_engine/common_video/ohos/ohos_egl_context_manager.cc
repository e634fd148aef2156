/*
 * Creates the shared EGL objects on first request and hands out the same ones afterwards. The
 * converter's context is created sharing the root's, so GetYuvConverter calls
 * GetEGLContextResource while holding converter_mutex_. The lock order is therefore
 * converter_mutex_ before root_mutex_, and taking them the other way round could deadlock. Clear
 * takes the three mutexes one after another, never nested.
 */
#include "common_video/ohos/ohos_egl_context_manager.h"

#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/yuv_converter.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace webrtc {

EGLContext EGLContextResource::GetEGLContext() const {
  return root_ ? root_->GetEGLContext() : EGL_NO_CONTEXT;
}

OhosEGLContextManager& OhosEGLContextManager::Instance() {
  // Never destroyed: the converter thread may still run while the process exits.
  static OhosEGLContextManager* instance = new OhosEGLContextManager();
  return *instance;
}

std::shared_ptr<EGLContextResource> OhosEGLContextManager::GetEGLContextResource() {
  std::lock_guard<std::mutex> lock(root_mutex_);
  if (root_) return root_;
  auto context = std::make_shared<EGLRenderContext>();
  // root_ is stored only after Init succeeds, so a failure is not remembered.
  if (!context->Init(EGL_NO_CONTEXT)) return nullptr;
  root_ = std::make_shared<EGLContextResource>(std::move(context));
  return root_;
}

bool OhosEGLContextManager::HasEGLContextResourceForTesting() {
  // False can also mean that another thread held the mutex at that moment, even if the root
  // exists.
  std::unique_lock<std::mutex> lock(root_mutex_, std::try_to_lock);
  return lock.owns_lock() && root_ != nullptr;
}

std::shared_ptr<std::mutex> OhosEGLContextManager::GetTextureMutex(uint32_t texture_id) {
  std::lock_guard<std::mutex> lock(texture_mutex_);
  // A new id inserts a null entry, filled just below. Later calls with that id get the same mutex
  // until Clear empties the map.
  std::shared_ptr<std::mutex>& entry = texture_mutexes_[texture_id];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

std::shared_ptr<YuvConverter> OhosEGLContextManager::GetYuvConverter() {
  std::lock_guard<std::mutex> lock(converter_mutex_);
  if (converter_) return converter_;
  converter_context_.reset();
  converter_context_ = std::make_unique<EGLRenderContext>();
  std::shared_ptr<EGLContextResource> root = GetEGLContextResource();
  if (!root || !converter_context_->Init(root->GetEGLContext())) {
    RTC_LOG(LS_ERROR) << "Failed to init EGL context!";
    converter_context_.reset();
    return nullptr;
  }
  // The surface is made on the converter thread: making one unbinds the calling thread's context, and the
  // caller (a camera's or encoder's thread) may be drawing with its own.
  std::unique_ptr<rtc::Thread> thread = rtc::Thread::Create();
  thread->SetName("yuv_convert_thread");
  thread->Start();
  auto converter = std::make_shared<YuvConverter>();
  converter->SetThread(thread.get());
  EGLRenderContext* context = converter_context_.get();
  // Invoke waits for the result, so the raw context pointer stays valid while the thread uses it.
  const EGLSurface surface = thread->Invoke<EGLSurface>(RTC_FROM_HERE_WITH_FUNCTION("GetYuvConverter"), [context,
                                                                                                       converter] {
    static const EGLint kSurfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface made = context->CreatePBufferEglSurface(kSurfaceAttributes);
    if (made == EGL_NO_SURFACE) return made;
    // Current on this thread for the converter's whole life.
    context->MakeCurrent(made);
    converter->Init();
    return made;
  });
  if (surface == EGL_NO_SURFACE) {
    RTC_LOG(LS_ERROR) << "Failed to create EGL surface!";
    // No member but the context has been set yet, so dropping the thread and context lets the next
    // call start afresh.
    thread->Stop();
    converter_context_.reset();
    return nullptr;
  }
  converter_surface_ = surface;
  converter_thread_ = std::move(thread);
  converter_ = converter;
  return converter_;
}

void OhosEGLContextManager::Clear() {
  {
    std::lock_guard<std::mutex> lock(root_mutex_);
    root_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(texture_mutex_);
    texture_mutexes_.clear();
  }
  std::lock_guard<std::mutex> lock(converter_mutex_);
  // Moved into locals so that `release` can drop them on the converter thread. The mutex stays
  // held to the end, and a concurrent GetYuvConverter waits until the old thread has stopped.
  std::shared_ptr<YuvConverter> converter = std::move(converter_);
  std::unique_ptr<EGLRenderContext> context = std::move(converter_context_);
  EGLSurface surface = converter_surface_;
  converter_surface_ = EGL_NO_SURFACE;
  // The converter's GL objects, surface and context go on the thread where the context is current.
  auto release = [&] {
    // The order matters: the converter's GL objects need the context still current, and the
    // context goes last because the surface is destroyed through it. Its destructor unbinds only
    // the calling thread, hence the need for the converter thread.
    if (converter) converter->Release();
    converter.reset();
    if (context && surface != EGL_NO_SURFACE) context->DestroyEglWindowSurface(surface);
    context.reset();
  };
  if (converter_thread_ && converter)
    converter_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("Clear"), release);
  else
    release();
  // Stopped only after `release` has run there.
  if (converter_thread_) converter_thread_->Stop();
  converter_thread_.reset();
}

}  // namespace webrtc
