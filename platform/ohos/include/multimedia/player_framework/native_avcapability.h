// What the device's codecs can do: found by MIME type, direction and category (hardware or software).
// On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCAPABILITY_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCAPABILITY_H

#include <stdbool.h>
#include <stdint.h>

#include "multimedia/player_framework/native_averrors.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_AVCapability OH_AVCapability;

typedef enum OH_AVCodecCategory {
  HARDWARE = 0,
  SOFTWARE = 1,
} OH_AVCodecCategory;

typedef struct OH_AVRange {
  int32_t minVal;
  int32_t maxVal;
} OH_AVRange;

// The preferred codec of the type and direction (hardware first); null when there is none. Lives as long as
// the process.
OH_AVCapability* OH_AVCodec_GetCapability(const char* mime, bool isEncoder);
OH_AVCapability* OH_AVCodec_GetCapabilityByCategory(const char* mime, bool isEncoder, OH_AVCodecCategory category);
bool OH_AVCapability_IsHardware(OH_AVCapability* capability);
const char* OH_AVCapability_GetName(OH_AVCapability* capability);
OH_AVErrCode OH_AVCapability_GetEncoderBitrateRange(OH_AVCapability* capability, OH_AVRange* bitrateRange);
OH_AVErrCode OH_AVCapability_GetVideoWidthAlignment(OH_AVCapability* capability, int32_t* widthAlignment);
OH_AVErrCode OH_AVCapability_GetVideoHeightAlignment(OH_AVCapability* capability, int32_t* heightAlignment);
OH_AVErrCode OH_AVCapability_GetVideoWidthRange(OH_AVCapability* capability, OH_AVRange* widthRange);
OH_AVErrCode OH_AVCapability_GetVideoHeightRange(OH_AVCapability* capability, OH_AVRange* heightRange);
OH_AVErrCode OH_AVCapability_GetVideoWidthRangeForHeight(OH_AVCapability* capability, int32_t height,
                                                         OH_AVRange* widthRange);
OH_AVErrCode OH_AVCapability_GetVideoHeightRangeForWidth(OH_AVCapability* capability, int32_t width,
                                                         OH_AVRange* heightRange);
bool OH_AVCapability_IsVideoSizeSupported(OH_AVCapability* capability, int32_t width, int32_t height);
OH_AVErrCode OH_AVCapability_GetVideoSupportedPixelFormats(OH_AVCapability* capability, const int32_t** pixelFormats,
                                                           uint32_t* pixelFormatNum);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCAPABILITY_H
