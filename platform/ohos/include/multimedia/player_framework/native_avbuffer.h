// Buffers exchanged with a codec: memory with a capacity and attributes (time, size, offset, flags).
// On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H

#include <stdint.h>

#include "multimedia/player_framework/native_averrors.h"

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
  int32_t size;
  int32_t offset;
  uint32_t flags;
} OH_AVCodecBufferAttr;

uint8_t* OH_AVBuffer_GetAddr(OH_AVBuffer* buffer);
int32_t OH_AVBuffer_GetCapacity(OH_AVBuffer* buffer);
OH_AVErrCode OH_AVBuffer_GetBufferAttr(OH_AVBuffer* buffer, OH_AVCodecBufferAttr* attr);
// AV_ERR_INVALID_VAL for a size or offset outside the capacity.
OH_AVErrCode OH_AVBuffer_SetBufferAttr(OH_AVBuffer* buffer, const OH_AVCodecBufferAttr* attr);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVBUFFER_H
