// What every codec shares: MIME types, format keys, pixel formats, profiles, bit-rate modes and the callback
// record through which a running codec offers input buffers and hands out output buffers, each on the
// codec's own threads. On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_BASE_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_BASE_H

#include <stdint.h>

#include "multimedia/player_framework/native_avbuffer.h"
#include "multimedia/player_framework/native_averrors.h"
#include "multimedia/player_framework/native_avformat.h"

#ifdef __cplusplus
extern "C" {
#endif

// Encoders and decoders share this handle type, so the compiler does not notice an encoder passed
// to an OH_VideoDecoder function.
typedef struct OH_AVCodec OH_AVCodec;

typedef void (*OH_AVCodecOnError)(OH_AVCodec* codec, int32_t errorCode, void* userData);
typedef void (*OH_AVCodecOnStreamChanged)(OH_AVCodec* codec, OH_AVFormat* format, void* userData);
// The index names the buffer in the later PushInputBuffer call; fill in the bytes and set the
// attributes before pushing it.
typedef void (*OH_AVCodecOnNeedInputBuffer)(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* userData);
// Return the index with FreeOutputBuffer, or with RenderOutputBuffer when a decoder draws to a
// window.
typedef void (*OH_AVCodecOnNewOutputBuffer)(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* userData);

// RegisterCallback takes this record by value, so it may be a local variable; whatever userData
// points to must outlive the callbacks.
typedef struct OH_AVCodecCallback {
  OH_AVCodecOnError onError;
  OH_AVCodecOnStreamChanged onStreamChanged;
  OH_AVCodecOnNeedInputBuffer onNeedInputBuffer;
  OH_AVCodecOnNewOutputBuffer onNewOutputBuffer;
} OH_AVCodecCallback;

extern const char* OH_AVCODEC_MIMETYPE_VIDEO_AVC;
extern const char* OH_AVCODEC_MIMETYPE_VIDEO_HEVC;

extern const char* OH_MD_KEY_WIDTH;
extern const char* OH_MD_KEY_HEIGHT;
extern const char* OH_MD_KEY_PIXEL_FORMAT;
extern const char* OH_MD_KEY_FRAME_RATE;
extern const char* OH_MD_KEY_BITRATE;
extern const char* OH_MD_KEY_I_FRAME_INTERVAL;  // milliseconds
extern const char* OH_MD_KEY_PROFILE;
extern const char* OH_MD_KEY_VIDEO_ENCODE_BITRATE_MODE;
extern const char* OH_MD_KEY_VIDEO_ENABLE_LOW_LATENCY;
extern const char* OH_MD_KEY_VIDEO_ENCODER_ENABLE_B_FRAME;
extern const char* OH_MD_KEY_VIDEO_ENCODER_QP_MAX;
extern const char* OH_MD_KEY_VIDEO_ENCODER_QP_MIN;
// Stride and slice height locate the planes: NV12 with stride 1920 and slice height 1088 has its
// chroma at 1920 * 1088 = 2088960, even if only 1080 rows are visible.
extern const char* OH_MD_KEY_VIDEO_STRIDE;
extern const char* OH_MD_KEY_VIDEO_SLICE_HEIGHT;
extern const char* OH_MD_KEY_VIDEO_PIC_WIDTH;
extern const char* OH_MD_KEY_VIDEO_PIC_HEIGHT;
extern const char* OH_MD_KEY_REQUEST_I_FRAME;

// Numbered separately from OH_NativeBuffer_Format: NV12 is 2 here but 24 there, and RGBA is 5
// against 12, so convert between them and never cast.
typedef enum OH_AVPixelFormat {
  AV_PIXEL_FORMAT_YUVI420 = 1,
  AV_PIXEL_FORMAT_NV12 = 2,
  AV_PIXEL_FORMAT_NV21 = 3,
  AV_PIXEL_FORMAT_SURFACE_FORMAT = 4,
  AV_PIXEL_FORMAT_RGBA = 5,
} OH_AVPixelFormat;

// These are not the profile_idc values of the H.264 stream, and their order is no ranking: Main
// (8) is numerically above High (4).
typedef enum OH_AVCProfile {
  AVC_PROFILE_BASELINE = 0,
  AVC_PROFILE_HIGH = 4,
  AVC_PROFILE_MAIN = 8,
} OH_AVCProfile;

typedef enum OH_VideoEncodeBitrateMode {
  CBR = 0,
  VBR = 1,
  CQ = 2,
} OH_VideoEncodeBitrateMode;

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVCODEC_BASE_H
