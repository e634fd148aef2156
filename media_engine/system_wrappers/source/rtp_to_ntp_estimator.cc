/*
 * Turns accepted sender reports into a fitted line and inverts that line to date an RTP timestamp.
 * The line is relative to the oldest kept report, so measurements_ and params_ must change
 * together: every change to the window is followed by a new fit.
 */
#include "system_wrappers/include/rtp_to_ntp_estimator.h"

#include <cmath>

#include "system_wrappers/include/least_squares_line.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {

bool RtpToNtpEstimator::UpdateMeasurements(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp) {
  if (ntp_secs == 0 && ntp_frac == 0) return false;
  const int64_t ntp_ms = NtpTime(ntp_secs, ntp_frac).ToMs();
  if (!measurements_.empty()) {
    const Measurement& last = measurements_.back();
    // Leaves the unwrapper's state alone, since this report may turn out to be a repeat or a
    // restart.
    const int64_t unwrapped = unwrapper_.UnwrapWithoutUpdate(rtp_timestamp);
    if (ntp_ms == last.ntp_ms && unwrapped == last.unwrapped_rtp) return true;
    if (ntp_ms <= last.ntp_ms || unwrapped <= last.unwrapped_rtp) {
      measurements_.clear();
      // A fresh unwrapper keeps the old stream's wrap history out of the new estimate.
      unwrapper_ = TimestampUnwrapper();
      params_.reset();
    }
  }
  measurements_.push_back({ntp_ms, unwrapper_.Unwrap(rtp_timestamp)});
  // Dropping the oldest report moves the origin, which the refit below accounts for.
  if (measurements_.size() > kMaxMeasurements) measurements_.pop_front();
  Fit();
  return true;
}

void RtpToNtpEstimator::Fit() {
  if (measurements_.size() < 2) {
    params_.reset();
    return;
  }
  // Relative to the first pair, so the sums stay well inside a double's precision.
  const Measurement& origin = measurements_.front();
  const std::optional<LeastSquaresLine> line = FitLeastSquaresLine([this, &origin](auto&& add) {
    for (const Measurement& m : measurements_) {
      add(static_cast<double>(m.ntp_ms - origin.ntp_ms), static_cast<double>(m.unwrapped_rtp - origin.unwrapped_rtp));
    }
  });
  // Written as a negation so that NaN is rejected too; Estimate divides by this slope.
  if (!line || !(line->slope > 0)) {
    params_.reset();
    return;
  }
  params_ = Line{line->slope, line->intercept};
}

bool RtpToNtpEstimator::Estimate(uint32_t rtp_timestamp, int64_t* ntp_ms) const {
  if (!params_) return false;
  const Measurement& origin = measurements_.front();
  const double ticks = static_cast<double>(unwrapper_.UnwrapWithoutUpdate(rtp_timestamp) - origin.unwrapped_rtp);
  // With a slope of 90 and an intercept of 0, 9000 ticks past the origin is 100 ms.
  const double offset_ms = (ticks - params_->intercept) / params_->slope;
  // Reports from a sender with a nonsensical clock (a rate of next to nothing) map nowhere.
  constexpr double kMaxOffsetMs = 1e15;
  // Checked before rounding so that the result fits an int64_t; on failure *ntp_ms is left
  // untouched.
  if (!std::isfinite(offset_ms) || std::fabs(offset_ms) > kMaxOffsetMs) return false;
  *ntp_ms = origin.ntp_ms + static_cast<int64_t>(std::llround(offset_ms));
  return true;
}

}  // namespace webrtc
