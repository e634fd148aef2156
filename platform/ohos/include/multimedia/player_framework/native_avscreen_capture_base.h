// Types of the platform's screen capture: what to capture (the configuration), its state codes and the kinds
// of buffers it hands out. On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVSCREEN_CAPTURE_BASE_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVSCREEN_CAPTURE_BASE_H

#include <stdint.h>

#include "multimedia/player_framework/native_avbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declared here and not beside its functions because the callback types below need it.
typedef struct OH_AVScreenCapture OH_AVScreenCapture;

typedef enum OH_CaptureMode {
  OH_CAPTURE_HOME_SCREEN = 0,
  OH_CAPTURE_SPECIFIED_SCREEN = 1,
  OH_CAPTURE_SPECIFIED_WINDOW = 2,
} OH_CaptureMode;

typedef enum OH_DataType {
  OH_ORIGINAL_STREAM = 0,
  OH_ENCODED_STREAM = 1,
  OH_CAPTURE_FILE = 2,
} OH_DataType;

// Zero is OH_SOURCE_DEFAULT, not OH_SOURCE_INVALID, so clearing the struct does not mark an audio
// source as invalid.
typedef enum OH_AudioCaptureSourceType {
  OH_SOURCE_INVALID = -1,
  OH_SOURCE_DEFAULT = 0,
  OH_MIC = 1,
  OH_ALL_PLAYBACK = 2,
  OH_APP_PLAYBACK = 3,
} OH_AudioCaptureSourceType;

// Buffer mode delivers RGBA pictures, which corresponds to value 2; a zeroed configuration asks
// for YUV instead.
typedef enum OH_VideoSourceType {
  OH_VIDEO_SOURCE_SURFACE_YUV = 0,
  OH_VIDEO_SOURCE_SURFACE_ES = 1,
  OH_VIDEO_SOURCE_SURFACE_RGBA = 2,
} OH_VideoSourceType;

typedef struct OH_AudioCaptureInfo {
  int32_t audioSampleRate;
  int32_t audioChannels;
  OH_AudioCaptureSourceType audioSource;
} OH_AudioCaptureInfo;

typedef struct OH_AudioEncInfo {
  int32_t audioBitrate;
  int32_t audioCodecformat;
} OH_AudioEncInfo;

// The microphone and the device's own playback are described separately, and their sound arrives
// separately too, as the AUDIO_MIC and AUDIO_INNER buffer types.
typedef struct OH_AudioInfo {
  OH_AudioCaptureInfo micCapInfo;
  OH_AudioCaptureInfo innerCapInfo;
  OH_AudioEncInfo audioEncInfo;
} OH_AudioInfo;

typedef struct OH_VideoCaptureInfo {
  uint64_t displayId;
  // A bare pointer with its count in missionIDsLen: copying the struct copies the pointer, not the
  // array, so the array must stay valid at least until OH_AVScreenCapture_Init returns.
  int32_t* missionIDs;
  int32_t missionIDsLen;
  int32_t videoFrameWidth;
  int32_t videoFrameHeight;
  OH_VideoSourceType videoSource;
} OH_VideoCaptureInfo;

typedef struct OH_VideoEncInfo {
  int32_t videoCodec;
  int32_t videoBitrate;
  int32_t videoFrameRate;
} OH_VideoEncInfo;

typedef struct OH_VideoInfo {
  OH_VideoCaptureInfo videoCapInfo;
  OH_VideoEncInfo videoEncInfo;
} OH_VideoInfo;

typedef struct OH_RecorderInfo {
  // Not const, so C++ code needs a writable array here and not a string literal; as with
  // missionIDs, a copy of the struct shares the text.
  char* url;
  uint32_t urlLen;
  int32_t fileFormat;
} OH_RecorderInfo;

// Passed to OH_AVScreenCapture_Init by value. Clear it before filling it in, or unused members
// hold stray values; all zeros selects the home screen and the original stream.
typedef struct OH_AVScreenCaptureConfig {
  OH_CaptureMode captureMode;
  OH_DataType dataType;
  OH_AudioInfo audioInfo;
  OH_VideoInfo videoInfo;
  OH_RecorderInfo recorderInfo;
} OH_AVScreenCaptureConfig;

// STARTED is zero, so a zero-initialised state variable already reads as started; keep a separate
// flag until the first callback.
typedef enum OH_AVScreenCaptureStateCode {
  OH_SCREEN_CAPTURE_STATE_STARTED = 0,
  OH_SCREEN_CAPTURE_STATE_CANCELED = 1,
  OH_SCREEN_CAPTURE_STATE_STOPPED_BY_USER = 2,
  OH_SCREEN_CAPTURE_STATE_INTERRUPTED_BY_OTHER = 3,
  OH_SCREEN_CAPTURE_STATE_STOPPED_BY_CALL = 4,
} OH_AVScreenCaptureStateCode;

typedef enum OH_AVScreenCaptureBufferType {
  OH_SCREEN_CAPTURE_BUFFERTYPE_VIDEO = 0,
  OH_SCREEN_CAPTURE_BUFFERTYPE_AUDIO_INNER = 1,
  OH_SCREEN_CAPTURE_BUFFERTYPE_AUDIO_MIC = 2,
} OH_AVScreenCaptureBufferType;

typedef void (*OH_AVScreenCapture_OnError)(OH_AVScreenCapture* capture, int32_t errorCode, void* userData);
typedef void (*OH_AVScreenCapture_OnStateChange)(OH_AVScreenCapture* capture, OH_AVScreenCaptureStateCode stateCode,
                                                 void* userData);
// Check bufferType before touching the buffer: for video, OH_AVBuffer_GetNativeBuffer gives a
// reference the handler must release, while audio is read through the address and attributes. In
// surface mode only audio comes this way.
typedef void (*OH_AVScreenCapture_OnBufferAvailable)(OH_AVScreenCapture* capture, OH_AVBuffer* buffer,
                                                     OH_AVScreenCaptureBufferType bufferType, int64_t timestamp,
                                                     void* userData);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVSCREEN_CAPTURE_BASE_H
