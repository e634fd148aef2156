// Conversions of the 32-bit "compact" NTP time that RTCP uses for round-trip measurement (RFC 3550 6.4.1).
#ifndef MODULES_RTP_RTCP_SOURCE_TIME_UTIL_H_
#define MODULES_RTP_RTCP_SOURCE_TIME_UTIL_H_

#include <stdint.h>

#include "system_wrappers/include/ntp_time.h"

namespace webrtc {

// The middle 32 bits of an NTP time: 16 bits of seconds and 16 of fraction.
inline uint32_t CompactNtp(NtpTime ntp) { return (ntp.seconds() << 16) | (ntp.fractions() >> 16); }

// A compact NTP interval as milliseconds; an interval that wrapped negative (clock steps) counts as 1 ms so a
// round trip is never zero or negative.
int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval);

// Microseconds as compact NTP units, saturating.
uint32_t SaturatedUsToCompactNtp(int64_t us);

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_TIME_UTIL_H_
