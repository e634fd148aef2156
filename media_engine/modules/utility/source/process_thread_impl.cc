/*
 * Runs registered modules and posted tasks on one rtc::Thread. A single process message drives the
 * modules: each round runs those that are due, then ScheduleLocked posts the message for the
 * earliest next time. lock_ guards the module list and started_, and is held for a whole round,
 * while the attach and detach callbacks are made without it. In an entry, a next_callback_ms of 0
 * means the module must be asked again when it is due.
 */
#include "modules/utility/source/process_thread_impl.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "modules/include/module.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {

constexpr uint32_t kProcessMessage = 1;
// With no module due sooner, the thread still looks again after this long.
constexpr int64_t kIdleRoundMs = 60 * 1000;

// Turns the module's relative answer into an absolute time. The overflow test subtracts instead of
// adding, since now_ms plus the largest interval would overflow.
int64_t NextCallbackTime(Module* module, int64_t now_ms) {
  int64_t interval = module->TimeUntilNextProcess();
  if (interval < 0) interval = 0;  // Overdue: run now.
  // A module with nothing to do asks for the largest interval: never.
  if (interval > std::numeric_limits<int64_t>::max() - now_ms) return std::numeric_limits<int64_t>::max();
  return now_ms + interval;
}

}  // namespace

ProcessThread::~ProcessThread() = default;

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name) {
  return std::make_unique<ProcessThreadImpl>(thread_name);
}

ProcessThreadImpl::ProcessThreadImpl(const char* thread_name)
    : name_(thread_name ? thread_name : "ProcessThread"), thread_(rtc::Thread::Create()) {
  thread_->SetName(name_, nullptr);
}

ProcessThreadImpl::~ProcessThreadImpl() {
  Stop();
  thread_.reset();
}

// Must be called from another thread, because the destructor calls Stop(), which joins this one.
void ProcessThreadImpl::Delete() {
  RTC_DCHECK(!IsCurrent());
  delete this;
}

void ProcessThreadImpl::Start() {
  std::vector<Module*> attach;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (started_) return;
    started_ = true;
    for (ModuleEntry& entry : modules_) {
      // Discards a time left from an earlier run, so the first round asks the module afresh.
      entry.next_callback_ms = 0;
      attach.push_back(entry.module);
    }
  }
  // Modules are attached before the thread starts, so none is processed before it knows its
  // thread. Calling them without lock_ lets them take their own locks without a lock-order
  // conflict.
  for (Module* module : attach) module->ProcessThreadAttached(this);
  thread_->Start();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ScheduleLocked(rtc::TimeMillis());
}

void ProcessThreadImpl::Stop() {
  RTC_DCHECK(!IsCurrent());
  std::vector<Module*> detach;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!started_) return;
    // Cleared before the join, so that a round still running schedules no further one and WakeUp()
    // posts nothing.
    started_ = false;
  }
  // Not under lock_: a round in progress needs it to finish.
  thread_->Stop();
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (ModuleEntry& entry : modules_) detach.push_back(entry.module);
  }
  for (Module* module : detach) module->ProcessThreadAttached(nullptr);
}

// Does not force a Process() call: the next round asks the module for its time and runs it only if
// it is due. An unregistered module is ignored.
void ProcessThreadImpl::WakeUp(Module* module) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ModuleEntry* entry = FindLocked(module);
  if (!entry) return;
  entry->next_callback_ms = 0;
  if (started_) {
    // Removing the pending message first keeps at most one queued, so repeated wake-ups do not
    // pile up rounds.
    thread_->Clear(this, kProcessMessage);
    thread_->Post(RTC_FROM_HERE, this, kProcessMessage);
  }
}

// Wraps a posted task so that, while it runs, the current task queue is the ProcessThread and not
// the rtc::Thread beneath it.
class ProcessThreadImpl::RunAsCurrent : public QueuedTask {
 public:
  RunAsCurrent(TaskQueueBase* queue, std::unique_ptr<QueuedTask> task) : queue_(queue), task_(std::move(task)) {}

  bool Run() override {
    CurrentTaskQueueSetter setter(queue_);
    // Ownership is released before the run because a task returning false has taken charge of its
    // own lifetime; only true means delete it here. A wrapper destroyed without running still
    // frees its task through task_.
    QueuedTask* task = task_.release();
    if (task->Run()) delete task;
    return true;
  }

