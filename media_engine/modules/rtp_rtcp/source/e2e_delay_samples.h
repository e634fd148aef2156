// The end-to-end delay records of a receive stream's PTP-stamped media, one per decoded frame or played
// packet, and their average for statistics. Samples older than kFreshMs go as new ones arrive, so the list
// stays short however rarely statistics are read. No lock of its own: the owner's statistics lock guards it.
#ifndef MODULES_RTP_RTCP_SOURCE_E2E_DELAY_SAMPLES_H_
#define MODULES_RTP_RTCP_SOURCE_E2E_DELAY_SAMPLES_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "api/e2e_delay_info.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {

class E2EDelaySamples {
 public:
  // The newest sample must be younger than this for an average; older samples are dropped.
  static constexpr int64_t kFreshMs = 3000;
  // A measured delay beyond this is cut to it.
  static constexpr int64_t kMaxE2EMs = 5000;
  // Beyond the age limit, a bound for streams stamping many packets a millisecond.
  static constexpr size_t kMaxSamples = 3000;

  // One record from the stamp's elapsed bytes (encode, pacing, one per forwarding server; unset bytes are 0
  // or left out) and the receiver's own stages. `ptp_now` is the PTP timer's (valid, now): when valid, the
  // delay is the larger of the stages' sum and the measured now minus the send time (never below 0), at
  // most kMaxE2EMs; otherwise the sum.
  static E2EDelayInfo MakeRecord(const PtpTimeStampValue& stamp, int64_t jitter_buffer_ms, int64_t decode_ms,
                                 std::pair<bool, int64_t> ptp_now);

  void Add(E2EDelayInfo record, int64_t now_ms);
  // The average of the samples (each field the integer mean; servers element by element over the longest
  // list) while the newest one is fresh.
  std::optional<E2EDelayInfo> Average(int64_t now_ms) const;
  void Clear();
  size_t size() const { return samples_.size(); }

 private:
  std::deque<std::pair<int64_t, E2EDelayInfo>> samples_;  // (added at, record)
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_E2E_DELAY_SAMPLES_H_
