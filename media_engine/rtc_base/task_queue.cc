/*
 * Forwards calls to the wrapped queue; the constructor releases the smart pointer, so the
 * destructor itself has to end the queue through Delete().
 */
#include "rtc_base/task_queue.h"

namespace rtc {

TaskQueue::TaskQueue(std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> task_queue)
    : impl_(task_queue.release()) {}

TaskQueue::~TaskQueue() { impl_->Delete(); }

bool TaskQueue::IsCurrent() const { return impl_->IsCurrent(); }

void TaskQueue::PostTask(std::unique_ptr<webrtc::QueuedTask> task) { impl_->PostTask(std::move(task)); }

void TaskQueue::PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t milliseconds) {
  impl_->PostDelayedTask(std::move(task), milliseconds);
}

}  // namespace rtc
