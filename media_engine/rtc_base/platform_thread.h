// A named operating-system thread that runs one function until it returns.
#ifndef RTC_BASE_PLATFORM_THREAD_H_
#define RTC_BASE_PLATFORM_THREAD_H_

#include <pthread.h>

#include <functional>
#include <string>

#include "rtc_base/platform_thread_types.h"

namespace rtc {

typedef void (*ThreadRunFunction)(void*);

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

class PlatformThread {
 public:
  PlatformThread(ThreadRunFunction func, void* obj, const std::string& thread_name,
                 ThreadPriority priority = kNormalPriority);
  PlatformThread(std::function<void()> func, const std::string& thread_name,
                 ThreadPriority priority = kNormalPriority);
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;
  // Joins the thread if it is still running.
  ~PlatformThread();

  const std::string& name() const { return name_; }

  // Spawns the thread. Returns false when it is already running or the system refused to create it.
  bool Start();
  bool IsRunning() const;
  // Waits for the function to return. Must not be called from the thread itself (it then returns at once and
  // logs an error). A no-op when not running.
  void Stop();

  // The thread's kernel id; 0 before it has started running.
  PlatformThreadId GetThreadId() const;

 private:
  static void* StartThread(void* param);
  void Run();

  std::function<void()> run_;
  const std::string name_;
  const ThreadPriority priority_;
  bool running_ = false;
  pthread_t thread_{};
  // Written by the new thread before Start() returns (Start waits for it).
  PlatformThreadId thread_id_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_PLATFORM_THREAD_H_
