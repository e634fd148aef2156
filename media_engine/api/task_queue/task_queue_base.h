// A queue that runs tasks one at a time, in the order posted (delayed tasks once due, measured on the engine
// clock, so a fake clock drives them in tests).
#ifndef API_TASK_QUEUE_TASK_QUEUE_BASE_H_
#define API_TASK_QUEUE_TASK_QUEUE_BASE_H_

#include <cstdint>
#include <memory>

#include "api/task_queue/queued_task.h"

namespace webrtc {

class TaskQueueBase {
 public:
  // Stops the queue and frees it. Tasks still queued are destroyed without running; a task that is running
  // finishes first. Must not be called on the queue itself.
  virtual void Delete() = 0;

  // Thread-safe. A task whose Run() returns false is released, not deleted.
  virtual void PostTask(std::unique_ptr<QueuedTask> task) = 0;
  virtual void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) = 0;

  // The queue whose task runs on the calling thread, or nullptr.
  static TaskQueueBase* Current();
  bool IsCurrent() const { return Current() == this; }

 protected:
  // Marks `task_queue` current on this thread for the setter's lifetime.
  class CurrentTaskQueueSetter {
   public:
    explicit CurrentTaskQueueSetter(TaskQueueBase* task_queue);
    CurrentTaskQueueSetter(const CurrentTaskQueueSetter&) = delete;
    CurrentTaskQueueSetter& operator=(const CurrentTaskQueueSetter&) = delete;
    ~CurrentTaskQueueSetter();

   private:
    TaskQueueBase* const previous_;
  };

  // Users call Delete().
  virtual ~TaskQueueBase() = default;
};

struct TaskQueueDeleter {
  void operator()(TaskQueueBase* task_queue) const { task_queue->Delete(); }
};

}  // namespace webrtc

#endif  // API_TASK_QUEUE_TASK_QUEUE_BASE_H_
