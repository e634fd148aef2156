// Wraps a closure into a QueuedTask.
#ifndef RTC_BASE_TASK_UTILS_TO_QUEUED_TASK_H_
#define RTC_BASE_TASK_UTILS_TO_QUEUED_TASK_H_

#include <memory>
#include <type_traits>
#include <utility>

#include "api/task_queue/queued_task.h"

namespace webrtc {
namespace webrtc_new_closure_impl {

// Adapts a callable to QueuedTask. For an lvalue argument Closure is a reference type, so the
// constructor copies it; an rvalue is moved.
template <typename Closure>
class ClosureTask : public QueuedTask {
 public:
  explicit ClosureTask(Closure&& closure) : closure_(std::forward<Closure>(closure)) {}

 private:
  bool Run() override {
    closure_();
    // True tells the runner that it still owns the task and should delete it.
    return true;
  }

  // Decayed so that the task holds its own object, never a reference to the caller's.
  typename std::decay<Closure>::type closure_;
};

// Runs `cleanup` when the task is destroyed, whether or not it ever ran.
template <typename Closure, typename Cleanup>
class ClosureTaskWithCleanup : public ClosureTask<Closure> {
 public:
  ClosureTaskWithCleanup(Closure&& closure, Cleanup&& cleanup)
      : ClosureTask<Closure>(std::forward<Closure>(closure)), cleanup_(std::forward<Cleanup>(cleanup)) {}
  // The closure is a base class member and so is still alive while the cleanup runs.
  ~ClosureTaskWithCleanup() override { cleanup_(); }

 private:
  typename std::decay<Cleanup>::type cleanup_;
};

}  // namespace webrtc_new_closure_impl

template <typename Closure>
std::unique_ptr<QueuedTask> ToQueuedTask(Closure&& closure) {
  return std::make_unique<webrtc_new_closure_impl::ClosureTask<Closure>>(std::forward<Closure>(closure));
}

// The task is built in place and not moved afterwards, so the cleanup runs once, when the task is
// destroyed.
template <typename Closure, typename Cleanup>
std::unique_ptr<QueuedTask> ToQueuedTask(Closure&& closure, Cleanup&& cleanup) {
  return std::make_unique<webrtc_new_closure_impl::ClosureTaskWithCleanup<Closure, Cleanup>>(
      std::forward<Closure>(closure), std::forward<Cleanup>(cleanup));
}

}  // namespace webrtc

#endif  // RTC_BASE_TASK_UTILS_TO_QUEUED_TASK_H_
