// Per-frame audio activity: one bit per 20 frames of 10 ms, set when more than 9 of them were audible.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_ACTIVITY_MASK_H_
#define MODULES_AUDIO_DEVICE_AUDIO_ACTIVITY_MASK_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

// Level in dB below full scale of n samples, every `stride`-th one (0 for silence or full scale, else
// 0..60 truncated).
int AudioLevelDbfs(const int16_t* samples, size_t n, size_t stride);

// Counts the frame as active when its level (the loudest channel's) is 1..39 dB below full scale; at
// frame indexes that are multiples of 20 sets bit (index / 20) % 64 of `mask` when more than 9 frames were
// active, and restarts the count. Frames of more than 480 samples per channel are ignored.
void UpdateAudioActivityMask(size_t samples_per_channel, size_t channels, const int16_t* samples,
                             uint64_t frame_index, uint64_t* mask, uint64_t* active_frames);

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_ACTIVITY_MASK_H_
