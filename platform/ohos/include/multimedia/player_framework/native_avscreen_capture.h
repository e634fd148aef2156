// The platform's screen capture: the display (and the device's played-back audio) delivered as buffers to a
// data callback, or rendered into a native window the caller owns. Callbacks come on the platform's threads.
// On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVSCREEN_CAPTURE_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVSCREEN_CAPTURE_H

#include "multimedia/player_framework/native_avscreen_capture_base.h"
#include "native_window/external_window.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OH_AVSCREEN_CAPTURE_ErrCode {
  AV_SCREEN_CAPTURE_ERR_BASE = 0,
  AV_SCREEN_CAPTURE_ERR_OK = 0,
  AV_SCREEN_CAPTURE_ERR_NO_MEMORY = 1,
  AV_SCREEN_CAPTURE_ERR_OPERATE_NOT_PERMIT = 2,
  AV_SCREEN_CAPTURE_ERR_INVALID_VAL = 3,
  AV_SCREEN_CAPTURE_ERR_IO = 4,
  AV_SCREEN_CAPTURE_ERR_TIMEOUT = 5,
  AV_SCREEN_CAPTURE_ERR_UNKNOWN = 6,
  AV_SCREEN_CAPTURE_ERR_SERVICE_DIED = 7,
  AV_SCREEN_CAPTURE_ERR_INVALID_STATE = 8,
  AV_SCREEN_CAPTURE_ERR_UNSUPPORT = 9,
} OH_AVSCREEN_CAPTURE_ErrCode;

OH_AVScreenCapture* OH_AVScreenCapture_Create(void);
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_Init(OH_AVScreenCapture* capture, OH_AVScreenCaptureConfig config);
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_SetErrorCallback(OH_AVScreenCapture* capture,
                                                                OH_AVScreenCapture_OnError callback, void* userData);
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_SetStateCallback(OH_AVScreenCapture* capture,
                                                                OH_AVScreenCapture_OnStateChange callback,
                                                                void* userData);
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_SetDataCallback(OH_AVScreenCapture* capture,
                                                               OH_AVScreenCapture_OnBufferAvailable callback,
                                                               void* userData);
// Buffer mode: video as RGBA native buffers through the data callback.
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_StartScreenCapture(OH_AVScreenCapture* capture);
// Surface mode: video rendered into `window`; audio still through the data callback.
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_StartScreenCaptureWithSurface(OH_AVScreenCapture* capture,
                                                                             OHNativeWindow* window);
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_StopScreenCapture(OH_AVScreenCapture* capture);
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_Release(OH_AVScreenCapture* capture);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVSCREEN_CAPTURE_H
