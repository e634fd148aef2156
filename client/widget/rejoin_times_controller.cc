/*
 * Grants a join by raising a count, which starts over once more than the window has passed since
 * the last granted join, not the first. A refusal latches, after which CanJoin no longer consults
 * the clock.
 */
#include "client/widget/rejoin_times_controller.h"

#include "client/common/wall_clock.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace widget {

RejoinTimesController::RejoinTimesController(int64_t maximum, int64_t windowSeconds)
    : maximum_(maximum), window_(windowSeconds) {}

bool RejoinTimesController::CanJoin() {
  if (latched_) {
    RTC_LOG(LS_ERROR) << "zrtc achieve max join times, please exit room";
    return false;
  }
  int64_t now = common::wallClockSeconds();
  // With a window of 10, a gap of 10 still counts and 11 clears.
  if (now - lastJoinTime_ > window_) {
    RTC_LOG(LS_INFO) << "zrtc clear join count";
    count_ = 0;
  }
  if (count_ < maximum_) {
    ++count_;
    RTC_LOG(LS_INFO) << "zrtc add join count " << count_;
    lastJoinTime_ = now;
    return true;
  }
  latched_ = true;
  RTC_LOG(LS_ERROR) << "zrtc achieve max join times, please exit room";
  return false;
}

void RejoinTimesController::Reset() {
  count_ = 0;
  lastJoinTime_ = 0;
  latched_ = false;
}

}  // namespace widget
}  // namespace client
}  // namespace zrtc
