// A waitable flag. Auto-reset events release one waiter per Set(); manual-reset events stay set until Reset().
#ifndef RTC_BASE_EVENT_H_
#define RTC_BASE_EVENT_H_

#include <condition_variable>
#include <mutex>

namespace rtc {

class Event {
 public:
  static constexpr int kForever = -1;

  Event();
  Event(bool manual_reset, bool initially_signaled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void Set();
  void Reset();

  // Waits up to `give_up_after_ms` real milliseconds (kForever: no limit; 0 or any negative value other than
  // kForever: only looks). Returns true when the event was signaled; an auto-reset event is then reset.
  bool Wait(int give_up_after_ms);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  const bool is_manual_reset_;
  bool event_status_;
};

}  // namespace rtc

#endif  // RTC_BASE_EVENT_H_
