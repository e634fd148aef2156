// The audio device modules' outcome histograms ("WebRTC.Audio.InitializationResult", ...), kept in
// process memory so statistics and tests can read them.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_METRICS_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_METRICS_H_

#include <map>
#include <string>

namespace webrtc {
namespace audio_device_metrics {

void RecordEnumeration(const std::string& name, int sample, int boundary);
void RecordBoolean(const std::string& name, bool sample);
// Number of samples of `value` recorded under `name` since the last reset.
int NumEvents(const std::string& name, int value);
int NumSamples(const std::string& name);
void Reset();

}  // namespace audio_device_metrics
}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_METRICS_H_
