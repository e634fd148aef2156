/*
 * Sets up an EGL context on the default display, makes and destroys surfaces for it, binds it to a
 * thread and presents what was drawn, logging the EGL error when a step fails. Init comes first:
 * it fills the display, config and context that the later calls use, and surfaces are created with
 * the same config as the context. Creating a surface leaves the calling thread with no context, so
 * MakeCurrent has to follow before GL is used.
 */
#include "common_video/ohos/egl_render_context.h"

#include <GLES3/gl3.h>

#include <sstream>

#include "rtc_base/logging.h"

namespace webrtc {

std::string GetEGLErrorString() {
  // Indexed by the distance from EGL_SUCCESS, as the codes run without gaps up to
  // EGL_CONTEXT_LOST: EGL_BAD_ACCESS is two above EGL_SUCCESS and picks entry 2. The names must
  // stay in the order of the codes.
  static const char* const kNames[] = {
      "EGL_SUCCESS",         "EGL_NOT_INITIALIZED",     "EGL_BAD_ACCESS",        "EGL_BAD_ALLOC",
      "EGL_BAD_ATTRIBUTE",   "EGL_BAD_CONFIG",          "EGL_BAD_CONTEXT",       "EGL_BAD_CURRENT_SURFACE",
      "EGL_BAD_DISPLAY",     "EGL_BAD_MATCH",           "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW",
      "EGL_BAD_PARAMETER",   "EGL_BAD_SURFACE",         "EGL_CONTEXT_LOST"};
  // EGL keeps the error per thread and for the latest call only, so this must run on the thread
  // that failed, before it makes another EGL call.
  const EGLint error = eglGetError();
  // A code outside the range, such as a vendor's own, would index past the table.
  if (error >= EGL_SUCCESS && error <= EGL_CONTEXT_LOST) return kNames[error - EGL_SUCCESS];
  return "Unknow Error";
}

std::string GetGLErrorString() {
  // Needs a current context. One recorded error is taken per call, so several pending ones need
  // several calls.
  switch (glGetError()) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case 0x0503: return "GL_STACK_OVERFLOW";
    case 0x0504: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x0507: return "GL_CONTEXT_LOST";
    default: return "EGL_UNKOWN_ERROR";
  }
}

// A context that is still current is only marked by eglDestroyContext and goes once it is unbound,
// so unbinding after the destroy call completes it. When Init failed after finding the display,
// there is a display but no context, and nothing is released.
EGLRenderContext::~EGLRenderContext() {
  if (display_ == EGL_NO_DISPLAY) return;
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  // Only this context is unbound: another one current on the calling thread stays so.
  if (context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglReleaseThread();
  }
  // No eglTerminate: the display is the process's one default display, and terminating it would take every
  // other context's surfaces and images with it.
  display_ = EGL_NO_DISPLAY;
  context_ = EGL_NO_CONTEXT;
}

bool EGLRenderContext::Init(EGLContext shared_context) {
  // Once the context exists a further call changes nothing and its `shared_context` is ignored.
  // After a failure the context is still unset, so Init can be called again and goes through every
  // step.
  if (context_ != EGL_NO_CONTEXT) return true;
  display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display_ == EGL_NO_DISPLAY) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::Init: failed to create eglDisplay, error:" << GetEGLErrorString();
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display_, &major, &minor)) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::Init: Failed to initialize EGLDisplay, error:" << GetEGLErrorString();
    // Back to the unset state, so the destructor returns at once.
    display_ = EGL_NO_DISPLAY;
    return false;
  }
  SetupEglExtensions();
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::Init: Failed to bind OpenGL ES API, error:" << GetEGLErrorString();
    return false;
  }
  // The colour sizes are minimums, not exact matches.
  static const EGLint kConfigAttributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE,   8,
                                             EGL_GREEN_SIZE,   8,              EGL_BLUE_SIZE,  8,
                                             EGL_ALPHA_SIZE,   8,              EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                             EGL_NONE};
  EGLint count = 0;
  // With no matching config the call still succeeds and reports a count of 0, so both results are
  // checked.
  if (!eglChooseConfig(display_, kConfigAttributes, &config_, 1, &count) || count < 1) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::Init: Failed to bind choose config, error:" << GetEGLErrorString();
    return false;
  }
  static const EGLint kContextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  context_ = eglCreateContext(display_, config_, shared_context, kContextAttributes);
  if (context_ == EGL_NO_CONTEXT) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::Init: Failed to bind create context, error:" << GetEGLErrorString();
    return false;
  }
  return true;
}

