// The test seam of the platform's screen capture, for the room suites: screenCaptureForTesting(action, value)
// does to every running screen capture what the platform would ("state": reports the platform's state code
// `value`; "error": reports the error code `value`; "failStarts": the next `value` starts fail; any other
// action only reads) and answers with what the platform holds: {instances, running, videoFrames}. JavaScript
// thread; the reports run on a platform thread and have been handled when the call returns. And the seam of the
// capture-side audio processing, audioProcessingForTesting(on), for the room suite that measures the echo.
#include <testing/screen_capture_testing.h>

#include <string>

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_platform_capture.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace methods {

napi_value screenCaptureForTesting(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  const std::string action = TypeOf(env, args.argv[0]) == napi_string ? StringOf(env, args.argv[0], 64) : "";
  const int32_t value = Int32Of(env, args.argv[1], 0);
  if (action == "state") {
    ohos_stub::ScreenCaptureFireState(value);
  } else if (action == "error") {
    ohos_stub::ScreenCaptureFireError(value);
  } else if (action == "failStarts") {
    ohos_stub::ScreenCaptureFailNext(ohos_stub::ScreenCaptureCall::kStartWithSurface, value);
  }
  zrtc_log_print(kLogInfo, kLogTag, "screenCaptureForTesting: %s %d", action.c_str(), value);
  const ohos_stub::ScreenCaptureStats stats = ohos_stub::ScreenCaptureGetStats();
  napi_value result = nullptr;
  napi_create_object(env, &result);
  napi_set_named_property(env, result, "instances", Int32Value(env, stats.instances));
  napi_set_named_property(env, result, "running", Int32Value(env, stats.running));
  napi_set_named_property(env, result, "videoFrames", Int64Value(env, static_cast<int64_t>(stats.video_frames)));
  return result;
}

napi_value audioProcessingForTesting(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  bool on = true;
  if (TypeOf(env, args.argv[0]) != napi_boolean || napi_get_value_bool(env, args.argv[0], &on) != napi_ok) {
    zrtc_log_print(kLogInfo, kLogTag, "audioProcessingForTesting: needs a boolean");
    return Int32Value(env, -1);
  }
  const bool done = CurrentPlatformCapture()->SetAudioProcessingForTesting(on);
  zrtc_log_print(kLogInfo, kLogTag, "audioProcessingForTesting: %d -> %d", on ? 1 : 0, done ? 1 : 0);
  return Int32Value(env, done ? 0 : -1);
}

}  // namespace methods
}  // namespace brisvel_napi
