// Maps a stream's RTP timestamps to the sender's NTP clock from the pairs its sender reports carry: a
// least-squares line through the recent pairs, which also gives the RTP clock rate.
#ifndef SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_ESTIMATOR_H_
#define SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_ESTIMATOR_H_

#include <cstdint>
#include <deque>
#include <optional>

#include "modules/include/module_common_types_public.h"

namespace webrtc {

class RtpToNtpEstimator {
 public:
  // Takes one sender report. False for a report that cannot be used (NTP time 0); a report older than the
  // last or running backwards in RTP time starts the estimate afresh (the sender restarted). A repeat of
  // the last report is accepted and changes nothing.
  bool UpdateMeasurements(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp);
  // The NTP ms time of an RTP timestamp; false until two reports have been taken.
  bool Estimate(uint32_t rtp_timestamp, int64_t* ntp_ms) const;
  // The RTP clock rate in kHz; 0 until two reports have been taken.
  double EstimatedFrequencyKhz() const { return params_ ? params_->slope : 0.0; }

 private:
  struct Measurement {
    int64_t ntp_ms;
    int64_t unwrapped_rtp;
  };
  struct Line {
    double slope;      // RTP ticks per ms
    double intercept;  // RTP ticks at NTP ms 0, relative to the first measurement
  };
  void Fit();

  static constexpr size_t kMaxMeasurements = 20;
  std::deque<Measurement> measurements_;
  TimestampUnwrapper unwrapper_;
  std::optional<Line> params_;
};

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_RTP_TO_NTP_ESTIMATOR_H_
