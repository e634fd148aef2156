/*
 * Follows watched threads through a process-wide dispatch observer and reports those that stay in
 * one task too long. Each watched thread fills a record of its own and publishes the pointer in
 * the monitor's registry, where a null entry means the thread is idle. The monitor's thread runs
 * Check at intervals, reading the records under the exclusive lock and reporting after releasing
 * it. A thread's entry must be removed before its records are freed.
 */
#include "rtc_base/dead_lock_monitor.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace rtc {
namespace {

// The watch of the calling OS thread: its monitor and one record per nested dispatch. Made only for
// watched threads, so the records never sit in every thread's storage.
struct WatchState {
  DeadLockMonitor* monitor = nullptr;
  // Held by pointer so that a record keeps its address when the vector grows; the registry may
  // point at it meanwhile.
  std::vector<std::unique_ptr<DeadLockHeartbeat>> records;
  // Number of dispatches now open. Records at or beyond this index are spare and get reused by
  // later dispatches.
  size_t depth = 0;
};
thread_local WatchState* t_watch = nullptr;

// Must run on the thread to be watched, since both t_watch and the registered id belong to the
// caller. A second call changes nothing, so the first monitor stays.
void BeginWatchOnCurrentThread(DeadLockMonitor* monitor) {
  if (t_watch) return;
  t_watch = new WatchState();
  t_watch->monitor = monitor;
  monitor->addThread();
}

void EndWatchOnCurrentThread() {
  if (!t_watch) return;
  // Comes before the delete: once the entry is gone, Check can no longer reach the records about
  // to be freed.
  t_watch->monitor->removeThread();
  delete t_watch;
  t_watch = nullptr;
}

// Threads flagged for watching, and the monitor that watches each. A flag lasts for one run of its thread.
std::mutex& FlagMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}
std::unordered_map<const Thread*, DeadLockMonitor*>& Flags() {
  static auto* const flags = new std::unordered_map<const Thread*, DeadLockMonitor*>();
  return *flags;
}

class DeadLockDispatchObserver : public ThreadDispatchObserver {
 public:
  explicit DeadLockDispatchObserver(ThreadDispatchObserver* next) : next_(next) {}

  void OnThreadLoopBegin(Thread* thread) override {
    DeadLockMonitor* monitor = nullptr;
    {
      // Held only for the lookup, so the flag mutex is released before the monitor's own lock is
      // taken.
      std::lock_guard<std::mutex> lock(FlagMutex());
      auto it = Flags().find(thread);
      if (it != Flags().end()) monitor = it->second;
    }
    if (monitor) BeginWatchOnCurrentThread(monitor);
    if (next_) next_->OnThreadLoopBegin(thread);
  }

  void OnThreadLoopEnd(Thread* thread) override {
    if (next_) next_->OnThreadLoopEnd(thread);
    EndWatchOnCurrentThread();
    std::lock_guard<std::mutex> lock(FlagMutex());
    Flags().erase(thread);
  }

  void OnDispatchBegin(Thread* thread, const Message& msg) override {
    if (WatchState* watch = t_watch) {
      // Grows only when nesting goes deeper than before. A thread that never nests keeps reusing
      // one record.
      if (watch->depth == watch->records.size()) watch->records.push_back(std::make_unique<DeadLockHeartbeat>());
      DeadLockHeartbeat* record = watch->records[watch->depth++].get();
      // The record is filled before it is published, so Check doesn't see it half written.
      DeadLockMonitor::fillHeartbeat(record, msg.posted_from);
      watch->monitor->updateHeartbeat(record);
    }
    if (next_) next_->OnDispatchBegin(thread, msg);
  }

  void OnDispatchEnd(Thread* thread, const Message& msg, int64_t duration_us) override {
    if (next_) next_->OnDispatchEnd(thread, msg, duration_us);
    WatchState* watch = t_watch;
    if (!watch || watch->depth == 0) return;  // Its begin came before the watch did.
    DeadLockHeartbeat* record = watch->records[--watch->depth].get();
    // A nested dispatch hands the thread back to the task it interrupted.
    if (watch->depth > 0)
      watch->monitor->updateHeartbeat(watch->records[watch->depth - 1].get());
    else
      watch->monitor->clearHeartbeat(record);
  }

 private:
  ThreadDispatchObserver* const next_;
};

void InstallObserverOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static std::mutex install;
    std::lock_guard<std::mutex> lock(install);
    // Installed once and kept for the life of the process, in front of whatever was installed before.
    ThreadDispatchObserver* previous = Thread::SetDispatchObserver(nullptr);
    Thread::SetDispatchObserver(new DeadLockDispatchObserver(previous));
  });
}

// Copies at most max_chars characters and always terminates. With a 600-character source, a limit
// of 255 and a 256-byte target, it copies 255 and puts the terminator at index 255. A null source
// gives an empty string; dst_size must be at least 1.
void CopyCut(char* dst, size_t dst_size, const char* src, size_t max_chars) {
  size_t n = src ? strnlen(src, max_chars) : 0;
  if (n >= dst_size) n = dst_size - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void SwitchDeadLockMonitor(bool on) { DeadLockMonitor::Instance()->setEnabled(on); }

// The tuning configuration switches the monitor when it is constructed.
const bool g_switch_installed = (ZRtcGlobalConfig::SetDeadLockMonitorSwitch(&SwitchDeadLockMonitor), true);

// Owned copies of a record's text, so reporting doesn't depend on the record once the registry
// lock is released.
struct Stall {
  std::string thread_name;
  int32_t tid;
  std::string task;
};

}  // namespace

