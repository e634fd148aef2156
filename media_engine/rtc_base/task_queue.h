// rtc::TaskQueue: owns a webrtc::TaskQueueBase and adds closure posting.
#ifndef RTC_BASE_TASK_QUEUE_H_
#define RTC_BASE_TASK_QUEUE_H_

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "api/task_queue/queued_task.h"
#include "api/task_queue/task_queue_base.h"
#include "rtc_base/task_utils/to_queued_task.h"

namespace rtc {

class TaskQueue {
 public:
  // Takes over the queue, which must not be null: the methods use it unchecked.
  explicit TaskQueue(std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> task_queue);
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  // Stops the queue; queued tasks are destroyed unrun. Not to be called on the queue itself.
  ~TaskQueue();

  bool IsCurrent() const;
  // Still owned by this object; the pointer is not to be deleted or kept beyond it.
  webrtc::TaskQueueBase* Get() { return impl_; }

  void PostTask(std::unique_ptr<webrtc::QueuedTask> task);
  void PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t milliseconds);

  // The condition keeps task pointers out. A unique_ptr to a derived task would otherwise match
  // this template better than the overload above and be wrapped as if it were callable.
  template <class Closure, typename std::enable_if<!std::is_convertible<
                               Closure, std::unique_ptr<webrtc::QueuedTask>>::value>::type* = nullptr>
  void PostTask(Closure&& closure) {
    PostTask(webrtc::ToQueuedTask(std::forward<Closure>(closure)));
  }
  template <class Closure, typename std::enable_if<!std::is_convertible<
                               Closure, std::unique_ptr<webrtc::QueuedTask>>::value>::type* = nullptr>
  void PostDelayedTask(Closure&& closure, uint32_t milliseconds) {
    PostDelayedTask(webrtc::ToQueuedTask(std::forward<Closure>(closure)), milliseconds);
  }

 private:
  // Owned, though raw: the destructor ends it with Delete(), and it is never reseated.
  webrtc::TaskQueueBase* const impl_;
};

}  // namespace rtc

#endif  // RTC_BASE_TASK_QUEUE_H_
