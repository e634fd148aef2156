// Limits how many joins may happen within a time window; once the limit is hit every later join is refused
// until Reset().
#ifndef CLIENT_WIDGET_REJOIN_TIMES_CONTROLLER_H_
#define CLIENT_WIDGET_REJOIN_TIMES_CONTROLLER_H_

#include <cstdint>

namespace zrtc {
namespace client {
namespace widget {

// No lock: its owner calls it from one thread. Time is the wall clock in whole seconds.
class RejoinTimesController {
 public:
  RejoinTimesController(int64_t maximum, int64_t windowSeconds);

  bool CanJoin();
  void Reset();

 private:
  int64_t count_{0};
  int64_t lastJoinTime_{0};
  int64_t maximum_;
  int64_t window_;
  bool latched_{false};
};

}  // namespace widget
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_WIDGET_REJOIN_TIMES_CONTROLLER_H_
