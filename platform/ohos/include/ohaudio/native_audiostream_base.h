// Types of the device's audio streams (renderer and capturer). On Linux the build supplies a stand-in.
#ifndef OHAUDIO_NATIVE_AUDIOSTREAM_BASE_H
#define OHAUDIO_NATIVE_AUDIOSTREAM_BASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Defines the vocabulary that playout and recording streams share: result codes, settings, states
// and the callback tables through which audio and events reach the application. Streams and their
// builder are opaque handles, so code here can only pass their pointers around. Each callback
// receives the stream it concerns and a `userData` pointer, which lets one plain function serve
// several streams.
typedef enum {
  AUDIOSTREAM_SUCCESS = 0,
  AUDIOSTREAM_ERROR_INVALID_PARAM = 1,
  AUDIOSTREAM_ERROR_ILLEGAL_STATE = 2,
  AUDIOSTREAM_ERROR_SYSTEM = 3,
} OH_AudioStream_Result;

typedef enum {
  AUDIOSTREAM_TYPE_RENDERER = 1,
  AUDIOSTREAM_TYPE_CAPTURER = 2,
} OH_AudioStream_Type;

// The value identifies a format and is not a width: S16LE has value 1 but takes 2 bytes a sample.
// Buffer sizes therefore need a mapping from format to bytes.
typedef enum {
  AUDIOSTREAM_SAMPLE_U8 = 0,
  AUDIOSTREAM_SAMPLE_S16LE = 1,
  AUDIOSTREAM_SAMPLE_S24LE = 2,
  AUDIOSTREAM_SAMPLE_S32LE = 3,
} OH_AudioStream_SampleFormat;

typedef enum {
  AUDIOSTREAM_ENCODING_TYPE_RAW = 0,
} OH_AudioStream_EncodingType;

// Value 9 is not used, so the numbers do not run on from 8 to 10.
typedef enum {
  AUDIOSTREAM_USAGE_UNKNOWN = 0,
  AUDIOSTREAM_USAGE_MUSIC = 1,
  AUDIOSTREAM_USAGE_VOICE_COMMUNICATION = 2,
  AUDIOSTREAM_USAGE_VOICE_ASSISTANT = 3,
  AUDIOSTREAM_USAGE_ALARM = 4,
  AUDIOSTREAM_USAGE_VOICE_MESSAGE = 5,
  AUDIOSTREAM_USAGE_RINGTONE = 6,
  AUDIOSTREAM_USAGE_NOTIFICATION = 7,
  AUDIOSTREAM_USAGE_ACCESSIBILITY = 8,
  AUDIOSTREAM_USAGE_MOVIE = 10,
  AUDIOSTREAM_USAGE_GAME = 11,
  AUDIOSTREAM_USAGE_AUDIOBOOK = 12,
  AUDIOSTREAM_USAGE_NAVIGATION = 13,
} OH_AudioStream_Usage;

typedef enum {
  AUDIOSTREAM_LATENCY_MODE_NORMAL = 0,
  AUDIOSTREAM_LATENCY_MODE_FAST = 1,
} OH_AudioStream_LatencyMode;

// The numbers do not follow a stream's life: PAUSED (5) is above RELEASED (4). Test for equality
// rather than with less-than or greater-than, and keep the value signed because INVALID is -1.
typedef enum {
  AUDIOSTREAM_STATE_INVALID = -1,
  AUDIOSTREAM_STATE_NEW = 0,
  AUDIOSTREAM_STATE_PREPARED = 1,
  AUDIOSTREAM_STATE_RUNNING = 2,
  AUDIOSTREAM_STATE_STOPPED = 3,
  AUDIOSTREAM_STATE_RELEASED = 4,
  AUDIOSTREAM_STATE_PAUSED = 5,
} OH_AudioStream_State;

// INVALID is negative here, while the usage list above starts with an UNKNOWN of 0, so a zeroed
// source type means the microphone.
typedef enum {
  AUDIOSTREAM_SOURCE_TYPE_INVALID = -1,
  AUDIOSTREAM_SOURCE_TYPE_MIC = 0,
  AUDIOSTREAM_SOURCE_TYPE_VOICE_RECOGNITION = 1,
  AUDIOSTREAM_SOURCE_TYPE_PLAYBACK_CAPTURE = 2,
  AUDIOSTREAM_SOURCE_TYPE_VOICE_COMMUNICATION = 7,
} OH_AudioStream_SourceType;

