// The device's audio capturer (recording stream). On Linux the build supplies a stand-in.
#ifndef OHAUDIO_NATIVE_AUDIOCAPTURER_H
#define OHAUDIO_NATIVE_AUDIOCAPTURER_H

#include <time.h>

#include "ohaudio/native_audiostream_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Controls a recording stream and reads back its settings and progress. Every function takes the
// opaque capturer handle and returns an OH_AudioStream_Result, so values come back through
// pointers and should be used only after AUDIOSTREAM_SUCCESS. The audio does not pass through
// these functions: it arrives in the OnReadData callback of OH_AudioCapturer_Callbacks. Release
// ends the handle's life, so it has to be the last call on it.
OH_AudioStream_Result OH_AudioCapturer_Release(OH_AudioCapturer* capturer);
OH_AudioStream_Result OH_AudioCapturer_Start(OH_AudioCapturer* capturer);
OH_AudioStream_Result OH_AudioCapturer_Pause(OH_AudioCapturer* capturer);
OH_AudioStream_Result OH_AudioCapturer_Stop(OH_AudioCapturer* capturer);
// Drops the captured audio the stream still queues.
OH_AudioStream_Result OH_AudioCapturer_Flush(OH_AudioCapturer* capturer);
OH_AudioStream_Result OH_AudioCapturer_GetCurrentState(OH_AudioCapturer* capturer, OH_AudioStream_State* state);
OH_AudioStream_Result OH_AudioCapturer_GetLatencyMode(OH_AudioCapturer* capturer,
                                                      OH_AudioStream_LatencyMode* latencyMode);
OH_AudioStream_Result OH_AudioCapturer_GetStreamId(OH_AudioCapturer* capturer, uint32_t* streamId);
OH_AudioStream_Result OH_AudioCapturer_GetSamplingRate(OH_AudioCapturer* capturer, int32_t* rate);
OH_AudioStream_Result OH_AudioCapturer_GetChannelCount(OH_AudioCapturer* capturer, int32_t* channelCount);
OH_AudioStream_Result OH_AudioCapturer_GetSampleFormat(OH_AudioCapturer* capturer,
                                                       OH_AudioStream_SampleFormat* sampleFormat);
OH_AudioStream_Result OH_AudioCapturer_GetEncodingType(OH_AudioCapturer* capturer,
                                                       OH_AudioStream_EncodingType* encodingType);
OH_AudioStream_Result OH_AudioCapturer_GetCapturerInfo(OH_AudioCapturer* capturer,
                                                       OH_AudioStream_SourceType* sourceType);
OH_AudioStream_Result OH_AudioCapturer_GetFrameSizeInCallback(OH_AudioCapturer* capturer, int32_t* frameSize);
// Position and time form one pair, from which other positions can be worked out: at 48000 Hz a
// frame 480 later was captured 10 ms later. Compare `timestamp` only with readings of the clock
// named by `clockId`.
OH_AudioStream_Result OH_AudioCapturer_GetTimestamp(OH_AudioCapturer* capturer, clockid_t clockId,
                                                    int64_t* framePosition, int64_t* timestamp);
OH_AudioStream_Result OH_AudioCapturer_GetFramesRead(OH_AudioCapturer* capturer, int64_t* frames);

#ifdef __cplusplus
}
#endif

#endif  // OHAUDIO_NATIVE_AUDIOCAPTURER_H
