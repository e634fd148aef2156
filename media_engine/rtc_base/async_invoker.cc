#include "rtc_base/async_invoker.h"

#include "rtc_base/logging.h"

namespace rtc {
namespace async_invoker_impl {
namespace {
// The invoker whose closure this OS thread is running (innermost), so its destructor knows not to wait for
// the very closure that destroys it.
thread_local InvokerState* g_running_state = nullptr;
}  // namespace

AsyncClosure::~AsyncClosure() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  --state_->pending;
  // Under the lock: the waiter cannot leave the destructor before this wake-up went out.
  if (state_->waiter)
    state_->waiter->WakeUpSocketServer();
  state_->cond.notify_all();
}

}  // namespace async_invoker_impl

using async_invoker_impl::AsyncClosure;
using async_invoker_impl::g_running_state;

AsyncInvoker::AsyncInvoker() : state_(std::make_shared<async_invoker_impl::InvokerState>()) {}

AsyncInvoker::~AsyncInvoker() {
  state_->destroying.store(true);
  Clear();
  // A closure that was posted concurrently with the Clear() above still comes up; it sees `destroying` and
  // only releases itself. Closures running on other threads are waited for.
  const int allowed = g_running_state == state_.get() ? 1 : 0;
  Thread* current = Thread::Current();
  if (!current) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->cond.wait(lock, [this, allowed] { return state_->pending <= allowed; });
    return;
  }
  auto finished = [this, allowed, current] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->waiter = state_->pending <= allowed ? nullptr : current;
    return state_->waiter == nullptr;
  };
  while (!finished()) {
    current->ReceiveSends();
    if (finished())
      break;
    current->socketserver()->Wait(SocketServer::kForever, false);
  }
}

void AsyncInvoker::Clear() { ThreadManager::Clear(this); }

void AsyncInvoker::DoInvoke(const Location& posted_from, Thread* thread, std::unique_ptr<AsyncClosure> closure,
                            uint32_t delay_ms, bool delayed, uint32_t id) {
  if (!thread) {
    RTC_LOG(LS_WARNING) << "AsyncInvoke without a thread dropped. Posted from: " << posted_from.ToString();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->pending;  // Undone by the closure's destructor, whatever happens to it.
  }
  if (state_->destroying.load()) {
    RTC_LOG(LS_WARNING) << "AsyncInvoke during destruction of the invoker dropped. Posted from: "
                        << posted_from.ToString();
    return;
  }
  if (delayed)
    thread->PostDelayed(posted_from, static_cast<int>(delay_ms), this, id, closure.release());
  else
    thread->Post(posted_from, this, id, closure.release());
}

void AsyncInvoker::OnMessage(Message* msg) {
  std::unique_ptr<AsyncClosure> closure(static_cast<AsyncClosure*>(msg->pdata));
  msg->pdata = nullptr;
  if (!closure || state_->destroying.load())
    return;
  async_invoker_impl::InvokerState* previous = g_running_state;
  g_running_state = state_.get();
  struct Restore {
    async_invoker_impl::InvokerState* previous;
    ~Restore() { g_running_state = previous; }
  } restore{previous};
  closure->Execute();
}

}  // namespace rtc
