/*
 * Builds end-to-end delay records from per-stage timings and averages the recent ones. MakeRecord
 * adds up the stages, Add stores the record with its time, and Average gives the integer mean of
 * each field. Times passed to Add must not go backwards, because ageing looks at the front sample
 * alone.
 */
#include "modules/rtp_rtcp/source/e2e_delay_samples.h"

#include <algorithm>

#include "rtc_base/ptp_timer.h"

namespace webrtc {

E2EDelayInfo E2EDelaySamples::MakeRecord(const PtpTimeStampValue& stamp, int64_t jitter_buffer_ms,
                                         int64_t decode_ms, std::pair<bool, int64_t> ptp_now) {
  E2EDelayInfo r;
  r.encode_elapsed = stamp.elapsed[0] == PtpTimeStampValue::kNotSet ? 0 : stamp.elapsed[0];
  r.pacing_elapsed = stamp.elapsed[1] == PtpTimeStampValue::kNotSet ? 0 : stamp.elapsed[1];
  for (int i = 2; i < 8; ++i) {
    if (stamp.elapsed[i] != PtpTimeStampValue::kNotSet) r.server.push_back(stamp.elapsed[i]);
  }
  r.jitter_buffer_elapsed = jitter_buffer_ms;
  r.decode_elapsed = decode_ms;
  int64_t sum = r.encode_elapsed + r.pacing_elapsed + r.jitter_buffer_elapsed + r.decode_elapsed;
  for (int64_t hop : r.server) sum += hop;
  r.e2e = sum;
  if (ptp_now.first) {
    const int64_t sent_ms = rtc::PtpTimer::ExpandTimeMs(stamp.ptp_time, ptp_now.second);
    const int64_t measured = std::max<int64_t>(0, ptp_now.second - sent_ms);
    // The stage sum is a lower bound for the clock measurement: a sum of 80 with 120 measured
    // gives 120, up to the cap.
    r.e2e = std::min(std::max(sum, measured), kMaxE2EMs);
  }
  return r;
}

void E2EDelaySamples::Add(E2EDelayInfo record, int64_t now_ms) {
  // Trimming before the append makes room for the new sample; one exactly kFreshMs old is kept.
  while (!samples_.empty() && (samples_.front().first < now_ms - kFreshMs || samples_.size() >= kMaxSamples)) {
    samples_.pop_front();
  }
  samples_.emplace_back(now_ms, std::move(record));
}

std::optional<E2EDelayInfo> E2EDelaySamples::Average(int64_t now_ms) const {
  if (samples_.empty() || samples_.back().first + kFreshMs < now_ms) return std::nullopt;
  E2EDelayInfo sum;
  for (const auto& [at, r] : samples_) {
    sum.e2e += r.e2e;
    sum.encode_elapsed += r.encode_elapsed;
    sum.pacing_elapsed += r.pacing_elapsed;
    sum.jitter_buffer_elapsed += r.jitter_buffer_elapsed;
    sum.decode_elapsed += r.decode_elapsed;
    // Hop lists may differ in length, and an absent hop counts as 0: {10, 20} and {30} average to
    // {20, 10}.
    if (sum.server.size() < r.server.size()) sum.server.resize(r.server.size(), 0);
    for (size_t i = 0; i < r.server.size(); ++i) sum.server[i] += r.server[i];
  }
  const int64_t n = static_cast<int64_t>(samples_.size());
  sum.e2e /= n;
  sum.encode_elapsed /= n;
  sum.pacing_elapsed /= n;
  sum.jitter_buffer_elapsed /= n;
  sum.decode_elapsed /= n;
  for (int64_t& hop : sum.server) hop /= n;
  return sum;
}

void E2EDelaySamples::Clear() { samples_.clear(); }

}  // namespace webrtc
