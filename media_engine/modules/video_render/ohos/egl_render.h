// webrtc::EGLRender: the GL drawer of one XComponent. It owns an EGL context and a window surface on the
// component's native window; each frame clears the surface, has an inner drawer draw into the viewport and
// swaps. On the owning renderer's render thread.
#ifndef MODULES_VIDEO_RENDER_OHOS_EGL_RENDER_H_
#define MODULES_VIDEO_RENDER_OHOS_EGL_RENDER_H_

#include <EGL/egl.h>

#include <memory>

#include "common_video/ohos/ohos_gl_drawer.h"

namespace webrtc {

class EGLRenderContext;

class EGLRender : public OhosGLDrawer {
 public:
  EGLRender();
  ~EGLRender() override;

  // `share_context` null shares the root context. True for valid arguments even when no surface came of it.
  bool InitContext(void* window, void* share_context, int width, int height);
  void UpdateSize(int width, int height);
  void ClearColor(const float rgba[4]);
  void DrawFrame(const TextureInfo& info, const float* gl_matrix, int render_width, int render_height, int x, int y,
                 int width, int height) override;
  bool PrepareDraw();
  bool HasSurface() const { return surface_ != EGL_NO_SURFACE; }
  void Release();

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::shared_ptr<OhosGLDrawer> drawer_;
  std::shared_ptr<EGLRenderContext> context_;
  EGLSurface surface_ = EGL_NO_SURFACE;
  int width_ = 0;
  int height_ = 0;
  float background_[4] = {0, 0, 0, 0};
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_RENDER_OHOS_EGL_RENDER_H_