typedef enum {
  AUDIOSTREAM_EVENT_ROUTING_CHANGED = 0,
} OH_AudioStream_Event;

typedef enum {
  AUDIOSTREAM_INTERRUPT_FORCE = 0,
  AUDIOSTREAM_INTERRUPT_SHARE = 1,
} OH_AudioInterrupt_ForceType;

typedef enum {
  AUDIOSTREAM_INTERRUPT_HINT_NONE = 0,
  AUDIOSTREAM_INTERRUPT_HINT_RESUME = 1,
  AUDIOSTREAM_INTERRUPT_HINT_PAUSE = 2,
  AUDIOSTREAM_INTERRUPT_HINT_STOP = 3,
  AUDIOSTREAM_INTERRUPT_HINT_DUCK = 4,
  AUDIOSTREAM_INTERRUPT_HINT_UNDUCK = 5,
} OH_AudioInterrupt_Hint;

typedef enum {
  REASON_UNKNOWN = 0,
  REASON_NEW_DEVICE_AVAILABLE = 1,
  REASON_OLD_DEVICE_UNAVAILABLE = 2,
  REASON_OVERRODE = 3,
} OH_AudioStream_DeviceChangeReason;

typedef struct OH_AudioStreamBuilderStruct OH_AudioStreamBuilder;
typedef struct OH_AudioRendererStruct OH_AudioRenderer;
typedef struct OH_AudioCapturerStruct OH_AudioCapturer;

// C function pointers carry no state of their own, so `userData` is how a callback finds its
// object. Clear the struct before filling it in: a member left unset in a local variable holds an
// indeterminate pointer.
typedef struct OH_AudioRenderer_Callbacks_Struct {
  // Fill `buffer` (`length` bytes) with audio to play.
  int32_t (*OH_AudioRenderer_OnWriteData)(OH_AudioRenderer* renderer, void* userData, void* buffer,
                                          int32_t length);
  int32_t (*OH_AudioRenderer_OnStreamEvent)(OH_AudioRenderer* renderer, void* userData,
                                            OH_AudioStream_Event event);
  // Type and hint are separate inputs: the same hint, such as PAUSE, can come with either FORCE or
  // SHARE, so a handler has to look at both.
  int32_t (*OH_AudioRenderer_OnInterruptEvent)(OH_AudioRenderer* renderer, void* userData,
                                               OH_AudioInterrupt_ForceType type, OH_AudioInterrupt_Hint hint);
  int32_t (*OH_AudioRenderer_OnError)(OH_AudioRenderer* renderer, void* userData, OH_AudioStream_Result error);
} OH_AudioRenderer_Callbacks;

typedef struct OH_AudioCapturer_Callbacks_Struct {
  // `buffer` holds `length` bytes of captured audio.
  int32_t (*OH_AudioCapturer_OnReadData)(OH_AudioCapturer* capturer, void* userData, void* buffer,
                                         int32_t length);
  int32_t (*OH_AudioCapturer_OnStreamEvent)(OH_AudioCapturer* capturer, void* userData,
                                            OH_AudioStream_Event event);
  int32_t (*OH_AudioCapturer_OnInterruptEvent)(OH_AudioCapturer* capturer, void* userData,
                                               OH_AudioInterrupt_ForceType type, OH_AudioInterrupt_Hint hint);
  int32_t (*OH_AudioCapturer_OnError)(OH_AudioCapturer* capturer, void* userData, OH_AudioStream_Result error);
} OH_AudioCapturer_Callbacks;

// Stands apart from OH_AudioRenderer_Callbacks, so filling in that struct does not cover output
// device changes.
typedef void (*OH_AudioRenderer_OutputDeviceChangeCallback)(OH_AudioRenderer* renderer, void* userData,
                                                            OH_AudioStream_DeviceChangeReason reason);

#ifdef __cplusplus
}
#endif

#endif  // OHAUDIO_NATIVE_AUDIOSTREAM_BASE_H
