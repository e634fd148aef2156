// Channel and level operations on AudioFrame, all in place and saturating at the 16-bit limits.
#ifndef AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
#define AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_

#include <cstddef>
#include <cstdint>

#include "api/audio/audio_frame.h"

namespace webrtc {

class AudioFrameOperations {
 public:
  // Adds `frame_to_add` into `result_frame` sample by sample. A result frame that is empty takes the added
  // frame whole; frames of different formats are left alone (returns false).
  static bool Add(const AudioFrame& frame_to_add, AudioFrame* result_frame);

  // Raw-buffer channel conversions; `dst` holds samples_per_channel × the output channels.
  static void MonoToStereo(const int16_t* src, size_t samples_per_channel, int16_t* dst);
  static void StereoToMono(const int16_t* src, size_t samples_per_channel, int16_t* dst);
  // Averages every channel into one (any count ≥ 1).
  static void DownmixToMono(const int16_t* src, size_t samples_per_channel, size_t num_channels, int16_t* dst);
  // Four channels to two: each side is the mean of its front and back channel.
  static void QuadToStereo(const int16_t* src, size_t samples_per_channel, int16_t* dst);
  // Copies mono into every channel.
  static void UpmixFromMono(const int16_t* src, size_t samples_per_channel, size_t num_channels, int16_t* dst);

  // Frame channel conversions: return -1 (frame unchanged) when the frame's count does not fit.
  static int MonoToStereo(AudioFrame* frame);
  static int StereoToMono(AudioFrame* frame);
  // Any count down to `dst_channels` (to 1, four to two, or the same count). Returns -1 when not supported.
  static int DownmixChannels(size_t dst_channels, AudioFrame* frame);
  // Mono up to `target_number_of_channels`. Returns -1 when the frame is not mono or the result too large.
  static int UpmixChannels(size_t target_number_of_channels, AudioFrame* frame);

  static void SwapStereoChannels(AudioFrame* frame);
  // Mutes the whole frame, or fades the first/last 10 ms in or out when only one side is muted (the
  // transition between a muted and an unmuted 10 ms period).
  static void Mute(AudioFrame* frame, bool previous_frame_muted, bool current_frame_muted);
  static void Mute(AudioFrame* frame);
  static void ApplyHalfGain(AudioFrame* frame);
  // Per-channel gains on a stereo frame; -1 for a frame that is not stereo or a negative gain.
  static int Scale(float left, float right, AudioFrame* frame);
  // Gain on every sample, saturating; -1 for a negative gain.
  static int ScaleWithSat(float scale, AudioFrame* frame);
};

}  // namespace webrtc

#endif  // AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
