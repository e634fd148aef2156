/*
 * Turns RTP timestamps and arrival times into frame-to-frame delay, with the newest accepted frame
 * as the reference.
 */
#include "modules/video_coding/inter_frame_delay.h"

namespace webrtc {

void VCMInterFrameDelay::Reset() {
  timestamp_unwrapper_ = Unwrapper<uint32_t>();
  prev_timestamp_.reset();
  prev_arrival_time_ms_ = 0;
}

bool VCMInterFrameDelay::CalculateDelay(uint32_t timestamp, int64_t* delay_ms, int64_t arrival_time_ms) {
  *delay_ms = 0;
  // Unwrapped without storing, so that a late frame refused below does not move the unwrapper
  // either.
  const int64_t unwrapped = timestamp_unwrapper_.UnwrapWithoutUpdate(timestamp);
  if (!prev_timestamp_) {
    timestamp_unwrapper_.UpdateLast(unwrapped);
    prev_timestamp_ = unwrapped;
    prev_arrival_time_ms_ = arrival_time_ms;
    return true;
  }
  if (unwrapped < *prev_timestamp_) return false;
  timestamp_unwrapper_.UpdateLast(unwrapped);
  // 90 kHz media clock.
  const int64_t media_ms = (unwrapped - *prev_timestamp_) / 90;
  // 3000 ticks are 33 ms of media; arriving 40 ms apart gives 7.
  if (media_ms <= kMaxCaptureGapMs) *delay_ms = (arrival_time_ms - prev_arrival_time_ms_) - media_ms;
  prev_timestamp_ = unwrapped;
  prev_arrival_time_ms_ = arrival_time_ms;
  return true;
}

}  // namespace webrtc
