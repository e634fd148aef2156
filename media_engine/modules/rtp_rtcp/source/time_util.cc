/*
 * Converts between ordinary time units and compact NTP units of 1/65536 second, rounding to the
 * nearest unit.
 */
#include "modules/rtp_rtcp/source/time_util.h"

#include <algorithm>

namespace webrtc {

int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval) {
  // Above half the range the difference went negative.
  if (compact_ntp_interval > 0x80000000u) return 1;
  // 65536 units per second.
  int64_t ms = (static_cast<int64_t>(compact_ntp_interval) * 1000 + (1 << 15)) >> 16;
  // Short intervals round to 0 and are raised here: 32 units give 64768 >> 16 = 0, so 1.
  return std::max<int64_t>(ms, 1);
}

uint32_t SaturatedUsToCompactNtp(int64_t us) {
  constexpr int64_t kMaxCompactNtp = 0xFFFFFFFF;
  constexpr int64_t kCompactNtpInSecond = 0x10000;
  if (us <= 0) return 0;
  // Testing the limit first also keeps the multiplication below from overflowing.
  if (us >= kMaxCompactNtp * 1'000'000 / kCompactNtpInSecond) return kMaxCompactNtp;
  return static_cast<uint32_t>((us * kCompactNtpInSecond + 500'000) / 1'000'000);
}

}  // namespace webrtc
