/*
 * Runs queued functions on one worker thread. Start must come before Post, which refuses tasks
 * otherwise; Run takes them from the front of the queue. The mutex guards the queue and both state
 * flags.
 */
#include "client/config/task_thread.h"

#include <pthread.h>

#include <future>

namespace zrtc {
namespace client {
namespace config_manager {

TaskThread::TaskThread(std::string name) : name_(std::move(name)) {}

TaskThread::~TaskThread() { Stop(); }

void TaskThread::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void TaskThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  // A task may call Stop on its own thread, and a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
}

bool TaskThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopping_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void TaskThread::Flush() {
  // std::function needs a copyable callable and a promise is move-only, so the lambda shares it by
  // pointer.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  if (!Post([done] { done->set_value(); })) return;
  f.wait();
}

void TaskThread::Run() {
  // Linux limits a thread name to 15 characters plus the terminator; a longer one is rejected.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so a task can itself call Post.
    task();
  }
}

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc
