// The test seam of views: Node cannot load an XComponent and re-run the module's init as ArkUI does, so
// loadXComponentForTesting makes a stand-in XComponent of the platform, hands the XComponent hook an exports
// object carrying it (as ArkUI's load does) and fires the component's surface-created callback;
// readXComponentForTesting returns the picture last presented on its surface; unloadXComponentForTesting
// fires surface-destroyed and forgets the component. JavaScript thread; a load returns once the renderer has
// set the new surface up.
#include <testing/xcomponent_testing.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "modules/video_render/ohos/video_render_manager.h"
#include "modules/video_render/ohos/video_render_ohos.h"
#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_util.h"
#include "src/main/cpp/render/njs_video_render_manager.h"

namespace brisvel_napi {
namespace {

#define XCOMPONENT_LOG(...) zrtc_log_print(kLogInfo, kLogTag, __VA_ARGS__)

// The largest stand-in view the seam makes.
constexpr int32_t kMaxViewSide = 4096;

std::mutex g_components_mutex;
std::map<std::string, OH_NativeXComponent*>& Components() {
  static auto* components = new std::map<std::string, OH_NativeXComponent*>();
  return *components;
}

OH_NativeXComponent* FindComponent(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_components_mutex);
  auto it = Components().find(id);
  return it == Components().end() ? nullptr : it->second;
}

}  // namespace

namespace methods {

napi_value loadXComponentForTesting(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  // Longer ids than the platform reports are taken (up to a bound) so the hook's refusal can be seen.
  const std::string id = TypeOf(env, args.argv[0]) == napi_string ? StringOf(env, args.argv[0], 1024) : "";
  const int32_t width = Int32Of(env, args.argv[1], 0);
  const int32_t height = Int32Of(env, args.argv[2], 0);
  if (TypeOf(env, args.argv[0]) != napi_string || width <= 0 || height <= 0 || width > kMaxViewSide ||
      height > kMaxViewSide) {
    XCOMPONENT_LOG("loadXComponentForTesting: needs an id and a size of 1 to %d", kMaxViewSide);
    return Int32Value(env, -1);
  }
  OH_NativeXComponent* component = FindComponent(id);
  if (!component) {
    component = ohos_stub::CreateXComponent(id, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    std::lock_guard<std::mutex> lock(g_components_mutex);
    Components()[id] = component;
  } else {
    ohos_stub::SetXComponentSize(component, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  }
  napi_value exports = nullptr, handle = nullptr;
  napi_create_object(env, &exports);
  napi_create_object(env, &handle);
  napi_wrap(env, handle, component, nullptr, nullptr, nullptr);
  napi_set_named_property(env, exports, OH_NATIVE_XCOMPONENT_OBJ, handle);
  ohosrtc::NJSVideoRenderManager::Init(env, exports);
  ohos_stub::FireSurfaceCreated(component);
  // Returns once the renderer has set the surface up, so what the view shows next is the video's.
  if (auto renderer = std::dynamic_pointer_cast<webrtc::VideoRenderOhos>(
          webrtc::VideoRenderManagerImpl::GetInstance()->GetRender(id)))
    renderer->FlushForTesting();
  XCOMPONENT_LOG("loadXComponentForTesting: id=%s %dx%d", id.c_str(), width, height);
  return Int32Value(env, 0);
}

napi_value readXComponentForTesting(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  const std::string id = TypeOf(env, args.argv[0]) == napi_string ? StringOf(env, args.argv[0], 1024) : "";
  OH_NativeXComponent* component = FindComponent(id);
  ohos_stub::SurfaceImage image;
  napi_value result = nullptr;
  if (!component || !ohos_stub::LatestImage(ohos_stub::XComponentWindow(component), &image)) {
    napi_get_null(env, &result);
    return result;
  }
  napi_create_object(env, &result);
  void* bytes = nullptr;
  napi_value buffer = nullptr;
  if (napi_create_arraybuffer(env, image.rgba.size(), &bytes, &buffer) == napi_ok && bytes)
    std::memcpy(bytes, image.rgba.data(), image.rgba.size());
  napi_set_named_property(env, result, "width", Int32Value(env, image.width));
  napi_set_named_property(env, result, "height", Int32Value(env, image.height));
  napi_set_named_property(
      env, result, "frames",
      Int64Value(env, static_cast<int64_t>(ohos_stub::PresentedFrames(ohos_stub::XComponentWindow(component)))));
  napi_set_named_property(env, result, "data", buffer);
  return result;
}

napi_value unloadXComponentForTesting(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  const std::string id = TypeOf(env, args.argv[0]) == napi_string ? StringOf(env, args.argv[0], 1024) : "";
  OH_NativeXComponent* component = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_components_mutex);
    auto it = Components().find(id);
    if (it != Components().end()) {
      component = it->second;
      Components().erase(it);
    }
  }
  if (!component) return Int32Value(env, -1);
  ohos_stub::FireSurfaceDestroyed(component);
  ohos_stub::DestroyXComponent(component);
  return Int32Value(env, 0);
}

}  // namespace methods
}  // namespace brisvel_napi
