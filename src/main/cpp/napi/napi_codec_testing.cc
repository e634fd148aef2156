// The test seam of the platform's video codecs, for the room suites: encoderDelayForTesting(ms) makes every
// frame of every stand-in hardware encoder take `ms` longer on the codec's own thread (0 ends it) and answers
// with the delay now in force. JavaScript thread.
#include <testing/avcodec_testing.h>

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace methods {

napi_value encoderDelayForTesting(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ohos_stub::AVCodecSetExtraEncodeTime(Int32Of(env, args.argv[0], 0));
  const int32_t now = ohos_stub::AVCodecExtraEncodeTime();
  zrtc_log_print(kLogInfo, kLogTag, "encoderDelayForTesting: %d ms", now);
  return Int32Value(env, now);
}

}  // namespace methods
}  // namespace brisvel_napi
