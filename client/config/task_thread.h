// A named thread that runs posted tasks one at a time, in posting order.
#ifndef CLIENT_CONFIG_TASK_THREAD_H_
#define CLIENT_CONFIG_TASK_THREAD_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zrtc {
namespace client {
namespace config_manager {

class TaskThread {
 public:
  explicit TaskThread(std::string name);
  ~TaskThread();  // stops: the running task finishes, queued ones are dropped
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  void Start();
  void Stop();
  // False once stopped.
  bool Post(std::function<void()> task);
  // Blocks until every task posted before this call has run (tests and orderly shutdown).
  void Flush();
  const std::string& name() const { return name_; }

 private:
  void Run();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_CONFIG_TASK_THREAD_H_
