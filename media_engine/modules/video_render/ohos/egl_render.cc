/*
 * Puts GL drawing onto a native window through an EGL context and window surface of its own.
 * InitContext creates both, PrepareDraw makes them current and creates the inner drawer on first
 * use, and ClearColor and DrawFrame both start with it and end by swapping buffers. Without a
 * context or surface they return without drawing. Release takes everything down in an order that
 * GL objects depend on.
 */
#include "modules/video_render/ohos/egl_render.h"

#include <GLES3/gl3.h>

#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "rtc_base/logging.h"

namespace webrtc {

EGLRender::EGLRender() : OhosGLDrawer(std::string(), nullptr) {}

EGLRender::~EGLRender() {
  // Only the context and the inner drawer go; a window surface is destroyed by Release.
  drawer_.reset();
  context_.reset();
}

bool EGLRender::InitContext(void* window, void* share_context, int width, int height) {
  RTC_LOG(LS_INFO) << "EGLRender" << " InitContext execute. width: " << width << ", height: " << height;
  if (!window || width < 1 || height < 1) {
    RTC_LOG(LS_ERROR) << "EGLRender" << " InitContext: param error";
    return false;
  }
  UpdateSize(width, height);
  EGLContext shared = static_cast<EGLContext>(share_context);
  // Textures are visible only among contexts that share, so without a context from the caller the
  // manager's one is used, if it has any.
  if (!shared) {
    std::shared_ptr<EGLContextResource> resource = OhosEGLContextManager::Instance().GetEGLContextResource();
    if (resource && resource->GetEGLContext() != EGL_NO_CONTEXT) {
      shared = resource->GetEGLContext();
      RTC_LOG(LS_INFO) << "EGLRender" << " InitContext. with share context";
    }
  }
  context_ = std::make_shared<EGLRenderContext>();
  // Cleared first, so that a context that fails to initialise leaves HasSurface false.
  surface_ = EGL_NO_SURFACE;
  if (context_->Init(shared ? shared : EGL_NO_CONTEXT)) surface_ = context_->CreateEglWindowSurface(window, nullptr);
  // With a surface, this also makes the new context current, which the glPixelStorei call after it
  // relies on.
  ClearColor(background_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  return true;
}

void EGLRender::UpdateSize(int width, int height) {
  width_ = width;
  height_ = height;
  RTC_LOG(LS_INFO) << "EGLRender" << " UpdateSize. width: " << width << " height: " << height;
}

bool EGLRender::PrepareDraw() {
  if (!context_ || context_->GetEGLContext() == EGL_NO_CONTEXT) {
    RTC_LOG(LS_ERROR) << "EGLRender" << " PrepareDraw. context error";
    return false;
  }
  if (surface_ == EGL_NO_SURFACE) {
    RTC_LOG(LS_ERROR) << "EGLRender" << " PrepareDraw. surface error";
    return false;
  }
  context_->MakeCurrent(surface_);
  // Created here rather than in the constructor, because vertex buffers need a current context.
  if (!drawer_) {
    drawer_ = std::make_shared<OhosGLDrawer>(std::string(), nullptr);
    drawer_->CreateVertexBuffers();
  }
  return true;
}

void EGLRender::ClearColor(const float rgba[4]) {
  RTC_LOG(LS_INFO) << "EGLRender" << " ClearColor";
  if (!PrepareDraw()) return;
  glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  context_->SwapBuffers(surface_);
}

void EGLRender::DrawFrame(const TextureInfo& info, const float* gl_matrix, int render_width, int render_height,
                          int x, int y, int width, int height) {
  if (!PrepareDraw()) return;
  // The viewport may cover just part of the surface; clearing all of it paints the bars around the
  // picture.
  glClearColor(background_[0], background_[1], background_[2], background_[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  drawer_->DrawFrame(info, gl_matrix, render_width, render_height, x, y, width, height);
  context_->SwapBuffers(surface_);
}

void EGLRender::Release() {
  if (context_) {
    if (surface_ != EGL_NO_SURFACE) {
      // The inner drawer's program and vertex objects belong to this context: they go while it is current
      // (deleted later, with no context current, the program leaked with every release).
      if (drawer_ && context_->MakeCurrent(surface_)) drawer_.reset();
      // EGL puts off destroying a surface that is still current, so it is unbound first.
      context_->MakeCurrent(EGL_NO_SURFACE);
      context_->DestroyEglWindowSurface(surface_);
    }
    context_.reset();
    surface_ = EGL_NO_SURFACE;
  }
  if (drawer_) drawer_->ReleaseVertexBuffers();
}

}  // namespace webrtc