// Runs after eglInitialize, because the display's extension string can only be queried once the
// display is initialised.
void EGLRenderContext::SetupEglExtensions() {
  const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
  if (!extensions) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::SetupEglExtensions: not extensions.";
  } else {
    RTC_LOG(LS_INFO) << "EGLRenderContext extensions:" << extensions;
    // Split at spaces and compared as whole words: a plain substring search would also accept a
    // longer extension name that contains this one.
    std::istringstream tokens(extensions);
    std::string token;
    while (tokens >> token)
      if (token == "EGL_KHR_surfaceless_context") surfaceless_ = true;
  }
  set_damage_region_ = reinterpret_cast<PFNEGLSETDAMAGEREGIONKHRPROC>(eglGetProcAddress("eglSetDamageRegionKHR"));
  swap_buffers_with_damage_ =
      reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(eglGetProcAddress("eglSwapBuffersWithDamageKHR"));
  create_image_ = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
  image_target_texture_ = reinterpret_cast<void*>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
}

EGLint EGLRenderContext::ConfigIdOf(EGLSurface surface) {
  // -1 stands for a config id that could not be read. The query is itself an EGL call and replaces
  // the pending error, so callers fetch their error text before calling this.
  EGLint id = -1;
  if (!eglQuerySurface(display_, surface, EGL_CONFIG_ID, &id)) id = -1;
  return id;
}

bool EGLRenderContext::MakeCurrent(EGLSurface surface) {
  if (surface != EGL_NO_SURFACE) {
    if (eglMakeCurrent(display_, surface, surface, context_)) return true;
    // Read before ConfigIdOf runs in the log statement, or the text would describe that query
    // instead of the failed bind.
    const std::string error = GetEGLErrorString();
    RTC_LOG(LS_ERROR) << "EGLRenderContext::MakeCurrent: Failed to make current on EGLSurface:" << ConfigIdOf(surface)
                      << ", error:" << error;
    return false;
  }
  // Passes no context rather than context_, so the thread ends up with nothing bound even where
  // surfaceless contexts are supported.
  if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) return true;
  RTC_LOG(LS_ERROR) << "EGLRenderContext::MakeCurrent: Failed to make no current, error:" << GetEGLErrorString();
  return false;
}

void EGLRenderContext::SwapBuffers(EGLSurface surface) {
  if (eglSwapBuffers(display_, surface)) return;
  const std::string error = GetEGLErrorString();
  RTC_LOG(LS_ERROR) << "EGLRenderContext::SwapBuffers: Failed to SwapBuffers on EGLSurface:" << ConfigIdOf(surface)
                    << ", error:" << error;
}

void EGLRenderContext::DestroyEglWindowSurface(EGLSurface surface) {
  // A surface that is still current on a thread is destroyed only when it stops being current
  // there.
  if (eglDestroySurface(display_, surface)) return;
  const std::string error = GetEGLErrorString();
  RTC_LOG(LS_ERROR) << "EGLRenderContext::DestroyEglWindowSurface: Failed to DestroySurface on EGLSurface:"
                    << ConfigIdOf(surface) << ", error:" << error;
}

EGLSurface EGLRenderContext::CreateEglWindowSurface(void* native_window, const EGLint* attributes) {
  if (context_ == EGL_NO_CONTEXT) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::CreateEglWindowSurface: EGL context has not initialized.";
    return EGL_NO_SURFACE;
  }
  // Unbinds whichever context the calling thread had, even one of another EGLRenderContext. It is
  // not bound again, also when the creation below fails.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  EGLSurface surface =
      eglCreateWindowSurface(display_, config_, reinterpret_cast<EGLNativeWindowType>(native_window), attributes);
  if (surface == EGL_NO_SURFACE)
    RTC_LOG(LS_ERROR) << "EGLRenderContext::CreateEglWindowSurface: Failed to create eglSurface, error:"
                      << GetEGLErrorString();
  return surface;
}

EGLSurface EGLRenderContext::CreatePBufferEglSurface(const EGLint* attributes) {
  if (context_ == EGL_NO_CONTEXT) {
    RTC_LOG(LS_ERROR) << "EGLRenderContext::CreatePBufferEglSurface: EGL context has not initialized.";
    return EGL_NO_SURFACE;
  }
  // The calling thread loses its current context here too, so the caller has to bind the new
  // surface with MakeCurrent before drawing.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  EGLSurface surface = eglCreatePbufferSurface(display_, config_, attributes);
  if (surface == EGL_NO_SURFACE)
    RTC_LOG(LS_ERROR) << "EGLRenderContext::CreatePBufferEglSurface: Failed to create eglSurface, error:"
                      << GetEGLErrorString();
  return surface;
}

}  // namespace webrtc
