// The send budget of one own-data-transport handler. Without a congestion controller (the only mode the
// transport uses) it switches itself off at the first queued message and grants everything from then on.
#ifndef MEDIA_SCTP_TMXSCTP_TMXSCTP_CC_H_
#define MEDIA_SCTP_TMXSCTP_TMXSCTP_CC_H_

#include <cstdint>
#include <deque>
#include <string>

namespace TMXSctp {

class Bucket {
 public:
  explicit Bucket(int64_t cycle_ms = 100) : cycle_ms_(cycle_ms) {}

  // Whether `length` bytes may go out now.
  bool Consume(int64_t length, int64_t now);
  // After a stream queued a message: with no budget set and no controller, pacing goes away for good.
  void OnFirstSend(bool has_controller) {
    if (budget_ == 0 && !has_controller) enabled_ = false;
  }
  void set_budget(int64_t bytes) { budget_ = bytes; }
  bool enabled() const { return enabled_; }
  // " Bucket:" ... " inFlight:" n.
  std::string ToString() const;

 private:
  const int64_t cycle_ms_;
  int64_t budget_ = 0;
  int64_t used_ = 0;
  int64_t start_ = 0;
  std::deque<int64_t> grants_;
  bool enabled_ = true;
};

}  // namespace TMXSctp

#endif  // MEDIA_SCTP_TMXSCTP_TMXSCTP_CC_H_
