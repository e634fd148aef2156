/*
 * Runs a stored function on one pthread. Start() passes the new thread a parameter block on its
 * own stack and blocks until that thread has recorded its id, set its name and tried for its
 * priority; the function runs after that. Stop() joins, and the destructor calls it, so
 * destruction blocks until the function returns. running_ means "started and not yet joined": it
 * stays true after the function has finished.
 */
#include "rtc_base/platform_thread.h"

#include <sched.h>

#include <cstring>

#include "rtc_base/event.h"
#include "rtc_base/logging.h"

namespace rtc {
namespace {

struct StartParams {
  PlatformThread* thread;
  Event started;
};

// Raises the calling thread's priority where the system allows it. Elevated scheduling classes need
// privileges this process usually lacks, so a refusal is only noted.
void SetPriority(ThreadPriority priority) {
  if (priority == kNormalPriority || priority == kLowPriority)
    return;
  const int min_prio = sched_get_priority_min(SCHED_FIFO);
  const int max_prio = sched_get_priority_max(SCHED_FIFO);
  if (min_prio == -1 || max_prio == -1)
    return;
  sched_param param{};
  // On Linux SCHED_FIFO spans 1 to 99, so top is 98: high becomes 1 + 97 / 2 = 49, highest 96 and
  // realtime 98.
  const int top = max_prio - 1;  // Leave the very top to the system.
  switch (priority) {
    case kHighPriority:
      param.sched_priority = min_prio + (top - min_prio) / 2;
      break;
    case kHighestPriority:
      param.sched_priority = top > min_prio + 2 ? top - 2 : top;
      break;
    default:
      param.sched_priority = top;
      break;
  }
  int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  // pthread calls return the error number instead of setting errno, so err goes straight to
  // strerror().
  if (err != 0)
    RTC_LOG(LS_VERBOSE) << "Thread priority " << priority << " not applied: " << std::strerror(err);
}

}  // namespace

PlatformThread::PlatformThread(ThreadRunFunction func, void* obj, const std::string& thread_name,
                               ThreadPriority priority)
    : run_([func, obj] { func(obj); }), name_(thread_name), priority_(priority) {}

PlatformThread::PlatformThread(std::function<void()> func, const std::string& thread_name,
                               ThreadPriority priority)
    : run_(std::move(func)), name_(thread_name), priority_(priority) {}

PlatformThread::~PlatformThread() { Stop(); }

bool PlatformThread::Start() {
  // A thread whose function has already returned still counts as running here; Stop() has to join
  // it before a new Start().
  if (running_ || !run_)
    return false;
  StartParams params{this, {}};
  int err = pthread_create(&thread_, nullptr, &PlatformThread::StartThread, &params);
  if (err != 0) {
    RTC_LOG(LS_ERROR) << "pthread_create failed for thread " << name_ << ": " << std::strerror(err);
    return false;
  }
  // params lives in this frame, so returning earlier would leave the new thread reading a dead
  // object. The wait also makes thread_id_ valid for the caller.
  params.started.Wait(Event::kForever);
  running_ = true;
  return true;
}

bool PlatformThread::IsRunning() const { return running_; }

void PlatformThread::Stop() {
  if (!running_)
    return;
  // A thread cannot join itself. running_ stays true, so the join is still owed by another thread.
  if (pthread_equal(pthread_self(), thread_)) {
    RTC_LOG(LS_ERROR) << "PlatformThread " << name_ << " cannot stop itself";
    return;
  }
  pthread_join(thread_, nullptr);
  running_ = false;
  thread_id_ = 0;
}

PlatformThreadId PlatformThread::GetThreadId() const { return thread_id_; }

void* PlatformThread::StartThread(void* param) {
  auto* params = static_cast<StartParams*>(param);
  PlatformThread* self = params->thread;
  self->thread_id_ = CurrentThreadId();
  SetCurrentThreadName(self->name_.c_str());
  SetPriority(self->priority_);
  params->started.Set();  // `params` is gone after this.
  self->Run();
  return nullptr;
}

void PlatformThread::Run() { run_(); }

}  // namespace rtc
