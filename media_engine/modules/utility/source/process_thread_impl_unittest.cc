/*
 * Tests ProcessThread on a fake clock, so the number of rounds follows from the time advanced
 * rather than from real delays. Two small modules stand in for real ones: one asks to run at a
 * fixed interval, the other when a flag is set. The tests register them, start the thread, post a
 * task through Flush to wait for the thread to catch up, and then compare the counts. The counts
 * are atomic because the process thread writes them while the test thread reads them.
 */
#include "modules/utility/source/process_thread_impl.h"

#include <atomic>
#include <limits>
#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/include/module.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/location.h"
#include "rtc_base/task_utils/to_queued_task.h"

namespace webrtc {
namespace {

// A module that wants processing every `interval_ms` and counts its calls.
class CountingModule : public Module {
 public:
  explicit CountingModule(int64_t interval_ms) : interval_ms_(interval_ms) {}

  int64_t TimeUntilNextProcess() override {
    // Due at once until the first Process() has stamped a time, which gives each module one run
    // right after the start.
    if (last_ms_ < 0) return 0;
    // Negative when the module is late: last run at 500 with interval 10 and the clock at 1500
    // gives -990.
    return last_ms_ + interval_ms_ - rtc::TimeMillis();
  }
  void Process() override {
    last_ms_ = rtc::TimeMillis();
    ++processed;
    // Runs inside Process(), on the process thread, so a test can call back into the thread from
    // there.
    if (on_process) on_process();
  }
  void ProcessThreadAttached(ProcessThread* thread) override { attached = thread; }

  std::atomic<int> processed{0};
  std::atomic<ProcessThread*> attached{nullptr};
  std::function<void()> on_process;

 private:
  const int64_t interval_ms_;
  int64_t last_ms_ = -1;
};

// Posts a task and blocks until it has run, so work queued before it on the thread is done on
// return. The wait is bounded, so a stuck thread fails the test instead of hanging it.
void Flush(ProcessThread* thread) {
  rtc::Event done;
  thread->PostTask(ToQueuedTask([&done] { done.Set(); }));
  ASSERT_TRUE(done.Wait(5000));
}

TEST(ProcessThreadTest, ProcessesModulesAtTheirIntervalOnFakeTime) {
  rtc::ScopedFakeClock clock;
  auto thread = ProcessThread::Create("Interval");
  CountingModule fast(10);
  CountingModule slow(100);
  thread->RegisterModule(&fast, RTC_FROM_HERE);
  thread->RegisterModule(&slow, RTC_FROM_HERE);
  EXPECT_EQ(fast.attached.load(), nullptr);  // Attached only once started.
  thread->Start();
  EXPECT_EQ(fast.attached.load(), thread.get());
  Flush(thread.get());
  EXPECT_EQ(fast.processed.load(), 1);
  EXPECT_EQ(slow.processed.load(), 1);
  for (int i = 0; i < 100; ++i) clock.AdvanceTimeMs(5);  // 500 ms.
  // One run at time 0 plus 500 / 10 = 50 more; the slow module gets 1 + 500 / 100 = 6.
  EXPECT_EQ(fast.processed.load(), 51);
  EXPECT_EQ(slow.processed.load(), 6);
  thread->Stop();
  EXPECT_EQ(fast.attached.load(), nullptr);
  // Stopped: time passing runs nothing, and registrations survive a restart.
  clock.AdvanceTimeMs(1000);
  EXPECT_EQ(fast.processed.load(), 51);
  thread->Start();
  Flush(thread.get());
  // The last run is now over 1000 ms old, well past the 10 ms interval, so the restart finds the
  // module due at once.
  EXPECT_EQ(fast.processed.load(), 52);
  thread->DeRegisterModule(&fast);
  thread->DeRegisterModule(&slow);
}

TEST(ProcessThreadTest, WakeUpAsksTheModuleAgainAtOnce) {
  rtc::ScopedFakeClock clock;
  auto thread = ProcessThread::Create("WakeUp");
  CountingModule module(10000);
  thread->RegisterModule(&module, RTC_FROM_HERE);
  thread->Start();
  Flush(thread.get());
  ASSERT_EQ(module.processed.load(), 1);
  // Still not due; a wake-up only re-asks, so nothing runs yet.
  thread->WakeUp(&module);
  Flush(thread.get());
  EXPECT_EQ(module.processed.load(), 1);
  clock.AdvanceTimeMs(10000);
  EXPECT_EQ(module.processed.load(), 2);
  thread->DeRegisterModule(&module);
}

// Not due, it asks for `idle_ms` (the largest value: never).
class DueModule : public Module {
 public:
  explicit DueModule(int64_t idle_ms) : idle_ms_(idle_ms) {}
  int64_t TimeUntilNextProcess() override { return due ? 0 : idle_ms_; }
  void Process() override {
    // Clearing the flag makes one setting of it worth exactly one run.
    due = false;
    ++processed;
  }
  std::atomic<bool> due{false};
  std::atomic<int> processed{0};

