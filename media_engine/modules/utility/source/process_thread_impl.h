// ProcessThread on an rtc::Thread: one message per processing round, re-posted for the earliest due module.
#ifndef MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
#define MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/utility/include/process_thread.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace webrtc {

class ProcessThreadImpl : public ProcessThread, public rtc::MessageHandler {
 public:
  explicit ProcessThreadImpl(const char* thread_name);
  ~ProcessThreadImpl() override;

  void Start() override;
  void Stop() override;
  void WakeUp(Module* module) override;
  void PostTask(std::unique_ptr<QueuedTask> task) override;
  void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) override;
  void RegisterModule(Module* module, const rtc::Location& from) override;
  void DeRegisterModule(Module* module) override;
  void Delete() override;

 private:
  class RunAsCurrent;
  struct ModuleEntry {
    Module* module;
    int64_t next_callback_ms;  // 0: ask the module.
    rtc::Location location;
  };

  void OnMessage(rtc::Message* msg) override;
  void ProcessModules();
  // Posts the next round for the earliest due module. Call with lock_ held.
  void ScheduleLocked(int64_t now_ms);
  ModuleEntry* FindLocked(Module* module);

  const std::string name_;
  std::unique_ptr<rtc::Thread> thread_;
  // Recursive: modules may wake up or deregister themselves (or others) from Process().
  std::recursive_mutex lock_;
  std::vector<ModuleEntry> modules_;
  bool started_ = false;
};

}  // namespace webrtc

#endif  // MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
