// Picks what the jitter buffer does for the next stretch of output, from the buffer level against the
// target and what the next buffered frame is.
#ifndef MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
#define MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_

#include <cstddef>
#include <cstdint>

#include "modules/audio_coding/neteq/include/neteq.h"

namespace webrtc {

class DecisionLogic {
 public:
  enum class Operation {
    kNormal,
    kMerge,
    kAccelerate,
    kPreemptiveExpand,
    kExpand,          // Conceal, playout position unchanged (nothing to play yet).
    kExpandAdvance,   // Conceal a missing frame: the playout position moves over it.
    kCodecCng,        // Comfort noise after a DTX frame.
    kJump,            // The stream moved on (restart, long gap): play the next frame at once.
  };

  struct Status {
    bool started = false;
    bool has_packet = false;
    uint32_t next_timestamp = 0;
    uint32_t playout_timestamp = 0;
    // Samples per channel from the playout position to the end of the buffered audio, decoded included.
    size_t buffer_level_samples = 0;
    size_t target_level_samples = 0;
    size_t packet_samples = 960;
    int sample_rate_hz = 48000;
    NetEqOperation last_operation = NetEqOperation::kUndefined;
    bool in_dtx = false;
    // The current concealment began with nothing buffered: the playout position stood still meanwhile,
    // so a later frame is played at once rather than concealing the gap again.
    bool in_outage = false;
  };

  // Filtered buffer level in samples per channel, updated at every frame decode.
  void UpdateFilteredLevel(size_t level_samples);
  // A time-stretch changed the amount of buffered audio by `delta` samples.
  void AdjustFilteredLevel(long delta);
  size_t filtered_level() const { return static_cast<size_t>(filtered_level_ > 0 ? filtered_level_ : 0); }
  void Reset() { filtered_level_ = -1; }

  Operation GetDecision(const Status& status) const;

 private:
  double filtered_level_ = -1;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