 private:
  TaskQueueBase* const queue_;
  std::unique_ptr<QueuedTask> task_;
};

void ProcessThreadImpl::PostTask(std::unique_ptr<QueuedTask> task) {
  thread_->PostTask(std::make_unique<RunAsCurrent>(this, std::move(task)));
}

void ProcessThreadImpl::PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) {
  thread_->PostDelayedTask(std::make_unique<RunAsCurrent>(this, std::move(task)), milliseconds);
}

void ProcessThreadImpl::RegisterModule(Module* module, const rtc::Location& from) {
  RTC_DCHECK(module);
  bool started;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (FindLocked(module)) {
      RTC_LOG(LS_ERROR) << "Module registered twice on " << name_ << " from " << from.ToString();
      RTC_NOTREACHED();
      return;
    }
    started = started_;
  }
  // Attached before the first Process() can run.
  if (started) module->ProcessThreadAttached(this);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  modules_.push_back(ModuleEntry{module, 0, from});
  if (started_) {
    thread_->Clear(this, kProcessMessage);
    thread_->Post(RTC_FROM_HERE, this, kProcessMessage);
  }
}

// Taking lock_ waits for a round in progress on another thread, which is why the module is not
// called after this returns. The mutex is recursive, so a module can also deregister itself from
// within Process().
void ProcessThreadImpl::DeRegisterModule(Module* module) {
  bool started;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = std::find_if(modules_.begin(), modules_.end(),
                           [module](const ModuleEntry& entry) { return entry.module == module; });
    if (it == modules_.end()) return;
    modules_.erase(it);
    started = started_;
  }
  if (started) module->ProcessThreadAttached(nullptr);
}

// Needs lock_ held. The pointer is valid only until modules_ changes, as adding or erasing entries
// can move them.
ProcessThreadImpl::ModuleEntry* ProcessThreadImpl::FindLocked(Module* module) {
  for (ModuleEntry& entry : modules_) {
    if (entry.module == module) return &entry;
  }
  return nullptr;
}

void ProcessThreadImpl::OnMessage(rtc::Message* msg) {
  if (msg->message_id == kProcessMessage) ProcessModules();
}

void ProcessThreadImpl::ProcessModules() {
  CurrentTaskQueueSetter setter(this);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  int64_t now = rtc::TimeMillis();
  // A snapshot: Process() may register or deregister modules.
  std::vector<Module*> snapshot;
  snapshot.reserve(modules_.size());
  for (const ModuleEntry& entry : modules_) snapshot.push_back(entry.module);
  for (Module* module : snapshot) {
    // The module may have been deregistered by one processed earlier in this round, so the
    // snapshot pointer is not used before it is found again.
    ModuleEntry* entry = FindLocked(module);
    if (!entry) continue;
    // At time 1000 an answer of 30 stores 1030 and the module is skipped; an answer of 0 stores
    // 1000 and it runs at once.
    if (entry->next_callback_ms == 0) entry->next_callback_ms = NextCallbackTime(module, now);
    if (entry->next_callback_ms > now) continue;
    module->Process();
    // Looked up again because Process() may have changed modules_ and left the old pointer
    // dangling.
    entry = FindLocked(module);
    if (!entry) continue;
    // Process() may have taken a while, so the next interval counts from its end.
    now = rtc::TimeMillis();
    entry->next_callback_ms = NextCallbackTime(module, now);
  }
  ScheduleLocked(rtc::TimeMillis());
}

// Needs lock_ held. With now_ms 5000 and the earliest entry at 5030 the delay is 30; an entry of 0
// gives a negative difference, which is raised to 0 and posted at once. The idle limit caps the
// delay at 60000, so the cast to int cannot overflow even if every module asked for never.
void ProcessThreadImpl::ScheduleLocked(int64_t now_ms) {
  if (!started_) return;
  int64_t next = now_ms + kIdleRoundMs;
  for (const ModuleEntry& entry : modules_) {
    // 0 (just woken or registered) counts as due now.
    next = std::min(next, entry.next_callback_ms);
  }
  int64_t delay = std::max<int64_t>(0, next - now_ms);
  thread_->Clear(this, kProcessMessage);
  if (delay == 0) {
    thread_->Post(RTC_FROM_HERE, this, kProcessMessage);
  } else {
    thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(delay), this, kProcessMessage);
  }
}

}  // namespace webrtc
