/*
 * Connects ArkUI XComponents to the renderers kept by webrtc::VideoRenderManagerImpl, with the
 * component id as the key. Init reads the native component and its id from the module exports and
 * attaches the component to the renderer of that id; GetRender and DisposeRender later use the
 * same id. The class keeps no state of its own.
 */
#include "src/main/cpp/render/njs_video_render_manager.h"

#include <ace/xcomponent/native_interface_xcomponent.h>

#include "modules/video_render/ohos/video_render_manager.h"
#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_util.h"

namespace ohosrtc {

NJSVideoRenderManager* NJSVideoRenderManager::GetInstance() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static NJSVideoRenderManager* instance = new NJSVideoRenderManager();
  return instance;
}

napi_value NJSVideoRenderManager::Init(napi_env env, napi_value exports) {
  napi_value handle = nullptr;
  if (napi_get_named_property(env, exports, OH_NATIVE_XCOMPONENT_OBJ, &handle) != napi_ok) return exports;
  void* native = nullptr;
  if (napi_unwrap(env, handle, &native) != napi_ok || !native) return exports;
  auto* component = static_cast<OH_NativeXComponent*>(native);
  char id[OH_XCOMPONENT_ID_LEN_MAX + 1] = {0};
  // Passed by address as the capacity of the buffer, which has one byte more than the longest id
  // for the terminator.
  uint64_t size = OH_XCOMPONENT_ID_LEN_MAX + 1;
  if (OH_NativeXComponent_GetXComponentId(component, id, &size) != OH_NATIVEXCOMPONENT_RESULT_SUCCESS) {
    // An id the platform cannot report (longer than it allows) makes no renderer.
    zrtc_log_print(brisvel_napi::kLogWarn, brisvel_napi::kLogTag, "NJSVideoRenderManager: no XComponent id");
    return exports;
  }
  id[OH_XCOMPONENT_ID_LEN_MAX] = 0;
  const std::string xcomponent_id(id);
  zrtc_log_print(brisvel_napi::kLogInfo, brisvel_napi::kLogTag, "NJSVideoRenderManager CreateRender %s",
                 xcomponent_id.c_str());
  std::shared_ptr<webrtc::VideoRenderInterface> render =
      webrtc::VideoRenderManagerImpl::GetInstance()->CreateRender(xcomponent_id);
  if (render) render->AttachHandle(component);
  return exports;
}

NJSVideoRender* NJSVideoRenderManager::GetRender(const std::string& id) {
  return new NJSVideoRender(webrtc::VideoRenderManagerImpl::GetInstance()->GetRender(id));
}

void NJSVideoRenderManager::DisposeRender(const std::string& id) {
  // A wrapper from GetRender shares ownership, so a renderer it holds lives on until that wrapper
  // is deleted.
  webrtc::VideoRenderManagerImpl::GetInstance()->DisposeRender(id);
}

}  // namespace ohosrtc