// Neither the mutex nor the instance is ever deleted, so both stay usable while the process shuts
// down.
DeadLockMonitor* DeadLockMonitor::Instance() {
  static std::mutex* const mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*mutex);
  static DeadLockMonitor* instance = nullptr;
  if (!instance) instance = new DeadLockMonitor();
  return instance;
}

DeadLockMonitor::DeadLockMonitor() : thread_(Thread::Create()) {
  (void)g_switch_installed;
  thread_->SetName("DeadLockMonitorThread");
  thread_->Start();
  thread_->PostDelayed(Location("DeadLockMonitor", __FILE__ ":" RTC_LOCATION_STRINGIZE(__LINE__), __LINE__),
                       kCheckIntervalMs, this, 0);
}

DeadLockMonitor::~DeadLockMonitor() {
  // Stop before Clear, because OnMessage posts its own successor: clearing first could leave a
  // newly posted check behind.
  thread_->Stop();
  thread_->Clear(this);
}

void DeadLockMonitor::addThread() {
  if (!enabled()) return;
  const int32_t tid = CurrentThreadId();
  std::unique_lock<std::shared_mutex> lock(lock_);
  // Registers the thread as idle. updateHeartbeat only changes existing entries, so a thread
  // without one is never checked.
  registry_[tid] = nullptr;
}

void DeadLockMonitor::removeThread() {
  const int32_t tid = CurrentThreadId();
  std::unique_lock<std::shared_mutex> lock(lock_);
  // The id may come back with another thread; that one must be reportable. The entry goes even when the
  // monitor was switched off meanwhile: its record belongs to the ending thread.
  reported_.erase(tid);
  registry_.erase(tid);
}

void DeadLockMonitor::fillHeartbeat(DeadLockHeartbeat* record, const Location& location) {
  std::memset(record, 0, sizeof(*record));
  snprintf(record->task, 256, "%s@%s", location.function_name() ? location.function_name() : "",
           location.file_and_line() ? location.file_and_line() : "");
  Thread* current = Thread::Current();
  if (current) CopyCut(record->threadName, sizeof(record->threadName), current->name().c_str(), 255);
  record->startMs = TimeMillis();
  record->tid = CurrentThreadId();
}

void DeadLockMonitor::updateHeartbeat(DeadLockHeartbeat* record) {
  if (!enabled()) return;
  // A shared lock is enough: each watched thread changes only the value of its own entry and the
  // map's shape stays as it is. Check takes the lock exclusively and so sees no write in progress.
  std::shared_lock<std::shared_mutex> lock(lock_);
  auto it = registry_.find(record->tid);
  if (it != registry_.end()) it->second = record;
}

void DeadLockMonitor::clearHeartbeat(DeadLockHeartbeat* record) {
  if (!enabled()) return;
  std::shared_lock<std::shared_mutex> lock(lock_);
  auto it = registry_.find(record->tid);
  if (it != registry_.end()) it->second = nullptr;
}

int DeadLockMonitor::Check() {
  const int64_t now = TimeMillis();
  std::vector<Stall> stalls;
  if (enabled()) {
    std::unique_lock<std::shared_mutex> lock(lock_);
    for (const auto& entry : registry_) {
      const DeadLockHeartbeat* record = entry.second;
      // A record started at 100000 is passed over at 110000 and reported at 110001.
      if (!record || record->startMs + kStallMs >= now) continue;
      // insert fails for an id already reported, which limits a thread to one report until
      // removeThread erases the id.
      if (!reported_.insert(entry.first).second) continue;
      stalls.push_back(Stall{record->threadName, record->tid, record->task});
    }
  }
  // Runs without the lock, so a slow log sink or callback can't hold up the watched threads in
  // updateHeartbeat.
  for (const Stall& stall : stalls) {
    RTC_LOG(LS_ERROR) << "[DeadLock] thread:" << stall.thread_name << " id:" << stall.tid << " On:" << stall.task;
    std::string task = stall.task;
    // Only the event's copy is altered: "Run(int, int)" becomes "Run(int+ int)", while the log
    // line keeps its commas.
    for (char& c : task) {
      if (c == ',') c = '+';
    }
    std::vector<std::string> args = {"31001002", stall.thread_name, task, "1004"};
    callGlobalEventReportCallback("rtcError", 0, args);
    if (ZRtcGlobalConfig::Instance()->enable_crash_on_dead_lock) {
      RTC_FATAL() << "DeadLock Thread:" << stall.thread_name << " On:" << stall.task;
    }
  }
  return static_cast<int>(stalls.size());
}

void DeadLockMonitor::OnMessage(Message* /*msg*/) {
  Check();
  // Posted after Check returns, so checks never overlap, and a slow one delays the next.
  thread_->PostDelayed(Location("OnMessage", __FILE__ ":" RTC_LOCATION_STRINGIZE(__LINE__), __LINE__),
                       kCheckIntervalMs, this, 0);
}

void DeadLockMonitor::Watch(Thread* thread, DeadLockMonitor* monitor) {
  if (!thread || !monitor) return;
  InstallObserverOnce();
  // A running thread has already passed OnThreadLoopBegin, so its watch is started from inside it.
  // For one not yet started, the flag set below is picked up when its loop begins.
  if (thread->IsRunning()) {
    thread->Invoke<void>(
        Location("AddDeadLockMonitor", __FILE__ ":" RTC_LOCATION_STRINGIZE(__LINE__), __LINE__),
        [monitor] { BeginWatchOnCurrentThread(monitor); });
  }
  std::lock_guard<std::mutex> lock(FlagMutex());
  Flags()[thread] = monitor;
}

void Thread::AddDeadLockMonitor() { DeadLockMonitor::Watch(this, DeadLockMonitor::Instance()); }

}  // namespace rtc
