// The device's EGL for every program linked with the stand-ins. Mesa's EGL is the real one, but its default
// display initialises only on the surfaceless platform, which has neither windows nor window configs. This
// layer takes the place of the few entry points that differ: the default display is the surfaceless one,
// window configs are pbuffer configs, and a window surface on a stand-in window is a pbuffer of the window's
// geometry whose swap presents the picture to the window's surface (its consumer). Every other entry point
// is Mesa's own. Any thread, as EGL.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "src/buffer_queue.h"

namespace ohos_stub {
namespace {

struct RealEgl {
  PFNEGLGETPLATFORMDISPLAYPROC GetPlatformDisplay = nullptr;
  EGLDisplay (*GetDisplay)(EGLNativeDisplayType) = nullptr;
  EGLBoolean (*ChooseConfig)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*) = nullptr;
  EGLBoolean (*GetConfigAttrib)(EGLDisplay, EGLConfig, EGLint, EGLint*) = nullptr;
  EGLSurface (*CreatePbufferSurface)(EGLDisplay, EGLConfig, const EGLint*) = nullptr;
  EGLSurface (*CreateWindowSurface)(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*) = nullptr;
  EGLBoolean (*SwapBuffers)(EGLDisplay, EGLSurface) = nullptr;
  EGLBoolean (*DestroySurface)(EGLDisplay, EGLSurface) = nullptr;
  bool loaded = false;
};

const RealEgl& Real() {
  static const RealEgl real = [] {
    RealEgl egl;
    void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "EGL stand-in: libEGL.so.1 cannot be loaded: %s\n", dlerror());
      return egl;
    }
    auto load = [library](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      return slot != nullptr;
    };
    egl.loaded = load(egl.GetPlatformDisplay, "eglGetPlatformDisplay") && load(egl.GetDisplay, "eglGetDisplay") &&
                 load(egl.ChooseConfig, "eglChooseConfig") && load(egl.GetConfigAttrib, "eglGetConfigAttrib") &&
                 load(egl.CreatePbufferSurface, "eglCreatePbufferSurface") &&
                 load(egl.CreateWindowSurface, "eglCreateWindowSurface") && load(egl.SwapBuffers, "eglSwapBuffers") &&
                 load(egl.DestroySurface, "eglDestroySurface");
    if (!egl.loaded) std::fprintf(stderr, "EGL stand-in: libEGL.so.1 lacks an entry point\n");
    return egl;
  }();
  return real;
}

// The pbuffers that stand for window surfaces, and the surface each presents to.
struct WindowSurface {
  std::shared_ptr<BufferQueue> queue;
  int32_t width;
  int32_t height;
};
std::mutex g_surfaces_mutex;
std::map<EGLSurface, WindowSurface>& Surfaces() {
  static auto* surfaces = new std::map<EGLSurface, WindowSurface>();
  return *surfaces;
}

// Reads the current draw surface's colour buffer and hands it to the window's surface, top row first.
void Present(const WindowSurface& surface) {
  auto pixels = AllocateBuffer(NATIVEBUFFER_PIXEL_FMT_RGBA_8888, surface.width, surface.height, 0);
  if (!pixels) return;
  GLint framebuffer = 0, pack = 4;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  std::vector<uint8_t> bottom_up(pixels->data.size());
  glReadPixels(0, 0, surface.width, surface.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const size_t row = static_cast<size_t>(pixels->stride);
  for (int32_t y = 0; y < surface.height; ++y)
    std::memcpy(pixels->data.data() + row * y, bottom_up.data() + row * (surface.height - 1 - y), row);
  surface.queue->Flush(std::move(pixels));
}

}  // namespace
}  // namespace ohos_stub

using ohos_stub::Real;

extern "C" {

EGLDisplay eglGetDisplay(EGLNativeDisplayType display_id) {
  if (!Real().loaded) return EGL_NO_DISPLAY;
  if (display_id == EGL_DEFAULT_DISPLAY)
    return Real().GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  return Real().GetDisplay(display_id);
}

EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs, EGLint config_size,
                           EGLint* num_config) {
  if (!Real().loaded) return EGL_FALSE;
  std::vector<EGLint> attributes;
  for (const EGLint* a = attrib_list; a && *a != EGL_NONE; a += 2) {
    EGLint value = a[1];
    if (a[0] == EGL_SURFACE_TYPE && (value & EGL_WINDOW_BIT)) value = (value & ~EGL_WINDOW_BIT) | EGL_PBUFFER_BIT;
    attributes.push_back(a[0]);
    attributes.push_back(value);
  }
  attributes.push_back(EGL_NONE);
  return Real().ChooseConfig(dpy, attributes.data(), configs, config_size, num_config);
}

EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value) {
  if (!Real().loaded) return EGL_FALSE;
  const EGLBoolean ok = Real().GetConfigAttrib(dpy, config, attribute, value);
  if (ok && value && attribute == EGL_SURFACE_TYPE && (*value & EGL_PBUFFER_BIT)) *value |= EGL_WINDOW_BIT;
  return ok;
}

EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                  const EGLint* /*attrib_list*/) {
  if (!Real().loaded) return EGL_NO_SURFACE;
  auto* window = reinterpret_cast<NativeWindow*>(win);
  if (!window) return EGL_NO_SURFACE;
  int32_t width, height;
  {
    std::lock_guard<std::mutex> lock(window->mutex);
    width = window->width;
    height = window->height;
  }
  if (width == 0 || height == 0) window->queue->DefaultGeometry(&width, &height);
  if (width <= 0 || height <= 0) return EGL_NO_SURFACE;
  const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface surface = Real().CreatePbufferSurface(dpy, config, attributes);
  if (surface == EGL_NO_SURFACE) return surface;
  std::lock_guard<std::mutex> lock(ohos_stub::g_surfaces_mutex);
  ohos_stub::Surfaces()[surface] = ohos_stub::WindowSurface{window->queue, width, height};
  return surface;
}

EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
  if (!Real().loaded) return EGL_FALSE;
  std::optional<ohos_stub::WindowSurface> window;
  {
    std::lock_guard<std::mutex> lock(ohos_stub::g_surfaces_mutex);
    auto it = ohos_stub::Surfaces().find(surface);
    if (it != ohos_stub::Surfaces().end()) window = it->second;
  }
  if (window && eglGetCurrentSurface(EGL_DRAW) == surface) ohos_stub::Present(*window);
  return Real().SwapBuffers(dpy, surface);
}

EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
  if (!Real().loaded) return EGL_FALSE;
  {
    std::lock_guard<std::mutex> lock(ohos_stub::g_surfaces_mutex);
    ohos_stub::Surfaces().erase(surface);
  }
  return Real().DestroySurface(dpy, surface);
}

}  // extern "C"
