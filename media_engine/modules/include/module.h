// A unit of periodic work run by a ProcessThread.
#ifndef MODULES_INCLUDE_MODULE_H_
#define MODULES_INCLUDE_MODULE_H_

#include <cstdint>

namespace webrtc {

class ProcessThread;

class Module {
 public:
  // Milliseconds until Process() should run next (0 or less: at once). Called on the process thread.
  virtual int64_t TimeUntilNextProcess() = 0;
  // The periodic work. Called on the process thread.
  virtual void Process() = 0;
  // The thread the module was attached to, or nullptr once detached (deregistered, or the thread stopped).
  virtual void ProcessThreadAttached(ProcessThread* /*process_thread*/) {}

 protected:
  virtual ~Module() = default;
};

}  // namespace webrtc

#endif  // MODULES_INCLUDE_MODULE_H_
