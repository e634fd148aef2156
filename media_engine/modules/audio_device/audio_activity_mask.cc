/*
 * Measures the level of 16-bit frames and condenses their activity into a 64-bit mask. The mask
 * and the running count live with the caller, who must pass the same ones for successive frames.
 */
#include "modules/audio_device/audio_activity_mask.h"

#include <cmath>

namespace webrtc {

int AudioLevelDbfs(const int16_t* samples, size_t n, size_t stride) {
  if (n == 0 || samples == nullptr)
    return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = samples[i * stride];
    sum += v * v;
  }
  const double ratio = sum / n / (32768.0 * 32768.0);
  // The lower bound is 60 dB below full scale, and also keeps zero away from the logarithm. A
  // constant 16384 gives a ratio of 0.25, 6.02 dB, returned as 6.
  if (ratio < 1e-6 || ratio >= 1.0)
    return 0;
  return static_cast<int>(-10.0 * std::log10(ratio));
}

void UpdateAudioActivityMask(size_t samples_per_channel, size_t channels, const int16_t* samples,
                             uint64_t frame_index, uint64_t* mask, uint64_t* active_frames) {
  if (samples_per_channel > 480 || samples == nullptr || mask == nullptr || active_frames == nullptr ||
      channels == 0)
    return;
  int level = 0;
  if (channels == 1) {
    level = AudioLevelDbfs(samples, samples_per_channel, 1);
  } else {
    // The highest of the channels' values.
    for (size_t c = 0; c < channels; ++c) {
      const int l = AudioLevelDbfs(samples + c, samples_per_channel, channels);
      if (l > level)
        level = l;
    }
  }
  if (level >= 1 && level <= 39)
    ++*active_frames;
  // The current frame is counted before this check, so frames 1 to 20 decide bit 1. Index 1280
  // comes round to bit 0 again.
  if (frame_index % 20 == 0) {
    if (*active_frames > 9)
      *mask |= uint64_t{1} << ((frame_index / 20) % 64);
    *active_frames = 0;
  }
}

}  // namespace webrtc
