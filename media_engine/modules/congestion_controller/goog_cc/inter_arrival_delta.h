// Groups packets into bursts sent within a short interval and yields, for consecutive groups, the
// difference of their send times, their arrival times and their sizes: the input of the delay detector.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_INTER_ARRIVAL_DELTA_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_INTER_ARRIVAL_DELTA_H_

#include <cstddef>

#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace webrtc {

class InterArrivalDelta {
 public:
  // Packets sent within this span of a group's first packet belong to the group.
  static constexpr TimeDelta kSendTimeGroupLength = TimeDelta::Millis(5);
  // An arrival-time jump this large against the send times means the clock or path changed: start over.
  static constexpr TimeDelta kArrivalTimeOffsetThreshold = TimeDelta::Seconds(3);
  static constexpr int kReorderedResetThreshold = 3;

  explicit InterArrivalDelta(TimeDelta send_time_group_length);

  // True when a group completed; the deltas are those between the two latest complete groups.
  bool ComputeDeltas(Timestamp send_time, Timestamp arrival_time, Timestamp system_time, size_t packet_size,
                     TimeDelta* send_time_delta, TimeDelta* arrival_time_delta, int* packet_size_delta);

 private:
  struct SendTimeGroup {
    void Reset() { *this = SendTimeGroup(); }
    bool IsFirstPacket() const { return complete_time.IsInfinite(); }

    size_t size = 0;
    Timestamp first_send_time = Timestamp::MinusInfinity();
    Timestamp send_time = Timestamp::MinusInfinity();
    Timestamp first_arrival = Timestamp::MinusInfinity();
    Timestamp complete_time = Timestamp::MinusInfinity();
    Timestamp last_system_time = Timestamp::MinusInfinity();
  };

  bool NewTimestampGroup(Timestamp arrival_time, Timestamp send_time) const;
  bool BelongsToBurst(Timestamp arrival_time, Timestamp send_time) const;
  void Reset();

  const TimeDelta send_time_group_length_;
  SendTimeGroup current_timestamp_group_;
  SendTimeGroup prev_timestamp_group_;
  int num_consecutive_reordered_packets_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_INTER_ARRIVAL_DELTA_H_
