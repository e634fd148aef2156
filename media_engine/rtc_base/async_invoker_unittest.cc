/*
 * Exercises the invoker's promises about order, cancellation and destruction with real threads.
 * Events fix the interleaving: a test typically parks the target thread, or waits until a closure
 * has been entered, before it clears or destroys the invoker. Cancelled or dropped closures are
 * detected by the use count of a shared pointer they captured, which falls back to 1 once they are
 * freed.
 */
#include "rtc_base/async_invoker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

std::unique_ptr<Thread> StartedThread() {
  auto thread = Thread::Create();
  EXPECT_TRUE(thread->Start());
  return thread;
}

TEST(AsyncInvokerTest, RunsOnTargetThreadInOrder) {
  auto thread = StartedThread();
  AsyncInvoker invoker;
  // Needs no lock: only the target thread writes it, and this thread reads it after `done`, which
  // is posted last and so is set after the five appends.
  std::vector<int> order;
  Event done;
  for (int i = 0; i < 5; ++i)
    invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&order, &thread, i] {
      EXPECT_TRUE(thread->IsCurrent());
      order.push_back(i);
    });
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&done] { done.Set(); });
  ASSERT_TRUE(done.Wait(Event::kForever));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
}

// Pending work is cancelled by destroying the invoker or by Clear(), for immediate and delayed calls.
TEST(AsyncInvokerTest, DestroyOrClearCancelsPendingWork) {
  enum Cancel { kDestroy, kClear };
  struct Case {
    const char* name;
    Cancel cancel;
    bool delayed;
  };
  const Case cases[] = {
      {"destroy, immediate", kDestroy, false},
      {"destroy, delayed", kDestroy, true},
      {"clear, immediate", kClear, false},
      {"clear, delayed", kClear, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeClock clock;
    auto thread = StartedThread();
    auto invoker = std::make_unique<AsyncInvoker>();
    AsyncInvoker other;  // Its work must survive.
    Event entered, release;
    // Parks the thread, so that the calls posted below are still queued when the cancel happens.
    thread->PostTask(RTC_FROM_HERE, [&] {
      entered.Set();
      release.Wait(Event::kForever);
    });
    ASSERT_TRUE(entered.Wait(Event::kForever));
    std::atomic<int> ran{0};
    std::atomic<int> other_ran{0};
    auto captured = std::make_shared<int>(1);  // Freed with the cancelled closures.
    for (int i = 0; i < 3; ++i) {
      if (c.delayed)
        invoker->AsyncInvokeDelayed<void>(RTC_FROM_HERE, thread.get(), [&ran, captured] { ++ran; }, 10);
      else
        invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&ran, captured] { ++ran; });
    }
    other.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&other_ran] { ++other_ran; });
    // One reference here and one in each of the three queued closures.
    EXPECT_EQ(4, captured.use_count());
    if (c.cancel == kDestroy)
      invoker.reset();
    else
      invoker->Clear();
    // The thread is still parked, so the closures were freed by the cancel itself and not by the
    // thread taking them up.
    EXPECT_EQ(1, captured.use_count());
    release.Set();
    // Moves the clock by the full delay of 10 ms, so a delayed call that had survived would now be
    // due.
    clock.AdvanceTimeMs(10);
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(1, other_ran.load());
    if (invoker) {  // A cleared invoker works again.
      invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&ran] { ++ran; });
      // The count is read right after this, so the closure must have run by the time the call
      // returns.
      ThreadManager::ProcessAllMessageQueuesForTesting();
      EXPECT_EQ(1, ran.load());
    }
    thread->Stop();
  }
}

TEST(AsyncInvokerTest, DestructionWaitsForRunningClosure) {
  auto thread = StartedThread();
  auto invoker = std::make_unique<AsyncInvoker>();
  Event entered;
  std::atomic<bool> finished{false};
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] {
    entered.Set();
    // Nothing sets this temporary event, so the wait is a 30 ms sleep that leaves the destructor
    // time to return too early if it did not wait.
    Event().Wait(30);
    finished = true;
  });
  // Without this the reset could cancel the closure while it is still queued, and `finished` would
  // stay false.
  ASSERT_TRUE(entered.Wait(Event::kForever));
  invoker.reset();
  EXPECT_TRUE(finished.load()) << "the destructor returned while the closure still ran";
}

TEST(AsyncInvokerTest, RunningClosureMayInvokeOntoTheDestroyingThread) {
  auto worker = StartedThread();
  auto owner = StartedThread();
  auto invoker = std::make_unique<AsyncInvoker>();
  Event entered;
  std::atomic<int> result{0};
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, worker.get(), [&] {
    entered.Set();
    Event().Wait(20);  // Let the owner get into the destructor.
    // Blocks the worker until the owner runs the call, while the owner waits in the destructor for
    // this closure; the two would deadlock if the destructor did not serve incoming sends.
    result = owner->Invoke<int>(RTC_FROM_HERE, [] { return 5; });
  });
  ASSERT_TRUE(entered.Wait(Event::kForever));
  // The reset has to run on the owner, as the destructor serves sends for the thread it is called
  // on.
  owner->Invoke<void>(RTC_FROM_HERE, [&invoker] { invoker.reset(); });
  EXPECT_EQ(5, result.load());
}

TEST(AsyncInvokerTest, ClosureMayDestroyItsInvoker) {
  auto thread = StartedThread();
  // A raw pointer, since the first closure deletes the invoker itself.
  auto* invoker = new AsyncInvoker();
  // Hold the thread until both calls are queued: the first one deletes the invoker.
  Event entered, release;
  thread->PostTask(RTC_FROM_HERE, [&] {
    entered.Set();
    release.Wait(Event::kForever);
  });
  ASSERT_TRUE(entered.Wait(Event::kForever));
  Event done;
  std::atomic<int> later_ran{0};
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&done, invoker] {
    // Two closures are pending here; Clear frees the queued one, and the one left is this running
    // closure, which the destructor allows for instead of waiting for itself.
    delete invoker;
    done.Set();
  });
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&later_ran] { ++later_ran; });
  release.Set();
  ASSERT_TRUE(done.Wait(Event::kForever));
  // A blocking round trip, which returns only after the thread has left the deleting closure.
  thread->Invoke<void>(RTC_FROM_HERE, [] {});
  EXPECT_EQ(0, later_ran.load());
}

TEST(AsyncInvokerTest, BadTargetsDropTheCall) {
  AsyncInvoker invoker;
  auto captured = std::make_shared<int>(1);
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, nullptr, [captured] {});
  auto stopped = StartedThread();
  stopped->Stop();
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, stopped.get(), [captured] {});
  invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, stopped.get(), [captured] {}, 5);
  // Back to one reference: each dropped call freed its closure, the delayed one included.
  EXPECT_EQ(1, captured.use_count());
}

}  // namespace
}  // namespace rtc
