/*
 * Groups packets sent close together and measures how the spacing between two consecutive groups
 * changed from sending to arrival. Packets accumulate in a current group until one arrives that
 * belongs to neither its send window nor its burst. That packet closes the group, which is
 * compared with the previous one and then takes its place. Deltas therefore describe two finished
 * groups, not the packet just passed in, and first appear when a third group opens.
 */
#include "modules/congestion_controller/goog_cc/inter_arrival_delta.h"

#include "rtc_base/logging.h"

namespace webrtc {
namespace {
// Packets arriving this close together with a negative delay change were queued together.
constexpr TimeDelta kBurstDeltaThreshold = TimeDelta::Millis(5);
// Caps a burst, so a long queue that keeps draining cannot merge into one endless group.
constexpr TimeDelta kMaxBurstDuration = TimeDelta::Millis(100);
}  // namespace

InterArrivalDelta::InterArrivalDelta(TimeDelta send_time_group_length)
    : send_time_group_length_(send_time_group_length) {}

// Use the outputs only when this returns true: both time deltas may already be written when a
// later check rejects the comparison.
bool InterArrivalDelta::ComputeDeltas(Timestamp send_time, Timestamp arrival_time, Timestamp system_time,
                                      size_t packet_size, TimeDelta* send_time_delta,
                                      TimeDelta* arrival_time_delta, int* packet_size_delta) {
  bool calculated_deltas = false;
  if (current_timestamp_group_.IsFirstPacket()) {
    current_timestamp_group_.send_time = send_time;
    current_timestamp_group_.first_send_time = send_time;
    current_timestamp_group_.first_arrival = arrival_time;
  } else if (current_timestamp_group_.first_send_time > send_time) {
    // Reordered: older than the current group; ignored.
    return false;
  } else if (NewTimestampGroup(arrival_time, send_time)) {
    if (prev_timestamp_group_.complete_time.IsFinite()) {
      *send_time_delta = current_timestamp_group_.send_time - prev_timestamp_group_.send_time;
      *arrival_time_delta = current_timestamp_group_.complete_time - prev_timestamp_group_.complete_time;
      const TimeDelta system_time_delta =
          current_timestamp_group_.last_system_time - prev_timestamp_group_.last_system_time;
      // The system clock should advance about as much as the arrival clock between groups; a large
      // excess means the arrival clock jumped.
      if (*arrival_time_delta - system_time_delta >= kArrivalTimeOffsetThreshold) {
        RTC_LOG(LS_WARNING) << "Arrival time clock offset changed (diff " << arrival_time_delta->ms() - system_time_delta.ms()
                            << " ms), resetting";
        Reset();
        return false;
      }
      if (*arrival_time_delta < TimeDelta::Zero()) {
        ++num_consecutive_reordered_packets_;
        if (num_consecutive_reordered_packets_ >= kReorderedResetThreshold) {
          RTC_LOG(LS_WARNING) << "Packets between groups arrived out of order, resetting";
          Reset();
        }
        // Neither group moves on here, so the next packet can repeat the comparison and raise the
        // count towards a reset.
        return false;
      }
      num_consecutive_reordered_packets_ = 0;
      *packet_size_delta =
          static_cast<int>(current_timestamp_group_.size) - static_cast<int>(prev_timestamp_group_.size);
      calculated_deltas = true;
    }
    prev_timestamp_group_ = current_timestamp_group_;
    current_timestamp_group_.first_send_time = send_time;
    current_timestamp_group_.send_time = send_time;
    current_timestamp_group_.first_arrival = arrival_time;
    // The packet that opened the group is added below, with the shared updates.
    current_timestamp_group_.size = 0;
  } else {
    if (send_time > current_timestamp_group_.send_time)
      current_timestamp_group_.send_time = send_time;
  }
  current_timestamp_group_.size += packet_size;
  current_timestamp_group_.complete_time = arrival_time;
  current_timestamp_group_.last_system_time = system_time;
  return calculated_deltas;
}

bool InterArrivalDelta::NewTimestampGroup(Timestamp arrival_time, Timestamp send_time) const {
  if (current_timestamp_group_.IsFirstPacket())
    return false;
  if (BelongsToBurst(arrival_time, send_time))
    return false;
  // Measured from the group's first packet: with a 5 ms length and a first send at 100 ms, 105
  // stays and 106 opens a new group.
  return send_time - current_timestamp_group_.first_send_time > send_time_group_length_;
}

bool InterArrivalDelta::BelongsToBurst(Timestamp arrival_time, Timestamp send_time) const {
  const TimeDelta arrival_time_delta = arrival_time - current_timestamp_group_.complete_time;
  const TimeDelta send_time_delta = send_time - current_timestamp_group_.send_time;
  if (send_time_delta.IsZero())
    return true;
  const TimeDelta propagation_delta = arrival_time_delta - send_time_delta;
  // Sent 10 ms apart but arriving 2 ms apart gives -8 ms, so the packet joins the burst.
  return propagation_delta < TimeDelta::Zero() && arrival_time_delta <= kBurstDeltaThreshold &&
         arrival_time - current_timestamp_group_.first_arrival < kMaxBurstDuration;
}

void InterArrivalDelta::Reset() {
  num_consecutive_reordered_packets_ = 0;
  current_timestamp_group_.Reset();
  prev_timestamp_group_.Reset();
}

}  // namespace webrtc
