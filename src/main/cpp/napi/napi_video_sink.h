// The test seam that stands in for an XComponent's renderer: registerVideoSinkForTesting (see
// napi_video_sink.cc).
#ifndef SRC_MAIN_CPP_NAPI_NAPI_VIDEO_SINK_H_
#define SRC_MAIN_CPP_NAPI_NAPI_VIDEO_SINK_H_

#include "napi/native_api.h"

namespace brisvel_napi {

// The environment is going away: disposes the sinks it registered and releases their functions.
void ReleaseVideoSinks(napi_env env);

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_VIDEO_SINK_H_
