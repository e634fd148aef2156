/*
 * Gives each renderer one thread and turns calls from other threads into tasks that run there in
 * posting order. Init starts the thread. Release queues the final cleanup, waits for the queue to
 * empty and stops the thread, and a later Init starts a fresh one around the same BaseVideoRender.
 * Tasks capture that shared object rather than the renderer itself, so they never touch a
 * destroyed VideoRenderOhos. The platform's surface callbacks carry no renderer pointer and find
 * theirs through the manager by component id.
 */
#include "modules/video_render/ohos/video_render_ohos.h"

#include <ace/xcomponent/native_interface_xcomponent.h>

#include <cstring>

#include "modules/video_render/ohos/base_video_render.h"
#include "modules/video_render/ohos/video_render_manager.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace webrtc {
namespace {

// Waits until what is queued on `thread` so far has run. (A blocking call would run before the queue.)
void DrainQueue(rtc::Thread* thread) {
  // Shared with the task, so the event survives until Set() has returned even if the waiter has
  // already gone. Calling this on `thread` itself would wait forever.
  auto done = std::make_shared<rtc::Event>();
  thread->PostTask(RTC_FROM_HERE, [done] { done->Set(); });
  done->Wait(rtc::Event::kForever);
}

// The text up to the first zero of a 129-byte read; empty when the query fails.
std::string XComponentIdOf(void* component) {
  char id[OH_XCOMPONENT_ID_LEN_MAX + 1] = {0};
  uint64_t size = OH_XCOMPONENT_ID_LEN_MAX + 1;
  if (OH_NativeXComponent_GetXComponentId(static_cast<OH_NativeXComponent*>(component), id, &size) !=
      OH_NATIVEXCOMPONENT_RESULT_SUCCESS)
    return std::string();
  // Ends the text even if the query filled the whole buffer.
  id[OH_XCOMPONENT_ID_LEN_MAX] = 0;
  return std::string(id);
}

// Leaves the outputs untouched on failure, and the surface callbacks then return without using the
// renderer.
bool SurfaceSizeOf(void* component, void* window, int* width, int* height) {
  uint64_t w = 0, h = 0;
  if (OH_NativeXComponent_GetXComponentSize(static_cast<OH_NativeXComponent*>(component), window, &w, &h) !=
      OH_NATIVEXCOMPONENT_RESULT_SUCCESS)
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// The callback table needs plain functions with the platform's types. Forwarding to members that
// take void* keeps the native header out of the class's header.
void SurfaceCreated(OH_NativeXComponent* component, void* window) {
  VideoRenderOhos::OnSurfaceCreatedCB(component, window);
}
void SurfaceChanged(OH_NativeXComponent* component, void* window) {
  VideoRenderOhos::OnSurfaceChangedCB(component, window);
}
void SurfaceDestroyed(OH_NativeXComponent* component, void* window) {
  VideoRenderOhos::OnSurfaceDestroyedCB(component, window);
}

// The same for every renderer and valid for as long as the platform may call it.
OH_NativeXComponent_Callback g_callbacks = {SurfaceCreated, SurfaceChanged, SurfaceDestroyed, nullptr};

}  // namespace

VideoRenderOhos::VideoRenderOhos() : render_(std::make_shared<BaseVideoRender>()) {}

// The thread is taken out under the lock but stopped outside it, so the lock is not held during
// the join. The queue is not drained here as it is in StopRenderThread, so an owner who needs the
// queued work to finish calls Release first.
VideoRenderOhos::~VideoRenderOhos() {
  std::unique_ptr<rtc::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    running_ = false;
    thread = std::move(thread_);
  }
  if (thread) thread->Stop();
}

// Registering the callbacks does not tie them to this object. They reach it only if the manager
// holds it under the same component id.
void VideoRenderOhos::AttachHandle(void* component) {
  const std::string id = XComponentIdOf(component);
  {
    std::lock_guard<std::mutex> lock(id_mutex_);
    id_ = id;
  }
  RTC_LOG(LS_INFO) << "AttachHandle. XComponent: " << component << " " << id;
  OH_NativeXComponent_RegisterCallback(static_cast<OH_NativeXComponent*>(component), &g_callbacks);
}

void VideoRenderOhos::StartRenderThread() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (running_) return;
  RTC_LOG(LS_INFO) << "VideoRenderOhos" << " StartRenderThread";
  std::unique_ptr<rtc::Thread> thread = rtc::Thread::Create();
  thread->SetName("VideoRenderOhos");
  thread->Start();
  // After a Release, thread_ still holds the stopped thread. It is replaced here, and stopping it
  // again has no effect.
  std::unique_ptr<rtc::Thread> previous = std::move(thread_);
  thread_ = std::move(thread);
  running_ = true;
  if (previous) previous->Stop();
}

void VideoRenderOhos::StopRenderThread() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // The exchange turns a repeated call into a no-op. Clearing the flag first makes OnFrame return
  // early during the drain, and holding thread_mutex_ keeps new tasks from being queued behind the
  // marker. A queued task must therefore not post to this renderer, as it would block on the same
  // mutex.
  if (!running_.exchange(false)) return;
  RTC_LOG(LS_INFO) << "VideoRenderOhos" << " StopRenderThread";
  // What is queued runs first; then the loop ends and the thread is joined.
  DrainQueue(thread_.get());
  thread_->Stop();
}

void VideoRenderOhos::RunOnRenderThread(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // Drops the task silently when no thread is running, so posted settings take effect only between
  // Init and Release. The check is repeated under the lock because OnFrame and Release read
  // running_ without it.
  if (!running_ || !thread_) return;
  thread_->PostTask(RTC_FROM_HERE_WITH_FUNCTION("RunOnRenderThread"), std::move(task));
}

