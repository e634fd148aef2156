/*
 * Counts samples in memory by metric name and exact value, with one mutex around every access. The
 * recording calls first bring a sample into range, then add one to its count; the query calls read
 * those counts until Reset clears them all.
 */
#include "system_wrappers/include/metrics.h"

#include <map>
#include <mutex>

namespace webrtc {
namespace metrics {
namespace {
std::mutex& Lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
// Callers must hold Lock() for as long as they use the returned map.
std::map<std::string, std::map<int, int>>& Samples() {
  static auto* s = new std::map<std::string, std::map<int, int>>();
  return *s;
}
}  // namespace

void RecordEnumeration(const std::string& name, int sample, int boundary) {
  // Negative samples land there too: with a boundary of 5, both -1 and 9 count under 5.
  if (sample < 0 || sample >= boundary)
    sample = boundary;  // the overflow bucket
  std::lock_guard<std::mutex> lock(Lock());
  ++Samples()[name][sample];
}

void RecordBoolean(const std::string& name, bool sample) { RecordEnumeration(name, sample ? 1 : 0, 2); }

void RecordCounts(const std::string& name, int sample, int min, int max, int bucket_count) {
  (void)bucket_count;
  if (max < min) return;
  // Out-of-range samples count at the nearest limit: for 1 to 100, a sample of 250 is recorded as
  // 100.
  sample = sample < min ? min : sample > max ? max : sample;
  std::lock_guard<std::mutex> lock(Lock());
  ++Samples()[name][sample];
}

int NumEvents(const std::string& name, int value) {
  std::lock_guard<std::mutex> lock(Lock());
  // Uses find rather than operator[], so asking about an unknown name does not create it.
  auto it = Samples().find(name);
  if (it == Samples().end())
    return 0;
  auto v = it->second.find(value);
  return v == it->second.end() ? 0 : v->second;
}

int NumSamples(const std::string& name) {
  std::lock_guard<std::mutex> lock(Lock());
  auto it = Samples().find(name);
  int n = 0;
  if (it != Samples().end())
    for (const auto& kv : it->second) n += kv.second;
  return n;
}

void Reset() {
  std::lock_guard<std::mutex> lock(Lock());
  Samples().clear();
}

}  // namespace metrics
}  // namespace webrtc
