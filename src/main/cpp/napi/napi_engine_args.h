// The engine's argument records as the binding fills them from JavaScript. Each owns its texts for the
// length of one call: the engine copies what it keeps, so nothing handed over outlives the method.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_ENGINE_ARGS_H_
#define SRC_MAIN_CPP_NAPI_NAPI_ENGINE_ARGS_H_

#include <string>

#include "ZEngine/i_rtc_engine.h"
#include "ZEngine/rtc_engine_defines.h"
#include "napi/native_api.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {

// The JavaScript connection object {roomId, userId}; a missing or non-string property is "".
class RtcConnectionArg {
 public:
  RtcConnectionArg(std::string roomId, std::string userId);
  RtcConnectionArg(const RtcConnectionArg&) = delete;
  RtcConnectionArg& operator=(const RtcConnectionArg&) = delete;

  const ZRtcEngine::RtcConnection& get() const { return connection_; }

 private:
  std::string roomId_;
  std::string userId_;
  ZRtcEngine::RtcConnection connection_;
};

RtcConnectionArg JsObjectToRtcConnection(napi_env env, napi_value value);

// The canvas object {sourceType, xcomponentId, renderMode, mirrorMode}.
class VideoCanvasArg {
 public:
  VideoCanvasArg(napi_env env, napi_value value);
  VideoCanvasArg(const VideoCanvasArg&) = delete;
  VideoCanvasArg& operator=(const VideoCanvasArg&) = delete;

  const ZRtcEngine::VideoCanvas& get() const { return canvas_; }
  const std::string& view() const { return view_; }

 private:
  std::string view_;
  ZRtcEngine::VideoCanvas canvas_;
};

// The common shape of a method whose result is the engine's int: -1 without an engine, else call(engine).
template <typename Call>
napi_value WithEngine(napi_env env, Call call) {
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  return Int32Value(env, call(engine));
}

// The methods that reach no engine operation: 0 once an engine exists, -1 before.
inline napi_value BindingOnlyResult(napi_env env) { return Int32Value(env, CurrentEngine() ? 0 : -1); }

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_ENGINE_ARGS_H_
