// The producer side of a surface: buffers requested, filled and flushed to whoever consumes the surface (a
// native image, a view, an encoder). On Linux the build supplies a stand-in.
#ifndef NATIVE_WINDOW_EXTERNAL_WINDOW_H
#define NATIVE_WINDOW_EXTERNAL_WINDOW_H

#include <stdint.h>

#include "native_buffer/native_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NativeWindow OHNativeWindow;
typedef struct NativeWindowBuffer OHNativeWindowBuffer;

typedef struct Region {
  struct Rect {
    int32_t x;
    int32_t y;
    uint32_t w;
    uint32_t h;
  } * rects;
  int32_t rectNumber;
} Region;

typedef struct BufferHandle {
  int32_t fd;
  int32_t width;
  int32_t stride;
  int32_t height;
  int32_t size;
  int32_t format;
  uint64_t usage;
  void* virAddr;
  uint64_t phyAddr;
} BufferHandle;

typedef enum NativeWindowOperation {
  SET_BUFFER_GEOMETRY,  // int32 width, int32 height
  GET_BUFFER_GEOMETRY,  // int32* height, int32* width
  GET_FORMAT,           // int32*
  SET_FORMAT,           // int32
  GET_USAGE,            // uint64*
  SET_USAGE,            // uint64
} NativeWindowOperation;

int32_t OH_NativeWindow_CreateNativeWindowFromSurfaceId(uint64_t surfaceId, OHNativeWindow** window);
int32_t OH_NativeWindow_GetSurfaceId(OHNativeWindow* window, uint64_t* surfaceId);
void OH_NativeWindow_DestroyNativeWindow(OHNativeWindow* window);
int32_t OH_NativeWindow_NativeWindowHandleOpt(OHNativeWindow* window, int code, ...);
int32_t OH_NativeWindow_NativeWindowRequestBuffer(OHNativeWindow* window, OHNativeWindowBuffer** buffer,
                                                  int* fenceFd);
int32_t OH_NativeWindow_NativeWindowFlushBuffer(OHNativeWindow* window, OHNativeWindowBuffer* buffer, int fenceFd,
                                                Region region);
int32_t OH_NativeWindow_NativeWindowAbortBuffer(OHNativeWindow* window, OHNativeWindowBuffer* buffer);
BufferHandle* OH_NativeWindow_GetBufferHandleFromNative(OHNativeWindowBuffer* buffer);
int32_t OH_NativeBuffer_FromNativeWindowBuffer(OHNativeWindowBuffer* nativeWindowBuffer, OH_NativeBuffer** buffer);

#ifdef __cplusplus
}
#endif

#endif  // NATIVE_WINDOW_EXTERNAL_WINDOW_H
