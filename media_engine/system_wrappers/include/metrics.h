// Process-wide histograms of counted outcomes ("WebRTC.Audio.InitializationResult",
// "WebRTC.Video.H265DecoderImpl.Event", ...), kept in memory so statistics and tests can read them.
// Thread-safe.
#ifndef SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
#define SYSTEM_WRAPPERS_INCLUDE_METRICS_H_

#include <string>

// Adds `sample` to the enumeration histogram `name` of values [0, boundary); others count as `boundary`.
#define RTC_HISTOGRAM_ENUMERATION(name, sample, boundary) ::webrtc::metrics::RecordEnumeration(name, sample, boundary)
#define RTC_HISTOGRAM_BOOLEAN(name, sample) ::webrtc::metrics::RecordBoolean(name, sample)

namespace webrtc {
namespace metrics {

void RecordEnumeration(const std::string& name, int sample, int boundary);
void RecordBoolean(const std::string& name, bool sample);
// Number of samples of `value` recorded under `name` since the last reset.
int NumEvents(const std::string& name, int value);
int NumSamples(const std::string& name);
void Reset();

}  // namespace metrics
}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
