/*
 * Runs a budget that sent bytes drain and elapsed time refills, and keeps the send time at which
 * its level rose above the start threshold until it drops below the stop one.
 */
#include "modules/congestion_controller/goog_cc/alr_detector.h"

#include "rtc_base/logging.h"

namespace webrtc {

AlrDetector::AlrDetector() : AlrDetector(AlrDetectorConfig()) {}

AlrDetector::AlrDetector(AlrDetectorConfig config) : conf_(config), alr_budget_(0, true) {}

AlrDetector::~AlrDetector() = default;

void AlrDetector::OnBytesSent(size_t bytes_sent, int64_t send_time_ms) {
  // The first packet only sets the clock: with no earlier send there is no interval to refill for,
  // so its bytes are not charged either.
  if (!last_send_time_ms_) {
    last_send_time_ms_ = send_time_ms;
    return;
  }
  const int64_t delta_time_ms = send_time_ms - *last_send_time_ms_;
  last_send_time_ms_ = send_time_ms;

  alr_budget_.UseBudget(bytes_sent);
  alr_budget_.IncreaseBudget(delta_time_ms);
  if (alr_budget_.budget_ratio() > conf_.start_budget_level_ratio && !alr_started_time_ms_) {
    alr_started_time_ms_ = send_time_ms;
    RTC_LOG(LS_VERBOSE) << "ALR started at " << send_time_ms;
  } else if (alr_budget_.budget_ratio() < conf_.stop_budget_level_ratio && alr_started_time_ms_) {
    alr_started_time_ms_.reset();
    RTC_LOG(LS_VERBOSE) << "ALR ended at " << send_time_ms;
  }
}

void AlrDetector::SetEstimatedBitrate(int bitrate_bps) {
  // An estimate of 1,000,000 bps gives a refill rate of 650 kbps.
  const int target_rate_kbps = static_cast<int>(bitrate_bps * conf_.bandwidth_usage_ratio / 1000);
  alr_budget_.set_target_rate_kbps(target_rate_kbps);
}

}  // namespace webrtc
