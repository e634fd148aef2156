// Application-limited region: the sender uses clearly less than the estimate (a budget at 65% of it
// keeps filling). Then feedback cannot show the path's limit, and probes are needed to find it.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "modules/pacing/interval_budget.h"

namespace webrtc {

struct AlrDetectorConfig {
  // Share of the estimate the budget refills at.
  double bandwidth_usage_ratio = 0.65;
  // ALR starts when the unused budget exceeds this share of its window, and ends below the other.
  double start_budget_level_ratio = 0.80;
  double stop_budget_level_ratio = 0.50;
};

class AlrDetector {
 public:
  AlrDetector();
  explicit AlrDetector(AlrDetectorConfig config);
  ~AlrDetector();

  void OnBytesSent(size_t bytes_sent, int64_t send_time_ms);
  void SetEstimatedBitrate(int bitrate_bps);
  // When the current region began; none outside ALR.
  std::optional<int64_t> GetApplicationLimitedRegionStartTime() const { return alr_started_time_ms_; }

 private:
  const AlrDetectorConfig conf_;
  std::optional<int64_t> last_send_time_ms_;
  IntervalBudget alr_budget_;
  std::optional<int64_t> alr_started_time_ms_;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_H_
