// The binding's process-wide state: the context record that createEngine makes, which every method and
// every callback from the engine reads, and the thread-safe functions that carry events to JavaScript.
//
// Threads: fields are written on the JavaScript thread. The engine's threads read the record through
// CurrentContext() (the record is never freed) and reach JavaScript only through a ThreadSafeFunctionSlot,
// whose lock keeps a function from being released or finalised while a thread queues on it.
#ifndef SRC_MAIN_CPP_NAPI_BINDING_CONTEXT_H_
#define SRC_MAIN_CPP_NAPI_BINDING_CONTEXT_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "ZEngine/i_rtc_engine.h"
#include "napi/native_api.h"

namespace brisvel_napi {

// One event or frame crossing to the JavaScript thread. Made on the thread that raised it, destroyed after
// execute() or at once when it cannot be queued.
class CallbackDataBase {
 public:
  virtual ~CallbackDataBase() = default;
  virtual void execute(napi_env env) = 0;
};

// The call-into-JavaScript routine of every function that carries CallbackDataBase objects. Without an
// environment (the function torn down) the object is only destroyed.
void CallJsWithCallbackData(napi_env env, napi_value jsCallback, void* context, void* data);

// A thread-safe function that engine threads queue on while the JavaScript thread may install or drop it.
class ThreadSafeFunctionSlot {
 public:
  // Queues `data` without blocking; destroys it when no function is installed or the queue refuses it.
  void Queue(CallbackDataBase* data);
  bool installed() const;

  // JavaScript thread.
  void Install(napi_threadsafe_function fn);
  napi_threadsafe_function get() const;
  // Detaches the function; the caller releases it (or it is already being finalised).
  napi_threadsafe_function Take();

  // A finaliser for napi_create_threadsafe_function whose data is the slot: the function is gone.
  static void OnFinalized(napi_env env, void* slot, void* hint);

 private:
  mutable std::mutex mutex_;
  napi_threadsafe_function fn_ = nullptr;
};

// Creates a thread-safe function named `name` that carries CallbackDataBase objects into `slot`. It does
// not keep the event loop alive (see BindingContext::roomHeld). Logs and returns false on failure.
bool CreateCallbackFunction(napi_env env, const char* name, ThreadSafeFunctionSlot* slot, napi_status* status);

class RtcEngineEventHandler;

struct BindingContext {
  ZRtcEngine::IRtcEngine* engine = nullptr;
  napi_env env = nullptr;

  napi_ref handlerRef = nullptr;
  ThreadSafeFunctionSlot eventTsfn;
  std::unique_ptr<RtcEngineEventHandler> eventHandler;

  napi_ref audioObserverRef = nullptr;
  napi_ref roomAudioObserverRef = nullptr;
  // Read by the audio threads, which never touch the references themselves.
  std::atomic<bool> audioObserverSet{false};
  std::atomic<bool> roomAudioObserverSet{false};
  ThreadSafeFunctionSlot observerTsfn;

  // From a successful joinRoom until leaveRoom the event function keeps the Node event loop alive, as an
  // open socket does; at any other time the module never holds the process open.
  bool roomHeld = false;
};

// Null until createEngine; then the one record, never freed.
BindingContext* CurrentContext();
void SetCurrentContext(BindingContext* context);

// The engine of the current record; null when there is none (the no-engine rule).
inline ZRtcEngine::IRtcEngine* CurrentEngine() {
  BindingContext* context = CurrentContext();
  return context ? context->engine : nullptr;
}

// JavaScript thread: holds or lets go of the event loop for a room (see BindingContext::roomHeld).
void SetRoomHeld(BindingContext* context, bool held);

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_BINDING_CONTEXT_H_
