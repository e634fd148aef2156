/*
 * Counts arriving transport-wide sequence numbers for loss and answers on demand with two
 * bandwidth figures. An arrival is unwrapped once and added to both loss windows, and a window is
 * cleared by its own reader alone. The send-side figure is judged for freshness at the moment it
 * is read, so no timer has to expire it.
 */
#include "modules/congestion_controller/receive_side_congestion_controller.h"

#include <algorithm>
#include <utility>

#include "modules/congestion_controller/receive_side_send_side_bwe.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// Both limits are copied from the tuning configuration here, so a later change there does not
// reach an existing controller.
ReceiveSideCongestionController::ReceiveSideCongestionController(Clock* clock,
                                                                 const ReceiveSideSendSideBwe* send_side_bwe,
                                                                 std::function<uint32_t()> receive_side_estimate)
    : clock_(clock),
      send_side_bwe_(send_side_bwe),
      receive_side_estimate_(std::move(receive_side_estimate)),
      rtt_limit_ms_(ZRtcGlobalConfig::Instance()->ssbwe_rtt_threshold),
      age_limit_ms_(ZRtcGlobalConfig::Instance()->ssbwe_effective_threshold) {}

ReceiveSideCongestionController::ReceiveSideCongestionController()
    : ReceiveSideCongestionController(nullptr, nullptr, nullptr) {}

void ReceiveSideCongestionController::LossWindow::Add(int64_t unwrapped) {
  if (!any) {
    any = true;
    first = newest = unwrapped;
  }
  // A packet from before the restart's first one widens the span it counts in.
  first = std::min(first, unwrapped);
  newest = std::max(newest, unwrapped);
  ++received;
}

float ReceiveSideCongestionController::LossWindow::LossRate() const {
  if (!any) return 0;
  // Both ends count, so this is at least 1 and the division holds. Arrivals 1, 2, 3, 5, 6, 7, 8,
  // 10 give 10 expected, 8 received and 20 percent.
  const int64_t expected = newest - first + 1;
  // Duplicates can make more arrive than were numbered.
  return static_cast<float>(std::max<int64_t>(expected - received, 0)) * 100.0f / static_cast<float>(expected);
}

void ReceiveSideCongestionController::OnTransportSequenceNumber(uint16_t sequence_number) {
  MutexLock lock(&mutex_);
  // The unwrapper is shared and outlives the restarts, which keeps both windows on one continuous
  // number line across the 16-bit wrap.
  const int64_t unwrapped = unwrapper_.Unwrap(sequence_number);
  subscription_window_.Add(unwrapped);
  report_window_.Add(unwrapped);
}

float ReceiveSideCongestionController::GetTransportWideLossRate(bool restart) {
  MutexLock lock(&mutex_);
  const float loss = subscription_window_.LossRate();
  // The next arrival sets a new first number, so a gap between the last packet before the restart
  // and the first after it is counted in neither period.
  if (restart) subscription_window_ = LossWindow();
  return loss;
}

std::optional<float> ReceiveSideCongestionController::TakeReportedLossRate() {
  MutexLock lock(&mutex_);
  // None is kept apart from 0, which means packets did arrive and no gap showed.
  if (!report_window_.any) return std::nullopt;
  const float loss = report_window_.LossRate();
  report_window_ = LossWindow();
  return loss;
}

uint32_t ReceiveSideCongestionController::GetSendSideBwe() const {
  if (!send_side_bwe_ || !clock_) return 0;
  const auto report = send_side_bwe_->Latest();
  if (!report) return 0;
  // Both limits are inclusive: a round trip or an age exactly at its limit still counts.
  if (report->tcc_rtt_ms > rtt_limit_ms_) return 0;
  if (clock_->TimeInMilliseconds() - report->arrival_time_ms > age_limit_ms_) return 0;
  return report->sendside_bwe_bps;
}

uint32_t ReceiveSideCongestionController::GetReceiveSideBwe() const {
  return receive_side_estimate_ ? receive_side_estimate_() : 0;
}

}  // namespace webrtc
