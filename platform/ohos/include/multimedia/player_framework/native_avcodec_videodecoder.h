// The device's video decoder: configured with a format, fed through input buffers, its pictures handed out
// in output buffers (buffer mode) or rendered into a native window (surface mode), on its own thread.
// On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_VIDEODECODER_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_VIDEODECODER_H

#include <stdint.h>

#include "multimedia/player_framework/native_avcodec_base.h"
#include "native_window/external_window.h"

#ifdef __cplusplus
extern "C" {
#endif

OH_AVCodec* OH_VideoDecoder_CreateByMime(const char* mime);
OH_AVCodec* OH_VideoDecoder_CreateByName(const char* name);
OH_AVErrCode OH_VideoDecoder_Destroy(OH_AVCodec* codec);
OH_AVErrCode OH_VideoDecoder_RegisterCallback(OH_AVCodec* codec, OH_AVCodecCallback callback, void* userData);
OH_AVErrCode OH_VideoDecoder_Configure(OH_AVCodec* codec, OH_AVFormat* format);
// Surface mode: pictures go to this window (the caller keeps it alive while the decoder runs).
OH_AVErrCode OH_VideoDecoder_SetSurface(OH_AVCodec* codec, OHNativeWindow* window);
OH_AVErrCode OH_VideoDecoder_Prepare(OH_AVCodec* codec);
OH_AVErrCode OH_VideoDecoder_Start(OH_AVCodec* codec);
OH_AVErrCode OH_VideoDecoder_Stop(OH_AVCodec* codec);
OH_AVErrCode OH_VideoDecoder_Flush(OH_AVCodec* codec);
OH_AVFormat* OH_VideoDecoder_GetOutputDescription(OH_AVCodec* codec);
OH_AVErrCode OH_VideoDecoder_PushInputBuffer(OH_AVCodec* codec, uint32_t index);
// Surface mode: the output's picture goes to the window at the window's buffer geometry.
OH_AVErrCode OH_VideoDecoder_RenderOutputBuffer(OH_AVCodec* codec, uint32_t index);
OH_AVErrCode OH_VideoDecoder_FreeOutputBuffer(OH_AVCodec* codec, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_VIDEODECODER_H
