// The engine's argument records as the binding fills them from JavaScript. Each owns its texts for the
// length of one call: the engine copies what it keeps, so nothing handed over outlives the method.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_ENGINE_ARGS_H_
#define SRC_MAIN_CPP_NAPI_NAPI_ENGINE_ARGS_H_

#include <string>

#include "ZEngine/rtc_engine_defines.h"
#include "napi/native_api.h"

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

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_ENGINE_ARGS_H_
