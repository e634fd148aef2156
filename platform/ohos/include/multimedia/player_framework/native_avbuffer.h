// A media buffer handed out by the media framework (codecs, screen capture): bytes with a capacity and their
// attributes (time, size, offset, flags), and for video the native buffer behind them. On Linux the build
// supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H

#include <stdint.h>

#include "multimedia/player_framework/native_averrors.h"
#include "native_buffer/native_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_AVBuffer OH_AVBuffer;

typedef enum OH_AVCodecBufferFlags {
  AVCODEC_BUFFER_FLAGS_NONE = 0,
  AVCODEC_BUFFER_FLAGS_EOS = 1 << 0,
  AVCODEC_BUFFER_FLAGS_SYNC_FRAME = 1 << 1,
  AVCODEC_BUFFER_FLAGS_INCOMPLETE_FRAME = 1 << 2,
  AVCODEC_BUFFER_FLAGS_CODEC_DATA = 1 << 3,
} OH_AVCodecBufferFlags;

typedef struct OH_AVCodecBufferAttr {
  int64_t pts;  // microseconds
  int32_t size;  // bytes of valid data from `offset`
  int32_t offset;
  uint32_t flags;
} OH_AVCodecBufferAttr;

uint8_t* OH_AVBuffer_GetAddr(OH_AVBuffer* buffer);
int32_t OH_AVBuffer_GetCapacity(OH_AVBuffer* buffer);
OH_AVErrCode OH_AVBuffer_GetBufferAttr(OH_AVBuffer* buffer, OH_AVCodecBufferAttr* attr);
OH_AVErrCode OH_AVBuffer_SetBufferAttr(OH_AVBuffer* buffer, const OH_AVCodecBufferAttr* attr);
// A new reference the caller releases; null when the buffer has none.
OH_NativeBuffer* OH_AVBuffer_GetNativeBuffer(OH_AVBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H