 private:
  const int64_t idle_ms_;
};

TEST(ProcessThreadTest, WakeUpRunsAModuleThatBecameDue) {
  // The second value cannot be added to a current time without overflowing int64_t, which is why
  // the clock is moved off its starting point first.
  for (int64_t idle_ms : {int64_t{1000000}, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(idle_ms);
    rtc::ScopedFakeClock clock;
    clock.AdvanceTimeMs(100000);
    auto thread = ProcessThread::Create("Due");
    DueModule module(idle_ms);
    thread->RegisterModule(&module, RTC_FROM_HERE);
    thread->Start();
    // 600000 ms in all, less than the 1000000 ms the first module asks for, so neither variant
    // falls due by itself.
    for (int i = 0; i < 10; ++i) clock.AdvanceTimeMs(60000);
    Flush(thread.get());
    EXPECT_EQ(module.processed.load(), 0);
    module.due = true;
    thread->WakeUp(&module);
    Flush(thread.get());
    EXPECT_EQ(module.processed.load(), 1);
    thread->DeRegisterModule(&module);
  }
}

TEST(ProcessThreadTest, DeregisteredModuleIsNeverCalledAgain) {
  rtc::ScopedFakeClock clock;
  auto thread = ProcessThread::Create("DeRegister");
  CountingModule module(10);
  CountingModule self_removing(10);
  // Deregisters from within its own Process(), while the processing round is still under way.
  self_removing.on_process = [&] { thread->DeRegisterModule(&self_removing); };
  thread->RegisterModule(&module, RTC_FROM_HERE);
  thread->RegisterModule(&self_removing, RTC_FROM_HERE);
  thread->Start();
  Flush(thread.get());
  thread->DeRegisterModule(&module);
  EXPECT_EQ(module.attached.load(), nullptr);
  int seen = module.processed.load();
  // Ten intervals pass, enough for ten more runs of either module if it were still registered.
  for (int i = 0; i < 10; ++i) clock.AdvanceTimeMs(10);
  EXPECT_EQ(module.processed.load(), seen);
  EXPECT_EQ(self_removing.processed.load(), 1);
  EXPECT_EQ(self_removing.attached.load(), nullptr);
}

TEST(ProcessThreadTest, TasksRunOnTheThreadAndDelayedOnesFollowTheClock) {
  rtc::ScopedFakeClock clock;
  auto thread = ProcessThread::Create("Tasks");
  thread->Start();
  std::atomic<bool> current{false};
  std::atomic<int> delayed{0};
  thread->PostTask(ToQueuedTask([&] { current = thread->IsCurrent(); }));
  thread->PostDelayedTask(ToQueuedTask([&] { ++delayed; }), 50);
  Flush(thread.get());
  EXPECT_TRUE(current.load());
  EXPECT_FALSE(thread->IsCurrent());
  // Fake time has stood still since the post, so the 50 ms delay cannot have run out, however slow
  // the machine is.
  EXPECT_EQ(delayed.load(), 0);
  clock.AdvanceTimeMs(50);
  EXPECT_EQ(delayed.load(), 1);
}

}  // namespace
}  // namespace webrtc
