// Image receivers: a surface whose pictures (camera frames) arrive as images with planes in native buffers.
// On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_IMAGE_FRAMEWORK_IMAGE_IMAGE_RECEIVER_NATIVE_H
#define MULTIMEDIA_IMAGE_FRAMEWORK_IMAGE_IMAGE_RECEIVER_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#include "native_buffer/native_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each call in this header returns one of these codes and hands its result back through a pointer
// argument, so read the output only after IMAGE_SUCCESS.
typedef enum Image_ErrorCode {
  IMAGE_SUCCESS = 0,
  IMAGE_BAD_PARAMETER = 401,
  IMAGE_UNSUPPORTED_MIME_TYPE = 7600102,
  IMAGE_UNKNOWN_MIME_TYPE = 7600103,
  IMAGE_TOO_LARGE = 7600104,
  IMAGE_ALLOC_FAILED = 7600301,
  IMAGE_COPY_FAILED = 7600302,
  IMAGE_UNKNOWN_ERROR = 7600901,
} Image_ErrorCode;

typedef struct Image_Size {
  uint32_t width;
  uint32_t height;
} Image_Size;

// Component type of an NV21 image's single component.
#define IMAGE_COMPONENT_FORMAT_YUV_420_SP 4

// Incomplete types: callers hold pointers only and give each object back to the Release function
// of its own kind.
typedef struct OH_ImageReceiverOptions OH_ImageReceiverOptions;
typedef struct OH_ImageReceiverNative OH_ImageReceiverNative;
typedef struct OH_ImageNative OH_ImageNative;

// Carries no user data, so a handler has to find its own state from the receiver pointer, for
// instance in a map keyed by it.
typedef void (*OH_ImageReceiver_OnCallback)(OH_ImageReceiverNative* receiver);

Image_ErrorCode OH_ImageReceiverOptions_Create(OH_ImageReceiverOptions** options);
Image_ErrorCode OH_ImageReceiverOptions_SetSize(OH_ImageReceiverOptions* options, Image_Size size);
Image_ErrorCode OH_ImageReceiverOptions_SetCapacity(OH_ImageReceiverOptions* options, int32_t capacity);
Image_ErrorCode OH_ImageReceiverOptions_Release(OH_ImageReceiverOptions* options);

// Size and capacity must be set on the options beforehand, as no setter here takes a receiver.
Image_ErrorCode OH_ImageReceiverNative_Create(OH_ImageReceiverOptions* options, OH_ImageReceiverNative** receiver);
Image_ErrorCode OH_ImageReceiverNative_GetReceivingSurfaceId(OH_ImageReceiverNative* receiver, uint64_t* surfaceId);
// An image obtained here goes back through OH_ImageNative_Release once its planes have been read.
Image_ErrorCode OH_ImageReceiverNative_ReadLatestImage(OH_ImageReceiverNative* receiver, OH_ImageNative** image);
Image_ErrorCode OH_ImageReceiverNative_On(OH_ImageReceiverNative* receiver, OH_ImageReceiver_OnCallback callback);
Image_ErrorCode OH_ImageReceiverNative_Off(OH_ImageReceiverNative* receiver);
// Call OH_ImageReceiverNative_Off first, so that no callback is left registered on a receiver that
// is going away.
Image_ErrorCode OH_ImageReceiverNative_Release(OH_ImageReceiverNative* receiver);

Image_ErrorCode OH_ImageNative_GetImageSize(OH_ImageNative* image, Image_Size* size);
// With a null `types` only the count is written; otherwise *types must hold *typeSize entries.
Image_ErrorCode OH_ImageNative_GetComponentTypes(OH_ImageNative* image, uint32_t** types, size_t* typeSize);
Image_ErrorCode OH_ImageNative_GetByteBuffer(OH_ImageNative* image, uint32_t componentType,
                                             OH_NativeBuffer** nativeBuffer);
Image_ErrorCode OH_ImageNative_GetBufferSize(OH_ImageNative* image, uint32_t componentType, size_t* size);
// Rows may be padded, so step by this value and not by the width. An NV21 picture of 1280x720 with
// a stride of 1344 has its chroma at 1344 * 720 = 967680, not at 921600.
Image_ErrorCode OH_ImageNative_GetRowStride(OH_ImageNative* image, uint32_t componentType, int32_t* rowStride);
Image_ErrorCode OH_ImageNative_Release(OH_ImageNative* image);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_IMAGE_FRAMEWORK_IMAGE_IMAGE_RECEIVER_NATIVE_H
