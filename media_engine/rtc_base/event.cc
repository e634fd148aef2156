#include "rtc_base/event.h"

#include <chrono>

namespace rtc {

Event::Event() : Event(false, false) {}

Event::Event(bool manual_reset, bool initially_signaled)
    : is_manual_reset_(manual_reset), event_status_(initially_signaled) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  event_status_ = true;
  // Notify under the lock: a waiter that wakes may destroy the event as soon as it returns.
  cond_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  event_status_ = false;
}

bool Event::Wait(int give_up_after_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (give_up_after_ms == kForever) {
    cond_.wait(lock, [this] { return event_status_; });
  } else if (give_up_after_ms > 0) {
    if (!cond_.wait_for(lock, std::chrono::milliseconds(give_up_after_ms), [this] { return event_status_; }))
      return false;
  } else if (!event_status_) {
    return false;
  }
  if (!is_manual_reset_)
    event_status_ = false;
  return true;
}

}  // namespace rtc
