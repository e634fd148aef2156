/*
 * Sums received bytes into a ring of per-second buckets, each stamped with its second so that a
 * stale one is recognised when read rather than swept out.
 */
#include "modules/rtp_rtcp/source/recent_bitrate_history.h"

#include <algorithm>
#include <limits>

namespace webrtc {

void RecentBitrateHistory::Update(int64_t bytes, int64_t now_ms) {
  const int64_t second = now_ms / 1000;
  if (first_second_ < 0) first_second_ = second;
  // The ring has one slot more than kSeconds, so the running second does not overwrite the oldest
  // of the ten before it.
  Bucket& bucket = buckets_[second % buckets_.size()];
  if (bucket.second != second) bucket = {second, 0};
  bucket.bytes += bytes;
}

uint32_t RecentBitrateHistory::Rate(int window_ms, bool max, int64_t now_ms, uint32_t current_bps) const {
  if (window_ms < 1000) return 0;
  const int64_t seconds = std::min<int64_t>(window_ms / 1000, kSeconds);
  const int64_t current = now_ms / 1000;
  // A window_ms of 2500 at now_ms 12400 covers seconds 10 and 11; history starting at second 11 is
  // too short.
  if (first_second_ < 0 || first_second_ > current - seconds) return current_bps;
  int64_t largest = 0;
  int64_t sum = 0;
  for (int64_t s = current - seconds; s < current; ++s) {
    const Bucket& bucket = buckets_[s % buckets_.size()];
    // A second nothing arrived in is a bucket left from an older second, or none.
    const int64_t bits = bucket.second == s ? bucket.bytes * 8 : 0;
    largest = std::max(largest, bits);
    sum += bits;
  }
  const int64_t rate = max ? largest : sum / seconds;
  return static_cast<uint32_t>(std::min<int64_t>(rate, std::numeric_limits<uint32_t>::max()));
}

}  // namespace webrtc
