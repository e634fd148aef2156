/*
 * Grants or refuses bytes per cycle: a request that opens a new cycle passes whatever its size,
 * and later ones must fit what is left of the budget. Once pacing is off, each request passes and
 * no grant is recorded.
 */
#include "media/sctp/tmxsctp/tmxsctp_cc.h"

namespace TMXSctp {

bool Bucket::Consume(int64_t length, int64_t now) {
  while (!grants_.empty() && grants_.front() + 1000 < now) grants_.pop_front();
  if (!enabled_) return true;
  if (now < start_ + cycle_ms_) {
    if (used_ + length > budget_) return false;
    used_ += length;
  } else {
    used_ = length;
    start_ = now;
  }
  grants_.push_back(now);
  return true;
}

std::string Bucket::ToString() const {
  std::string text = " Bucket:";
  if (enabled_) {
    text += "duration:" + std::to_string(cycle_ms_) + " ms start:" + std::to_string(start_) + " " +
            std::to_string(budget_) + "->" + std::to_string(used_);
  }
  text += " inFlight:" + std::to_string(grants_.size());
  return text;
}

}  // namespace TMXSctp
