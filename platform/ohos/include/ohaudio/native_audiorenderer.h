// The device's audio renderer (playout stream). On Linux the build supplies a stand-in.
#ifndef OHAUDIO_NATIVE_AUDIORENDERER_H
#define OHAUDIO_NATIVE_AUDIORENDERER_H

#include <time.h>

#include "ohaudio/native_audiostream_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Controls a playout stream and reads back its settings and progress. Every function takes the
// opaque renderer handle and returns an OH_AudioStream_Result, so a value behind an out pointer
// counts only after AUDIOSTREAM_SUCCESS. The samples travel separately, through the OnWriteData
// callback of OH_AudioRenderer_Callbacks. No call may use the handle once Release has ended its
// life.
OH_AudioStream_Result OH_AudioRenderer_Release(OH_AudioRenderer* renderer);
OH_AudioStream_Result OH_AudioRenderer_Start(OH_AudioRenderer* renderer);
OH_AudioStream_Result OH_AudioRenderer_Pause(OH_AudioRenderer* renderer);
OH_AudioStream_Result OH_AudioRenderer_Stop(OH_AudioRenderer* renderer);
OH_AudioStream_Result OH_AudioRenderer_Flush(OH_AudioRenderer* renderer);
OH_AudioStream_Result OH_AudioRenderer_GetCurrentState(OH_AudioRenderer* renderer, OH_AudioStream_State* state);
OH_AudioStream_Result OH_AudioRenderer_GetSamplingRate(OH_AudioRenderer* renderer, int32_t* rate);
OH_AudioStream_Result OH_AudioRenderer_GetStreamId(OH_AudioRenderer* renderer, uint32_t* streamId);
OH_AudioStream_Result OH_AudioRenderer_GetChannelCount(OH_AudioRenderer* renderer, int32_t* channelCount);
OH_AudioStream_Result OH_AudioRenderer_GetSampleFormat(OH_AudioRenderer* renderer,
                                                       OH_AudioStream_SampleFormat* sampleFormat);
OH_AudioStream_Result OH_AudioRenderer_GetLatencyMode(OH_AudioRenderer* renderer,
                                                      OH_AudioStream_LatencyMode* latencyMode);
OH_AudioStream_Result OH_AudioRenderer_GetRendererInfo(OH_AudioRenderer* renderer, OH_AudioStream_Usage* usage);
OH_AudioStream_Result OH_AudioRenderer_GetEncodingType(OH_AudioRenderer* renderer,
                                                       OH_AudioStream_EncodingType* encodingType);
OH_AudioStream_Result OH_AudioRenderer_GetFramesWritten(OH_AudioRenderer* renderer, int64_t* frames);
// The frame position presented last and its time (nanoseconds on `clockId`).
OH_AudioStream_Result OH_AudioRenderer_GetTimestamp(OH_AudioRenderer* renderer, clockid_t clockId,
                                                    int64_t* framePosition, int64_t* timestamp);
OH_AudioStream_Result OH_AudioRenderer_GetFrameSizeInCallback(OH_AudioRenderer* renderer, int32_t* frameSize);

#ifdef __cplusplus
}
#endif

#endif  // OHAUDIO_NATIVE_AUDIORENDERER_H
