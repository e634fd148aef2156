// Process-wide histograms of counted outcomes ("WebRTC.Audio.InitializationResult",
// "WebRTC.Video.H265DecoderImpl.Event", ...), kept in memory so statistics and tests can read them.
// Thread-safe.
#ifndef SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
#define SYSTEM_WRAPPERS_INCLUDE_METRICS_H_

#include <string>

// Adds `sample` to the enumeration histogram `name` of values [0, boundary); others count as `boundary`.
#define RTC_HISTOGRAM_ENUMERATION(name, sample, boundary) ::webrtc::metrics::RecordEnumeration(name, sample, boundary)
#define RTC_HISTOGRAM_BOOLEAN(name, sample) ::webrtc::metrics::RecordBoolean(name, sample)
// A count in [min, max] (values outside count at the nearest end), shown in `bucket_count` buckets.
#define RTC_HISTOGRAM_COUNTS(name, sample, min, max, bucket_count) \
  ::webrtc::metrics::RecordCounts(name, sample, min, max, bucket_count)

namespace webrtc {
namespace metrics {

void RecordEnumeration(const std::string& name, int sample, int boundary);
void RecordBoolean(const std::string& name, bool sample);
// Samples are kept by value, so NumEvents reads them back.
void RecordCounts(const std::string& name, int sample, int min, int max, int bucket_count);
// Number of samples of `value` recorded under `name` since the last reset.
int NumEvents(const std::string& name, int value);
int NumSamples(const std::string& name);
void Reset();

}  // namespace metrics
}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
