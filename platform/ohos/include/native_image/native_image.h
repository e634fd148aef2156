// The consumer side of a surface as a GL texture: the newest flushed buffer is latched into an external (OES)
// texture of the current context. On Linux the build supplies a stand-in.
#ifndef NATIVE_IMAGE_NATIVE_IMAGE_H
#define NATIVE_IMAGE_NATIVE_IMAGE_H

#include <stdint.h>

#include "native_window/external_window.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_NativeImage OH_NativeImage;

typedef void (*OH_OnFrameAvailable)(void* context);
typedef struct OH_OnFrameAvailableListener {
  void* context;
  OH_OnFrameAvailable onFrameAvailable;
} OH_OnFrameAvailableListener;

OH_NativeImage* OH_NativeImage_Create(uint32_t textureId, uint32_t textureTarget);
OHNativeWindow* OH_NativeImage_AcquireNativeWindow(OH_NativeImage* image);
int32_t OH_NativeImage_AttachContext(OH_NativeImage* image, uint32_t textureId);
int32_t OH_NativeImage_DetachContext(OH_NativeImage* image);
// Needs a current EGL context that shares the texture.
int32_t OH_NativeImage_UpdateSurfaceImage(OH_NativeImage* image);
int64_t OH_NativeImage_GetTimestamp(OH_NativeImage* image);
int32_t OH_NativeImage_GetTransformMatrix(OH_NativeImage* image, float matrix[16]);
int32_t OH_NativeImage_GetSurfaceId(OH_NativeImage* image, uint64_t* surfaceId);
int32_t OH_NativeImage_SetOnFrameAvailableListener(OH_NativeImage* image, OH_OnFrameAvailableListener listener);
int32_t OH_NativeImage_UnsetOnFrameAvailableListener(OH_NativeImage* image);
void OH_NativeImage_Destroy(OH_NativeImage** image);

#ifdef __cplusplus
}
#endif

#endif  // NATIVE_IMAGE_NATIVE_IMAGE_H