void VideoRenderOhos::FlushForTesting() {
  rtc::Thread* thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!running_ || !thread_) return;
    // The lock is released before waiting, so queued tasks may still post. The caller must not
    // release or destroy the renderer from another thread meanwhile.
    thread = thread_.get();
  }
  DrainQueue(thread);
}

bool VideoRenderOhos::Init(void* window, void* context, int width, int height) {
  StartRenderThread();
  std::shared_ptr<BaseVideoRender> render = render_;
  RunOnRenderThread([render, window, context, width, height] { render->Init(window, context, width, height); });
  // True means that the work was queued, not that drawing is set up. The window is captured as a
  // raw pointer and has to stay valid until the task has run.
  return true;
}

void VideoRenderOhos::SetScaleType(VideoScaleMode a, VideoScaleMode b, VideoScaleMode c, VideoScaleMode d) {
  std::shared_ptr<BaseVideoRender> render = render_;
  RunOnRenderThread([render, a, b, c, d] { render->SetScaleType(a, b, c, d); });
}

void VideoRenderOhos::SizeChange(int width, int height) {
  std::shared_ptr<BaseVideoRender> render = render_;
  RunOnRenderThread([render, width, height] { render->SizeChange(width, height); });
}

void VideoRenderOhos::ClearColor(const std::vector<float>& rgba) {
  std::shared_ptr<BaseVideoRender> render = render_;
  RunOnRenderThread([render, rgba] { render->ClearColor(rgba); });
}

void VideoRenderOhos::Release() {
  if (!running_) return;
  std::shared_ptr<BaseVideoRender> render = render_;
  // Queued behind the frames already posted, so the cleanup comes after them and on the thread
  // that drew them. Release then blocks until it has run, so it must not be called from the render
  // thread.
  RunOnRenderThread([render] { render->Release(); });
  StopRenderThread();
}

void VideoRenderOhos::OnFrame(const VideoFrame& frame) {
  if (!running_) return;
  std::shared_ptr<BaseVideoRender> render = render_;
  // The frame is captured by value because the task outlives this call. The copy shares the
  // reference-counted pixel buffer.
  RunOnRenderThread([render, frame] { render->OnFrame(frame); });
}

void VideoRenderOhos::AddRenderListener(std::shared_ptr<VideoRenderListener> listener) {
  std::shared_ptr<BaseVideoRender> render = render_;
  RunOnRenderThread([render, listener] { render->AddRenderListener(listener); });
}

void VideoRenderOhos::RemoveRenderListener(std::shared_ptr<VideoRenderListener> listener) {
  std::shared_ptr<BaseVideoRender> render = render_;
  RunOnRenderThread([render, listener] { render->RemoveRenderListener(listener); });
}

// The mirror and init-state calls go straight to render_ on the caller's thread. They work without
// a render thread, but BaseVideoRender has to cope with them while it draws.
void VideoRenderOhos::SetMirror(bool mirror) { render_->SetMirror(mirror); }
bool VideoRenderOhos::IsMirror() { return render_->IsMirror(); }
bool VideoRenderOhos::IsInited() { return render_->IsInited(); }

std::string VideoRenderOhos::GetXComponentId() {
  std::lock_guard<std::mutex> lock(id_mutex_);
  return id_;
}

void VideoRenderOhos::OnSurfaceCreatedCB(void* component, void* window) {
  if (!component || !window) return;
  const std::string id = XComponentIdOf(component);
  RTC_LOG(LS_INFO) << "OnSurfaceCreatedCB: " << id << ", window: " << window;
  if (id.empty()) return;
  int width = 0, height = 0;
  if (!SurfaceSizeOf(component, window, &width, &height)) return;
  std::shared_ptr<VideoRenderInterface> renderer = VideoRenderManagerImpl::GetInstance()->GetRender(id);
  if (renderer && !renderer->IsInited()) renderer->Init(window, nullptr, width, height);
}

void VideoRenderOhos::OnSurfaceChangedCB(void* component, void* window) {
  if (!component || !window) return;
  const std::string id = XComponentIdOf(component);
  if (id.empty()) return;
  int width = 0, height = 0;
  if (!SurfaceSizeOf(component, window, &width, &height)) return;
  RTC_LOG(LS_INFO) << "OnSurfaceChangedCB: " << id << ", window: " << window << ", width: " << width
                   << " height: " << height;
  std::shared_ptr<VideoRenderInterface> renderer = VideoRenderManagerImpl::GetInstance()->GetRender(id);
  if (!renderer) return;
  // Covers a surface whose creation callback did not initialise the renderer, for example because
  // it was registered later. The size change is queued after Init, so it finds the setup already
  // attempted.
  if (!renderer->IsInited()) renderer->Init(window, nullptr, width, height);
  renderer->SizeChange(width, height);
}

// Release waits for queued drawing to finish, so the render thread is done with the window before
// control returns to the platform.
void VideoRenderOhos::OnSurfaceDestroyedCB(void* component, void* window) {
  if (!component || !window) return;
  const std::string id = XComponentIdOf(component);
  RTC_LOG(LS_INFO) << "OnSurfaceDestroyedCB: " << id << ", window: " << window;
  if (id.empty()) return;
  // The entry stays: the sources bound to this view keep their renderer, and the next surface of the
  // component initialises it again.
  if (std::shared_ptr<VideoRenderInterface> renderer = VideoRenderManagerImpl::GetInstance()->GetRender(id))
    renderer->Release();
}

}  // namespace webrtc
