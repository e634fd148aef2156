// Fire-and-forget calls onto threads, owned by the invoker: destroying it (or Clear()) cancels what has not
// run yet, and destruction waits for calls running on other threads to finish, so a closure never outlives
// the object that owns the invoker. Destroying the invoker from inside one of its own closures is allowed
// (that closure is not waited for). While the destructor waits on an rtc::Thread, blocking calls sent to that
// thread still run, so a running closure may Invoke() onto it.
#ifndef RTC_BASE_ASYNC_INVOKER_H_
#define RTC_BASE_ASYNC_INVOKER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_message.h"

namespace rtc {

namespace async_invoker_impl {

// Shared by the invoker and its queued closures, so closures can report completion after it is gone.
struct InvokerState {
  std::atomic<bool> destroying{false};
  std::mutex mutex;
  std::condition_variable cond;
  int pending = 0;  // Closures posted and not yet destroyed.
  // The rtc::Thread blocked in the invoker's destructor, woken through its socket server.
  Thread* waiter = nullptr;
};

class AsyncClosure : public MessageData {
 public:
  explicit AsyncClosure(std::shared_ptr<InvokerState> state) : state_(std::move(state)) {}
  ~AsyncClosure() override;
  virtual void Execute() = 0;
  InvokerState* state() const { return state_.get(); }

 private:
  std::shared_ptr<InvokerState> state_;
};

template <class FunctorT>
class FireAndForgetAsyncClosure : public AsyncClosure {
 public:
  FireAndForgetAsyncClosure(std::shared_ptr<InvokerState> state, FunctorT&& functor)
      : AsyncClosure(std::move(state)), functor_(std::forward<FunctorT>(functor)) {}
  void Execute() override { functor_(); }

 private:
  typename std::decay<FunctorT>::type functor_;
};

}  // namespace async_invoker_impl

class AsyncInvoker : public MessageHandler {
 public:
  AsyncInvoker();
  AsyncInvoker(const AsyncInvoker&) = delete;
  AsyncInvoker& operator=(const AsyncInvoker&) = delete;
  ~AsyncInvoker() override;

  // Runs `functor` on `thread` later; its result is dropped. `id` tags the message (Thread::Clear). A null or
  // stopped thread, or an invoker being destroyed, drops the call (nothing runs).
  template <class ReturnT, class FunctorT>
  void AsyncInvoke(const Location& posted_from, Thread* thread, FunctorT&& functor, uint32_t id = 0) {
    DoInvoke(posted_from, thread, MakeClosure(std::forward<FunctorT>(functor)), 0, false, id);
  }

  template <class ReturnT, class FunctorT>
  void AsyncInvokeDelayed(const Location& posted_from, Thread* thread, FunctorT&& functor, uint32_t delay_ms,
                          uint32_t id = 0) {
    DoInvoke(posted_from, thread, MakeClosure(std::forward<FunctorT>(functor)), delay_ms, true, id);
  }

  // Cancels every call of this invoker still queued on any thread. Calls running now finish.
  void Clear();

 private:
  template <class FunctorT>
  std::unique_ptr<async_invoker_impl::AsyncClosure> MakeClosure(FunctorT&& functor) {
    return std::make_unique<async_invoker_impl::FireAndForgetAsyncClosure<FunctorT>>(
        state_, std::forward<FunctorT>(functor));
  }
  void OnMessage(Message* msg) override;
  void DoInvoke(const Location& posted_from, Thread* thread,
                std::unique_ptr<async_invoker_impl::AsyncClosure> closure, uint32_t delay_ms, bool delayed,
                uint32_t id);

  const std::shared_ptr<async_invoker_impl::InvokerState> state_;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_INVOKER_H_
