// Builder of the device's audio streams. On Linux the build supplies a stand-in.
#ifndef OHAUDIO_NATIVE_AUDIOSTREAMBUILDER_H
#define OHAUDIO_NATIVE_AUDIOSTREAMBUILDER_H

#include "ohaudio/native_audiostream_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Collects the settings of one audio stream and then turns them into a renderer or a capturer. The
// type given here fixes the direction, so it has to match the Generate call made at the end.
// Setters come between the two, since a stream takes its settings from the builder when it is
// generated. The builder comes back through the out parameter, so the result code has to be
// checked before it is used.
OH_AudioStream_Result OH_AudioStreamBuilder_Create(OH_AudioStreamBuilder** builder, OH_AudioStream_Type type);
// Ends the builder only. A generated stream is a separate object with its own release call.
OH_AudioStream_Result OH_AudioStreamBuilder_Destroy(OH_AudioStreamBuilder* builder);
OH_AudioStream_Result OH_AudioStreamBuilder_SetSamplingRate(OH_AudioStreamBuilder* builder, int32_t rate);
OH_AudioStream_Result OH_AudioStreamBuilder_SetChannelCount(OH_AudioStreamBuilder* builder, int32_t channelCount);
OH_AudioStream_Result OH_AudioStreamBuilder_SetSampleFormat(OH_AudioStreamBuilder* builder,
                                                            OH_AudioStream_SampleFormat format);
OH_AudioStream_Result OH_AudioStreamBuilder_SetEncodingType(OH_AudioStreamBuilder* builder,
                                                            OH_AudioStream_EncodingType encodingType);
OH_AudioStream_Result OH_AudioStreamBuilder_SetLatencyMode(OH_AudioStreamBuilder* builder,
                                                           OH_AudioStream_LatencyMode latencyMode);
OH_AudioStream_Result OH_AudioStreamBuilder_SetRendererInfo(OH_AudioStreamBuilder* builder,
                                                            OH_AudioStream_Usage usage);
OH_AudioStream_Result OH_AudioStreamBuilder_SetCapturerInfo(OH_AudioStreamBuilder* builder,
                                                            OH_AudioStream_SourceType sourceType);
// Counted in frames, not bytes or single samples: 480 frames at 48000 Hz are 10 ms, and in 16-bit
// stereo 480 * 2 * 2 = 1920 bytes.
OH_AudioStream_Result OH_AudioStreamBuilder_SetFrameSizeInCallback(OH_AudioStreamBuilder* builder,
                                                                   int32_t frameSize);
// The callbacks struct is passed by value, but userData is a bare pointer: what it points to must
// outlive the stream's last callback.
OH_AudioStream_Result OH_AudioStreamBuilder_SetRendererCallback(OH_AudioStreamBuilder* builder,
                                                                OH_AudioRenderer_Callbacks callbacks,
                                                                void* userData);
OH_AudioStream_Result OH_AudioStreamBuilder_SetRendererOutputDeviceChangeCallback(
    OH_AudioStreamBuilder* builder, OH_AudioRenderer_OutputDeviceChangeCallback callback, void* userData);
OH_AudioStream_Result OH_AudioStreamBuilder_SetCapturerCallback(OH_AudioStreamBuilder* builder,
                                                                OH_AudioCapturer_Callbacks callbacks,
                                                                void* userData);
// Call this after the setters; later changes to the builder do not reach a renderer already
// generated.
OH_AudioStream_Result OH_AudioStreamBuilder_GenerateRenderer(OH_AudioStreamBuilder* builder,
                                                             OH_AudioRenderer** audioRenderer);
OH_AudioStream_Result OH_AudioStreamBuilder_GenerateCapturer(OH_AudioStreamBuilder* builder,
                                                             OH_AudioCapturer** audioCapturer);

#ifdef __cplusplus
}
#endif

#endif  // OHAUDIO_NATIVE_AUDIOSTREAMBUILDER_H
