// A watchdog for the engine's message threads. A watched thread records, for every message it dispatches,
// which task it runs and since when; "DeadLockMonitorThread" looks at these records once a second and reports
// a thread that has been inside one task for more than ten seconds: an error line and an "rtcError" event,
// then, when enable_crash_on_dead_lock is on, a fatal error. Active only while enabled (the tuning
// configuration switches it from enable_dead_lock_monitor when it is constructed).
//
// Threads are watched through Thread::AddDeadLockMonitor(); the monitor follows their loops and dispatches
// through the process-wide thread dispatch observer (it keeps any observer installed before it).
#ifndef RTC_BASE_DEAD_LOCK_MONITOR_H_
#define RTC_BASE_DEAD_LOCK_MONITOR_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>

#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"

namespace rtc {

class Thread;

// One per message being dispatched on a watched thread.
struct DeadLockHeartbeat {
  char task[1024];       // "function@file:line" of the posting location, at most 255 characters.
  char threadName[256];  // The dispatching engine thread's name, at most 255 characters.
  int64_t startMs;       // Engine clock when the dispatch began.
  int32_t tid;           // The operating-system thread id.
};

class DeadLockMonitor : public MessageHandler {
 public:
  static constexpr int64_t kCheckIntervalMs = 1000;
  static constexpr int64_t kStallMs = 10000;

  static DeadLockMonitor* Instance();
  // Starts "DeadLockMonitorThread" with the first check in 1000 ms. Instance() is the way in; tests
  // construct their own (and stop the threads they watch before destroying it).
  DeadLockMonitor();
  ~DeadLockMonitor() override;

  void setEnabled(bool on) { enabled_.store(on, std::memory_order_release); }
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  // For the calling thread; nothing while disabled.
  void addThread();
  void removeThread();
  static void fillHeartbeat(DeadLockHeartbeat* record, const Location& location);
  void updateHeartbeat(DeadLockHeartbeat* record);
  void clearHeartbeat(DeadLockHeartbeat* record);

  // The periodic check: Check(), then the next one in 1000 ms.
  void OnMessage(Message* msg) override;
  // Reports the threads stuck in one task for more than kStallMs, each once. Returns how many it reported.
  int Check();

  // Watches `thread` with `monitor`: what Thread::AddDeadLockMonitor() does with Instance().
  static void Watch(Thread* thread, DeadLockMonitor* monitor);

  Thread* thread() const { return thread_.get(); }

 private:
  std::unique_ptr<Thread> thread_;
  std::atomic<bool> enabled_{false};
  std::shared_mutex lock_;
  std::map<int32_t, DeadLockHeartbeat*> registry_;
  // Thread ids already reported; an id leaves it when its thread stops being watched, so an id the system
  // gives to a later thread can be reported again.
  std::set<int32_t> reported_;
};

}  // namespace rtc

#endif  // RTC_BASE_DEAD_LOCK_MONITOR_H_
