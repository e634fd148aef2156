/*
 * Mixes, converts and scales 16-bit audio samples in interleaved buffers. The frame methods check
 * the format first, then run the raw-buffer loops with the frame's own buffer as both source and
 * destination, and set the new channel count last. The direction of those loops therefore matters:
 * widening runs from the last sample to the first, narrowing from the first to the last. Muted
 * frames skip the sample work in the conversions and gains, and only their channel count changes.
 */
#include "audio/utility/audio_frame_operations.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace webrtc {
namespace {

int16_t Saturate(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }
int16_t SaturateF(float v) { return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)); }

}  // namespace

// Mixing order matters here: the empty result is handled before the format check, because an empty
// frame has no format to match. A muted input returns true without touching the result, its speech
// type and voice activity included.
bool AudioFrameOperations::Add(const AudioFrame& frame_to_add, AudioFrame* result_frame) {
  if (result_frame->samples_per_channel_ == 0 || result_frame->num_channels_ == 0) {
    result_frame->CopyFrom(frame_to_add);
    return true;
  }
  if (result_frame->num_channels_ != frame_to_add.num_channels_ ||
      result_frame->samples_per_channel_ != frame_to_add.samples_per_channel_) {
    return false;
  }
  if (frame_to_add.muted()) return true;
  // Active wins over unknown, and unknown wins over passive. When both frames are passive the
  // result keeps its value.
  if (result_frame->vad_activity_ == AudioFrame::kVadActive || frame_to_add.vad_activity_ == AudioFrame::kVadActive) {
    result_frame->vad_activity_ = AudioFrame::kVadActive;
  } else if (result_frame->vad_activity_ == AudioFrame::kVadUnknown ||
             frame_to_add.vad_activity_ == AudioFrame::kVadUnknown) {
    result_frame->vad_activity_ = AudioFrame::kVadUnknown;
  }
  if (result_frame->speech_type_ != frame_to_add.speech_type_) result_frame->speech_type_ = AudioFrame::kUndefined;
  // Read before mutable_data(), since asking for writable samples ends the muted state.
  const bool was_muted = result_frame->muted();
  int16_t* out = result_frame->mutable_data();
  const int16_t* in = frame_to_add.data();
  const size_t n = result_frame->samples();
  if (was_muted) {
    std::copy(in, in + n, out);
  } else {
    // The sum is taken in 32 bits and then clamped: 30000 + 10000 gives 40000 and is stored as
    // 32767 instead of wrapping.
    for (size_t i = 0; i < n; ++i) out[i] = Saturate(int32_t{out[i]} + in[i]);
  }
  return true;
}

void AudioFrameOperations::MonoToStereo(const int16_t* src, size_t samples_per_channel, int16_t* dst) {
  // Backwards, so src and dst may be the same buffer.
  for (size_t i = samples_per_channel; i-- > 0;) {
    const int16_t v = src[i];
    dst[2 * i] = v;
    dst[2 * i + 1] = v;
  }
}

// The shift rounds towards minus infinity, so the pair -1 and 0 gives -1. Reading at 2 * i and
// writing at i keeps the loop usable in place.
void AudioFrameOperations::StereoToMono(const int16_t* src, size_t samples_per_channel, int16_t* dst) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    dst[i] = static_cast<int16_t>((int32_t{src[2 * i]} + src[2 * i + 1]) >> 1);
  }
}

// The channel count must not be 0, as it is the divisor. The division rounds towards zero, so -1
// and 0 give 0 here, unlike the shift in StereoToMono. Output i never lies past its input, which
// lets DownmixChannels pass the same buffer twice.
void AudioFrameOperations::DownmixToMono(const int16_t* src, size_t samples_per_channel, size_t num_channels,
                                         int16_t* dst) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    int32_t sum = 0;
    for (size_t c = 0; c < num_channels; ++c) sum += src[i * num_channels + c];
    dst[i] = static_cast<int16_t>(sum / static_cast<int32_t>(num_channels));
  }
}

void AudioFrameOperations::QuadToStereo(const int16_t* src, size_t samples_per_channel, int16_t* dst) {
  // Channels in WAV order (front left, front right, back left, back right). In place too: sample i's
  // output lies at or before its input.
  for (size_t i = 0; i < samples_per_channel; ++i) {
    // Both means are computed before either is stored: in place, dst[1] is src[1] for the first
    // sample, which the right mean still needs.
    const int32_t left = (src[4 * i] + src[4 * i + 2]) >> 1;
    const int32_t right = (src[4 * i + 1] + src[4 * i + 3]) >> 1;
    dst[2 * i] = static_cast<int16_t>(left);
    dst[2 * i + 1] = static_cast<int16_t>(right);
  }
}

