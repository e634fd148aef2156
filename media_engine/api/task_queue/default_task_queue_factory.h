// The engine's task queues: each runs on its own rtc::Thread, so delays follow the engine clock and a
// ScopedFakeClock runs due tasks when it advances.
#ifndef API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_
#define API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_

#include <memory>

#include "api/task_queue/task_queue_factory.h"

namespace webrtc {

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory();

}  // namespace webrtc

#endif  // API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_
