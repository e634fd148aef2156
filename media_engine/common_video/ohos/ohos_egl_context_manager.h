// webrtc::OhosEGLContextManager: the process's root EGL context (which every GL user's context shares), one
// mutex per shared texture, and the YUV converter with its "yuv_convert_thread". Three independent groups,
// each under its own mutex; any thread.
#ifndef COMMON_VIDEO_OHOS_OHOS_EGL_CONTEXT_MANAGER_H_
#define COMMON_VIDEO_OHOS_OHOS_EGL_CONTEXT_MANAGER_H_

#include <EGL/egl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace rtc {
class Thread;
}

namespace webrtc {

class EGLRenderContext;
class YuvConverter;

class EGLContextResource {
 public:
  explicit EGLContextResource(std::shared_ptr<EGLRenderContext> root) : root_(std::move(root)) {}
  const std::shared_ptr<EGLRenderContext>& root() const { return root_; }
  // The root's EGL context, to share with; EGL_NO_CONTEXT without one.
  EGLContext GetEGLContext() const;

 private:
  std::shared_ptr<EGLRenderContext> root_;
};

class OhosEGLContextManager {
 public:
  static OhosEGLContextManager& Instance();

  // Null when the root context cannot be initialised (the next call tries again).
  std::shared_ptr<EGLContextResource> GetEGLContextResource();
  // Whether the root context is made, without making it or waiting for a caller that is making it. Tests only.
  bool HasEGLContextResourceForTesting();
  std::shared_ptr<std::mutex> GetTextureMutex(uint32_t texture_id);
  // Null when the converter cannot be set up.
  std::shared_ptr<YuvConverter> GetYuvConverter();
  // Drops everything and stops the converter thread. Tests only.
  void Clear();

 private:
  OhosEGLContextManager() = default;
  ~OhosEGLContextManager() = default;

  std::mutex root_mutex_;
  std::shared_ptr<EGLContextResource> root_;

  std::mutex texture_mutex_;
  std::map<uint32_t, std::shared_ptr<std::mutex>> texture_mutexes_;

  std::mutex converter_mutex_;
  std::shared_ptr<YuvConverter> converter_;
  std::unique_ptr<EGLRenderContext> converter_context_;
  EGLSurface converter_surface_ = EGL_NO_SURFACE;
  std::unique_ptr<rtc::Thread> converter_thread_;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_OHOS_OHOS_EGL_CONTEXT_MANAGER_H_
