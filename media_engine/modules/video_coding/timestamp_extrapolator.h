// Maps 90 kHz RTP timestamps of one stream to local time: a recursive least-squares fit of arrival time
// against the unwrapped timestamp, with a forgetting factor, restarted when the stream jumps.
#ifndef MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_
#define MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_

#include <cstdint>
#include <optional>

#include "modules/include/module_common_types_public.h"

namespace webrtc {

class TimestampExtrapolator {
 public:
  explicit TimestampExtrapolator(int64_t start_ms);
  void Update(int64_t t_ms, uint32_t ts90khz);
  // Local time (ms) of `timestamp90khz`; -1 before the first update.
  int64_t ExtrapolateLocalTime(uint32_t timestamp90khz);
  void Reset(int64_t start_ms);

 private:
  // Arrivals that deviate this much (ms) from the fit, this many times in a row, restart it.
  static constexpr double kJumpThresholdMs = 1000.0;
  static constexpr int kMaxJumps = 3;

  double start_ms_ = 0;
  double prev_ms_ = 0;
  // Fit: local ms = w0 * (ts - first_ts) / 90 + w1 + start.
  double w_[2] = {1.0, 0.0};
  double p_[2][2] = {{1.0, 0.0}, {0.0, 1e10}};
  std::optional<int64_t> first_unwrapped_timestamp_;
  int64_t prev_unwrapped_timestamp_ = 0;
  TimestampUnwrapper unwrapper_;
  int packet_count_ = 0;
  int jumps_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_
