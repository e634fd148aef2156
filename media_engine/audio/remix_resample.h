// Brings audio to the rate and channel count of a destination frame: channels first (down before
// resampling, up after, so the resampler works on as few channels as it can), then the rate.
#ifndef AUDIO_REMIX_RESAMPLE_H_
#define AUDIO_REMIX_RESAMPLE_H_

#include <cstddef>
#include <cstdint>

#include "api/audio/audio_frame.h"
#include "common_audio/resampler/include/push_resampler.h"

namespace webrtc {
namespace voe {

// `dst_frame` must carry the wanted sample rate and channel count (num_channels_, sample_rate_hz_); its
// samples, samples per channel and timestamp are set from the source. `src_frame` is 10 ms of audio.
// Unsupported conversions (too many channels, a bad rate) leave `dst_frame` as 10 ms of silence at its
// format, so a caller never forwards stale samples.
void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler, AudioFrame* dst_frame);

// The same for raw interleaved samples (10 ms: samples_per_channel = sample_rate_hz / 100).
void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst_frame);

}  // namespace voe
}  // namespace webrtc

#endif  // AUDIO_REMIX_RESAMPLE_H_
