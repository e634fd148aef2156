/*
 * Turns packet arrivals into jitter figures: OnPacket stores arrival, sequence number and media
 * time, and Compute later reads the recent samples without changing them. The sender's media clock
 * and the local clock share no zero point, so a delay means something only against the smallest
 * delay of the same window.
 */
#include "modules/video_coding/network_jitter_window.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace webrtc {
namespace {

// Stops at 65534, one below kInvalid, so a huge delay cannot read as a missing percentile.
uint16_t Clamp16(int64_t v) {
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, NetworkJitterStats::kInvalid - 1));
}

}  // namespace

void NetworkJitterWindow::OnPacket(int64_t arrival_ms, int64_t unwrapped_sequence_number, uint32_t rtp_timestamp,
                                   int clock_rate_hz) {
  if (clock_rate_hz <= 0) return;
  // Unwrapping keeps media time from jumping back when the 32-bit timestamp wraps. At 90000 Hz,
  // 3000 ticks make 33 ms.
  const int64_t media_ms = timestamps_.Unwrap(rtp_timestamp) * 1000 / clock_rate_hz;
  samples_.push_back({arrival_ms, unwrapped_sequence_number, media_ms});
  while (!samples_.empty() && samples_.front().arrival_ms < arrival_ms - kMaxWindowMs) samples_.pop_front();
}

NetworkJitterStats NetworkJitterWindow::Compute(int64_t now_ms, int64_t window_ms) const {
  NetworkJitterStats stats;
  std::vector<int64_t> delays;
  int64_t first_seq = std::numeric_limits<int64_t>::max();
  int64_t last_seq = std::numeric_limits<int64_t>::min();
  for (const Sample& s : samples_) {
    if (s.arrival_ms <= now_ms - window_ms) continue;
    delays.push_back(s.arrival_ms - s.media_ms);
    first_seq = std::min(first_seq, s.sequence_number);
    last_seq = std::max(last_seq, s.sequence_number);
  }
  stats.packet_count = Clamp16(static_cast<int64_t>(delays.size()));
  // Must come before the span: with no packet the two start values would overflow the subtraction.
  if (delays.empty()) return stats;
  stats.sequence_span = Clamp16(last_seq - first_seq + 1);
  if (delays.size() < 2) return stats;
  const int64_t earliest = *std::min_element(delays.begin(), delays.end());
  for (int64_t& d : delays) d -= earliest;
  std::sort(delays.begin(), delays.end());
  const size_t n = delays.size();
  // The smallest delay that this share of the packets does not exceed.
  auto percentile = [&](size_t percent) { return delays[(n * percent + 99) / 100 - 1]; };
  stats.jitter100 = Clamp16(delays.back());
  // With 20 packets the index is (1900 + 99) / 100 - 1 = 18, the second largest delay.
  stats.jitter95 = Clamp16(percentile(95));
  stats.jitter90 = Clamp16(percentile(90));
  const auto late = [&](int64_t ms) {
    // A delay of exactly `ms` counts as late.
    return 100.0 * static_cast<double>(delays.end() - std::lower_bound(delays.begin(), delays.end(), ms)) / n;
  };
  stats.late400 = late(400);
  stats.late800 = late(800);
  // Every received packet has a delay sample.
  stats.incomplete = 0;
  return stats;
}

}  // namespace webrtc
