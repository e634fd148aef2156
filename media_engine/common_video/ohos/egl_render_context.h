// webrtc::EGLRenderContext: one GL user's EGL context on the default display, created sharing the root
// context's objects, with the surfaces it draws into. Owned by its creator; current on one thread at a time.
#ifndef COMMON_VIDEO_OHOS_EGL_RENDER_CONTEXT_H_
#define COMMON_VIDEO_OHOS_EGL_RENDER_CONTEXT_H_

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

namespace webrtc {

// The pending EGL / GL error as text; reading it clears it.
std::string GetEGLErrorString();
std::string GetGLErrorString();

class EGLRenderContext {
 public:
  EGLRenderContext() = default;
  EGLRenderContext(const EGLRenderContext&) = delete;
  EGLRenderContext& operator=(const EGLRenderContext&) = delete;
  // Destroys the context (unbinding it when it is current here). The display stays initialised: every context
  // of the process shares it.
  ~EGLRenderContext();

  // `shared_context` may be EGL_NO_CONTEXT.
  bool Init(EGLContext shared_context);
  // Binds the context with `surface` for drawing and reading; EGL_NO_SURFACE unbinds the calling thread.
  bool MakeCurrent(EGLSurface surface);
  void SwapBuffers(EGLSurface surface);
  EGLSurface CreateEglWindowSurface(void* native_window, const EGLint* attributes);
  EGLSurface CreatePBufferEglSurface(const EGLint* attributes);
  // Destroys any surface of this context, window or pbuffer.
  void DestroyEglWindowSurface(EGLSurface surface);

  EGLDisplay GetEGLDisplay() const { return display_; }
  EGLContext GetEGLContext() const { return context_; }
  bool IsSurfaceless() const { return surfaceless_; }

 private:
  void SetupEglExtensions();
  EGLint ConfigIdOf(EGLSurface surface);

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLConfig config_ = nullptr;
  bool surfaceless_ = false;
  PFNEGLSETDAMAGEREGIONKHRPROC set_damage_region_ = nullptr;
  PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC swap_buffers_with_damage_ = nullptr;
  PFNEGLCREATEIMAGEKHRPROC create_image_ = nullptr;
  void* image_target_texture_ = nullptr;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_OHOS_EGL_RENDER_CONTEXT_H_
