// The device's video encoder: configured with a format, fed through input buffers or an input surface (a
// native window whose swapped pictures are encoded), its output buffers handed out on its own thread.
// On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_VIDEOENCODER_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_VIDEOENCODER_H

#include <stdint.h>

#include "multimedia/player_framework/native_avcodec_base.h"
#include "native_window/external_window.h"

#ifdef __cplusplus
extern "C" {
#endif

OH_AVCodec* OH_VideoEncoder_CreateByMime(const char* mime);
OH_AVCodec* OH_VideoEncoder_CreateByName(const char* name);
OH_AVErrCode OH_VideoEncoder_Destroy(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_RegisterCallback(OH_AVCodec* codec, OH_AVCodecCallback callback, void* userData);
OH_AVErrCode OH_VideoEncoder_Configure(OH_AVCodec* codec, OH_AVFormat* format);
OH_AVErrCode OH_VideoEncoder_Prepare(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_Start(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_Stop(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_Flush(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_SetParameter(OH_AVCodec* codec, OH_AVFormat* format);
// Between Configure and Prepare: the encoder takes its pictures from this window from then on. The caller
// destroys the window.
OH_AVErrCode OH_VideoEncoder_GetSurface(OH_AVCodec* codec, OHNativeWindow** window);
// The layout of the input buffers (width, height, stride, slice height, pixel format); the caller destroys it.
OH_AVFormat* OH_VideoEncoder_GetInputDescription(OH_AVCodec* codec);
OH_AVFormat* OH_VideoEncoder_GetOutputDescription(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_PushInputBuffer(OH_AVCodec* codec, uint32_t index);
OH_AVErrCode OH_VideoEncoder_FreeOutputBuffer(OH_AVCodec* codec, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_VIDEOENCODER_H
