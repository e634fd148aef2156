/*
 * Runs the default task queue implementation through rtc::TaskQueue and checks order, delays,
 * deletion and task ownership. Tasks record what happened into variables of the test, and Flush()
 * or an event makes the test wait until the queue has written them. Tests with delays install a
 * fake clock before they create the queue, so time moves only when they advance it.
 */
#include "rtc_base/task_queue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"

namespace rtc {
namespace {

std::unique_ptr<TaskQueue> MakeQueue(const char* name) {
  // One factory serves all the tests and is created on first use.
  static std::unique_ptr<webrtc::TaskQueueFactory> factory = webrtc::CreateDefaultTaskQueueFactory();
  return std::make_unique<TaskQueue>(
      factory->CreateTaskQueue(name, webrtc::TaskQueueFactory::Priority::NORMAL));
}

// Waits (real time, bounded) until every task posted before it on `queue` has run.
void Flush(TaskQueue* queue) {
  Event done;
  queue->PostTask([&done] { done.Set(); });
  ASSERT_TRUE(done.Wait(5000));
}

TEST(TaskQueueTest, RunsTasksInPostingOrderOnTheQueue) {
  auto queue = MakeQueue("Order");
  EXPECT_FALSE(queue->IsCurrent());
  std::vector<int> order;
  std::vector<bool> current;
  for (int i = 0; i < 20; ++i) {
    // `i` is captured by value because the loop moves on before the task runs; the rest is by
    // reference and stays alive past Flush().
    queue->PostTask([&, i] {
      order.push_back(i);
      current.push_back(queue->IsCurrent() && webrtc::TaskQueueBase::Current() == queue->Get());
    });
  }
  Flush(queue.get());
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_TRUE(current[i]);
  }
  EXPECT_EQ(webrtc::TaskQueueBase::Current(), nullptr);
}

TEST(TaskQueueTest, DelayedTasksFollowTheFakeClock) {
  // Declared before the queue, so it is destroyed after it and the queue never outlives the fake
  // time.
  ScopedFakeClock clock;
  auto queue = MakeQueue("Delayed");
  std::mutex mutex;
  std::vector<int> ran;
  auto record = [&](int id) {
    return [&, id] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(id);
    };
  };
  queue->PostDelayedTask(record(300), 300);
  queue->PostDelayedTask(record(100), 100);
  queue->PostDelayedTask(record(101), 100);  // Same due time: posting order.
  Flush(queue.get());
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(ran.empty());
  }
  clock.AdvanceTimeMs(99);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(ran.empty());
  }
  // 99 + 1 reaches exactly 100 ms, the due time of two tasks; the 200 ms below reach 300.
  clock.AdvanceTimeMs(1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{100, 101}));
  }
  clock.AdvanceTimeMs(200);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{100, 101, 300}));
}

TEST(TaskQueueTest, DeletingTheQueueDestroysPendingTasksUnrun) {
  ScopedFakeClock clock;
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  {
    auto queue = MakeQueue("Delete");
    // The clock never advances, so the task is still waiting when the queue goes; the cleanup
    // counts its destruction.
    queue->PostDelayedTask(webrtc::ToQueuedTask([&] { ++runs; }, [&] { ++destroyed; }), 1000);
    Flush(queue.get());
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(destroyed.load(), 1);
}

// A task that reposts itself keeps ownership: the queue must release it, not delete it.
class RepostingTask : public webrtc::QueuedTask {
 public:
  RepostingTask(TaskQueue* queue, int* remaining, Event* done) : queue_(queue), remaining_(remaining), done_(done) {}

 private:
  bool Run() override {
    if (--*remaining_ == 0) {
      done_->Set();
      return true;
    }
    // A new owning pointer to the same object goes into the queue, so this run must return false
    // to make the current holder let go. With `remaining` at 5 there are four reposts, and the
    // fifth run returns true and is deleted.
    queue_->PostTask(std::unique_ptr<webrtc::QueuedTask>(this));
    return false;
  }
  TaskQueue* queue_;
  int* remaining_;
  Event* done_;
};

TEST(TaskQueueTest, TaskThatKeepsItselfIsReleasedNotDeleted) {
  auto queue = MakeQueue("Repost");
  int remaining = 5;
  Event done;
  queue->PostTask(std::make_unique<RepostingTask>(queue.get(), &remaining, &done));
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(remaining, 0);
}

}  // namespace
}  // namespace rtc
