/*
 * Builds task queues that each own one rtc::Thread and push work through it. A posted task is
 * wrapped so that, while it runs, Current() on that thread returns the queue. The factory's smart
 * pointer ends a queue through Delete(), which stops the thread before freeing the object.
 */
#include "api/task_queue/default_task_queue_factory.h"

#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/thread.h"

namespace webrtc {
namespace {

class ThreadTaskQueue final : public TaskQueueBase {
 public:
  explicit ThreadTaskQueue(const std::string& name) : thread_(rtc::Thread::Create()) {
    thread_->SetName(name, nullptr);
    thread_->Start();
  }

  void Delete() override {
    // Stop joins the thread, so a call from the queue's own task would wait for itself.
    RTC_DCHECK(!IsCurrent());
    // Stop joins the thread and destroys the tasks still queued.
    thread_->Stop();
    // Only after the join, since wrappers hold a raw pointer to this queue.
    delete this;
  }

  void PostTask(std::unique_ptr<QueuedTask> task) override {
    thread_->PostTask(std::make_unique<RunAsCurrent>(this, std::move(task)));
  }

  void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) override {
    thread_->PostDelayedTask(std::make_unique<RunAsCurrent>(this, std::move(task)), milliseconds);
  }

 private:
  // Runs a posted task with this queue marked current.
  class RunAsCurrent : public QueuedTask {
   public:
    RunAsCurrent(ThreadTaskQueue* queue, std::unique_ptr<QueuedTask> task) : queue_(queue), task_(std::move(task)) {}

    bool Run() override {
      CurrentTaskQueueSetter setter(queue_);
      // Released before running, so a task that returns false and keeps itself alive is not
      // deleted with the wrapper.
      QueuedTask* task = task_.release();
      if (task->Run()) delete task;
      return true;
    }

   private:
    ThreadTaskQueue* const queue_;
    std::unique_ptr<QueuedTask> task_;
  };

  ~ThreadTaskQueue() override = default;

  std::unique_ptr<rtc::Thread> thread_;
};

class DefaultTaskQueueFactory final : public TaskQueueFactory {
 public:
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(const std::string& name,
                                                                   Priority /*priority*/) const override {
    return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(new ThreadTaskQueue(name));
  }
};

}  // namespace

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory() {
  return std::make_unique<DefaultTaskQueueFactory>();
}

}  // namespace webrtc
