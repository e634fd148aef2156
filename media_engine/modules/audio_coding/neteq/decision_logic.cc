#include "modules/audio_coding/neteq/decision_logic.h"

#include <algorithm>

#include "modules/audio_coding/neteq/packet.h"

namespace webrtc {

void DecisionLogic::UpdateFilteredLevel(size_t level_samples) {
  if (filtered_level_ < 0) {
    filtered_level_ = static_cast<double>(level_samples);
  } else {
    filtered_level_ = 0.9 * filtered_level_ + 0.1 * static_cast<double>(level_samples);
  }
}

void DecisionLogic::AdjustFilteredLevel(long delta) {
  if (filtered_level_ >= 0) filtered_level_ = std::max(0.0, filtered_level_ + static_cast<double>(delta));
}

DecisionLogic::Operation DecisionLogic::GetDecision(const Status& s) const {
  if (!s.has_packet) return s.in_dtx ? Operation::kCodecCng : Operation::kExpand;
  if (!s.started) return Operation::kJump;
  const size_t ms = static_cast<size_t>(s.sample_rate_hz / 1000);
  if (s.next_timestamp != s.playout_timestamp) {
    const uint32_t gap = s.next_timestamp - s.playout_timestamp;
    // More than a second missing is no loss to conceal but a stream that moved on.
    if (!IsNewerTimestamp(s.next_timestamp, s.playout_timestamp) || gap > 1000 * ms) return Operation::kJump;
    if (s.in_dtx) {
      // Silence the sender skipped: keep comfort noise going, unless the buffer already holds more than it
      // should, then resume at once.
      return gap > s.target_level_samples ? Operation::kJump : Operation::kCodecCng;
    }
    if (s.in_outage) return Operation::kJump;
    return Operation::kExpandAdvance;
  }
  if (s.last_operation == NetEqOperation::kExpand) return Operation::kMerge;
  const size_t level = filtered_level_ >= 0 ? filtered_level() : s.buffer_level_samples;
  const size_t low = s.target_level_samples * 3 / 4;
  const size_t high = std::max(s.target_level_samples, low + 20 * ms);
  // Stretch only with a frame beyond the current one buffered, so a lone frame is never cut short.
  if (level > high && s.buffer_level_samples > s.packet_samples + 10 * ms) return Operation::kAccelerate;
  if (level < low) return Operation::kPreemptiveExpand;
  return Operation::kNormal;
}

}  // namespace webrtc
