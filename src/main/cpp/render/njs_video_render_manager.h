// The module's XComponent hook: when ArkUI loads an XComponent that names this library, the module's init
// runs again with the component's native handle on its exports, and Init makes (or finds) the component's
// renderer and attaches the component to it. Also id-based access to renderers. JavaScript thread.
#ifndef SRC_MAIN_CPP_RENDER_NJS_VIDEO_RENDER_MANAGER_H_
#define SRC_MAIN_CPP_RENDER_NJS_VIDEO_RENDER_MANAGER_H_

#include <memory>
#include <string>

#include "napi/native_api.h"

namespace webrtc {
class VideoRenderInterface;
}

namespace ohosrtc {

class NJSVideoRender {
 public:
  explicit NJSVideoRender(std::shared_ptr<webrtc::VideoRenderInterface> render) : render_(std::move(render)) {}
  const std::shared_ptr<webrtc::VideoRenderInterface>& render() const { return render_; }

 private:
  std::shared_ptr<webrtc::VideoRenderInterface> render_;
};

class NJSVideoRenderManager {
 public:
  static NJSVideoRenderManager* GetInstance();
  // Returns `exports` unchanged in every case; without a native XComponent on it nothing happens.
  static napi_value Init(napi_env env, napi_value exports);
  // A new wrapper, owned by the caller, around the renderer of `id` (empty when none is registered).
  NJSVideoRender* GetRender(const std::string& id);
  void DisposeRender(const std::string& id);
};

}  // namespace ohosrtc

#endif  // SRC_MAIN_CPP_RENDER_NJS_VIDEO_RENDER_MANAGER_H_
