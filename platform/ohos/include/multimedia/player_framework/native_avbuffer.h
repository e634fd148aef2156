// A media buffer handed out by the media framework: bytes with their attributes, and for video the native
// buffer behind them. On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H

#include <stdint.h>

#include "multimedia/player_framework/native_averrors.h"
#include "native_buffer/native_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_AVBuffer OH_AVBuffer;

typedef struct OH_AVCodecBufferAttr {
  int64_t pts;
  int32_t size;  // bytes of valid data from `offset`
  int32_t offset;
  uint32_t flags;
} OH_AVCodecBufferAttr;

uint8_t* OH_AVBuffer_GetAddr(OH_AVBuffer* buffer);
int32_t OH_AVBuffer_GetCapacity(OH_AVBuffer* buffer);
OH_AVErrCode OH_AVBuffer_GetBufferAttr(OH_AVBuffer* buffer, OH_AVCodecBufferAttr* attr);
// The native buffer behind a video buffer, with a reference the caller drops; null for other buffers.
OH_NativeBuffer* OH_AVBuffer_GetNativeBuffer(OH_AVBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H
