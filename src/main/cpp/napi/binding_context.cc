/*
 * Holds the process-wide context pointer and carries callback objects from engine threads to the
 * JavaScript thread. A producer hands a heap object to a slot's Queue; Node-API later calls
 * CallJsWithCallbackData on the JavaScript thread, which runs the object once and deletes it.
 * CreateCallbackFunction fills a slot and the finaliser empties it again.
 */
#include "src/main/cpp/napi/binding_context.h"

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace {

std::atomic<BindingContext*> g_context{nullptr};

// Node-API is given this as the function's JavaScript side, but CallJsWithCallbackData ignores
// that argument and calls through the data object instead.
napi_value EmptyJsCallback(napi_env /*env*/, napi_callback_info /*info*/) { return nullptr; }

}  // namespace

BindingContext* CurrentContext() { return g_context.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in CurrentContext, so a thread that sees the
// pointer also sees the fields written before it was published.
void SetCurrentContext(BindingContext* context) { g_context.store(context, std::memory_order_release); }

void CallJsWithCallbackData(napi_env env, napi_value /*jsCallback*/, void* /*context*/, void* data) {
  std::unique_ptr<CallbackDataBase> owned(static_cast<CallbackDataBase*>(data));
  if (owned && env) owned->execute(env);
}

void ThreadSafeFunctionSlot::Queue(CallbackDataBase* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ownership passes to the queue only on napi_ok; on any other path the object is deleted here.
  if (!fn_ || napi_call_threadsafe_function(fn_, data, napi_tsfn_nonblocking) != napi_ok) delete data;
}

bool ThreadSafeFunctionSlot::installed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fn_ != nullptr;
}

void ThreadSafeFunctionSlot::Install(napi_threadsafe_function fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  fn_ = fn;
}

napi_threadsafe_function ThreadSafeFunctionSlot::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fn_;
}

napi_threadsafe_function ThreadSafeFunctionSlot::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  napi_threadsafe_function fn = fn_;
  fn_ = nullptr;
  return fn;
}

void ThreadSafeFunctionSlot::OnFinalized(napi_env /*env*/, void* slot, void* /*hint*/) {
  static_cast<ThreadSafeFunctionSlot*>(slot)->Take();
}

bool CreateCallbackFunction(napi_env env, const char* name, ThreadSafeFunctionSlot* slot, napi_status* status) {
  napi_value resource_name = nullptr;
  napi_value function = nullptr;
  *status = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource_name);
  if (*status == napi_ok) *status = napi_create_function(env, name, NAPI_AUTO_LENGTH, EmptyJsCallback, nullptr, &function);
  if (*status != napi_ok) return false;
  napi_value resource = nullptr;
  napi_create_object(env, &resource);
  // Queue limit 0 means unbounded, and the initial thread count is 1. The slot is the finaliser's
  // data, so it must outlive the function.
  napi_threadsafe_function fn = nullptr;
  *status = napi_create_threadsafe_function(env, function, resource, resource_name, 0, 1, slot,
                                            &ThreadSafeFunctionSlot::OnFinalized, nullptr, CallJsWithCallbackData, &fn);
  if (*status != napi_ok) return false;
  napi_unref_threadsafe_function(env, fn);
  slot->Install(fn);
  return true;
}

void SetRoomHeld(BindingContext* context, bool held) {
  // The equality test keeps ref and unref from being repeated for a state already in force.
  if (!context || context->roomHeld == held) return;
  context->roomHeld = held;
  napi_threadsafe_function fn = context->eventTsfn.get();
  if (!fn) return;
  if (held)
    napi_ref_threadsafe_function(context->env, fn);
  else
    napi_unref_threadsafe_function(context->env, fn);
}

}  // namespace brisvel_napi
