// A unit of work handed to a thread or task queue.
#ifndef API_TASK_QUEUE_QUEUED_TASK_H_
#define API_TASK_QUEUE_QUEUED_TASK_H_

namespace webrtc {

class QueuedTask {
 public:
  virtual ~QueuedTask() = default;

  // Returns true when the runner should delete the task afterwards; false means the task took ownership of
  // itself (for example it re-posted itself) and the runner must only release it.
  virtual bool Run() = 0;
};

}  // namespace webrtc

#endif  // API_TASK_QUEUE_QUEUED_TASK_H_
