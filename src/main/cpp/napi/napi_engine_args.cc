/*
 * Turns JavaScript objects into the engine's connection and canvas records, whose C string
 * pointers refer to strings held in the same object.
 */
#include "src/main/cpp/napi/napi_engine_args.h"

#include <utility>

#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {

RtcConnectionArg::RtcConnectionArg(std::string roomId, std::string userId)
    : roomId_(std::move(roomId)), userId_(std::move(userId)) {
  // The pointers come from the members, because the parameters have been moved from.
  connection_.roomId = roomId_.c_str();
  connection_.userId = userId_.c_str();
}

RtcConnectionArg JsObjectToRtcConnection(napi_env env, napi_value value) {
  std::string roomId = GetStringProperty(env, value, "roomId");
  std::string userId = GetStringProperty(env, value, "userId");
  // Returned as a temporary, it is built in the caller's object, so the deleted copy constructor
  // is not needed and the pointers stay valid.
  return RtcConnectionArg(std::move(roomId), std::move(userId));
}

VideoCanvasArg::VideoCanvasArg(napi_env env, napi_value value) {
  canvas_.sourceType = static_cast<ZRtcEngine::VideoSourceType>(GetInt32Property(env, value, "sourceType"));
  canvas_.renderMode = GetInt32Property(env, value, "renderMode");
  canvas_.mirrorMode = GetInt32Property(env, value, "mirrorMode");
  view_ = GetStringProperty(env, value, "xcomponentId");
  canvas_.view = view_.c_str();
}

}  // namespace brisvel_napi