void AudioFrameOperations::UpmixFromMono(const int16_t* src, size_t samples_per_channel, size_t num_channels,
                                         int16_t* dst) {
  // Runs backwards so that it works in place. With two samples and three channels, sample 1 fills
  // slots 3 to 5 before sample 0 fills 0 to 2; going forwards would overwrite sample 1 before it
  // was read.
  for (size_t i = samples_per_channel; i-- > 0;) {
    const int16_t v = src[i];
    for (size_t c = 0; c < num_channels; ++c) dst[i * num_channels + c] = v;
  }
}

int AudioFrameOperations::MonoToStereo(AudioFrame* frame) { return UpmixChannels(2, frame); }

int AudioFrameOperations::StereoToMono(AudioFrame* frame) {
  if (frame->num_channels_ != 2) return -1;
  return DownmixChannels(1, frame);
}

// The zero-channel check comes first, so such a frame is refused even when zero channels are asked
// for, and DownmixToMono never divides by zero. A muted frame just gets the new count.
int AudioFrameOperations::DownmixChannels(size_t dst_channels, AudioFrame* frame) {
  if (frame->num_channels_ == 0) return -1;
  if (dst_channels == frame->num_channels_) return 0;
  if (dst_channels == 2 && frame->num_channels_ == 4) {
    if (!frame->muted()) {
      int16_t* d = frame->mutable_data();
      QuadToStereo(d, frame->samples_per_channel_, d);
    }
    frame->num_channels_ = 2;
    return 0;
  }
  if (dst_channels != 1) return -1;
  if (!frame->muted()) {
    int16_t* d = frame->mutable_data();
    DownmixToMono(d, frame->samples_per_channel_, frame->num_channels_, d);
  }
  frame->num_channels_ = 1;
  return 0;
}

int AudioFrameOperations::UpmixChannels(size_t target_number_of_channels, AudioFrame* frame) {
  // The size check keeps the in-place upmix inside the frame's fixed buffer. It applies to muted
  // frames too.
  if (frame->num_channels_ != 1 || target_number_of_channels == 0 ||
      frame->samples_per_channel_ * target_number_of_channels > AudioFrame::kMaxDataSizeSamples) {
    return -1;
  }
  if (!frame->muted()) {
    int16_t* d = frame->mutable_data();
    UpmixFromMono(d, frame->samples_per_channel_, target_number_of_channels, d);
  }
  frame->num_channels_ = target_number_of_channels;
  return 0;
}

void AudioFrameOperations::SwapStereoChannels(AudioFrame* frame) {
  if (frame->num_channels_ != 2 || frame->muted()) return;
  int16_t* d = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_; ++i) std::swap(d[2 * i], d[2 * i + 1]);
}

void AudioFrameOperations::Mute(AudioFrame* frame, bool previous_frame_muted, bool current_frame_muted) {
  // Both flags false means steady sound, so the frame passes unchanged; both true mutes it whole.
  // Only a change between the two reaches the ramp.
  if (!previous_frame_muted && !current_frame_muted) return;
  if (previous_frame_muted && current_frame_muted) {
    frame->Mute();
    return;
  }
  if (frame->muted()) return;
  // A linear ramp over the whole frame: in when leaving mute, out when entering it.
  const size_t n = frame->samples_per_channel_;
  const size_t ch = frame->num_channels_;
  if (n == 0) return;
  int16_t* d = frame->mutable_data();
  for (size_t i = 0; i < n; ++i) {
    // The gain starts at 0 and ends one step short of 1: with 100 samples the last gain is 0.99.
    // Fading out mirrors this, from 1 down to 0.01. All channels of a sample share one gain.
    float g = static_cast<float>(i) / static_cast<float>(n);
    if (current_frame_muted) g = 1.0f - g;
    for (size_t c = 0; c < ch; ++c) d[i * ch + c] = static_cast<int16_t>(std::lround(d[i * ch + c] * g));
  }
}

void AudioFrameOperations::Mute(AudioFrame* frame) { Mute(frame, true, true); }

void AudioFrameOperations::ApplyHalfGain(AudioFrame* frame) {
  if (frame->muted()) return;
  int16_t* d = frame->mutable_data();
  for (size_t i = 0; i < frame->samples(); ++i) d[i] = static_cast<int16_t>(d[i] >> 1);
}

int AudioFrameOperations::Scale(float left, float right, AudioFrame* frame) {
  // Negative gains are refused before the muted check, so they report -1 on a muted stereo frame
  // as well.
  if (frame->num_channels_ != 2 || left < 0 || right < 0) return -1;
  if (frame->muted()) return 0;
  int16_t* d = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_; ++i) {
    d[2 * i] = SaturateF(d[2 * i] * left);
    d[2 * i + 1] = SaturateF(d[2 * i + 1] * right);
  }
  return 0;
}

int AudioFrameOperations::ScaleWithSat(float scale, AudioFrame* frame) {
  if (scale < 0) return -1;
  if (frame->muted()) return 0;
  int16_t* d = frame->mutable_data();
  for (size_t i = 0; i < frame->samples(); ++i) d[i] = SaturateF(d[i] * scale);
  return 0;
}

}  // namespace webrtc
