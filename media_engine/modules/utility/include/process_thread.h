// A thread that runs registered Modules when they are due, and posted tasks. Times follow the engine clock,
// so a ScopedFakeClock drives it in tests.
#ifndef MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
#define MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_

#include <memory>

#include "api/task_queue/queued_task.h"
#include "api/task_queue/task_queue_base.h"
#include "rtc_base/location.h"

namespace webrtc {

class Module;

class ProcessThread : public TaskQueueBase {
 public:
  ~ProcessThread() override;

  static std::unique_ptr<ProcessThread> Create(const char* thread_name);

  // Starts the thread; registered modules are attached and processed from then on.
  virtual void Start() = 0;
  // Stops the thread (joins it); modules are detached but stay registered; queued tasks are destroyed.
  virtual void Stop() = 0;

  // Has `module` processed soon, asking it again when it is next due. Thread-safe.
  virtual void WakeUp(Module* module) = 0;

  // Thread-safe. A module must be registered once; once DeRegisterModule returns, the module is not called
  // again (a Process() under way finishes first).
  virtual void RegisterModule(Module* module, const rtc::Location& from) = 0;
  virtual void DeRegisterModule(Module* module) = 0;
};

}  // namespace webrtc

#endif  // MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
