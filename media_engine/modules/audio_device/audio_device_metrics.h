// The audio device modules' outcome histograms ("WebRTC.Audio.InitializationResult", ...): the engine's
// histograms under the name the audio device code uses.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_METRICS_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_METRICS_H_

#include "system_wrappers/include/metrics.h"

namespace webrtc {
namespace audio_device_metrics = metrics;
}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_METRICS_H_
