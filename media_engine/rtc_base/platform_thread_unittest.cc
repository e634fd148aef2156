/*
 * Starts real threads and compares what they observed with what the owning object reports. The
 * threads write to locals of the test, which are read only after Stop(): its join orders those
 * writes before the reads, so the plain string and id need no lock.
 */
#include "rtc_base/platform_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "rtc_base/event.h"

namespace rtc {
namespace {

TEST(PlatformThreadTest, RunsFunctionUnderItsNameAndStops) {
  struct Case {
    std::string name;
    std::string expected_os_name;  // The kernel keeps 15 characters.
  };
  const Case cases[] = {
      {"worker_thread", "worker_thread"},
      {"DeadLockMonitorThread", "DeadLockMonitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen_name;
    PlatformThreadId seen_id = 0;
    PlatformThread thread(
        [&] {
          char buffer[32] = {};
          pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
          seen_name = buffer;
          seen_id = CurrentThreadId();
        },
        c.name);
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.Start()) << "a second Start must be refused";
    // Read before Stop(), which resets the id to 0.
    const PlatformThreadId id = thread.GetThreadId();
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(c.expected_os_name, seen_name);
    EXPECT_EQ(id, seen_id);
    // Shows that the function ran on a thread other than the test's.
    EXPECT_NE(CurrentThreadId(), seen_id);
  }
}

void SetFlag(void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }

TEST(PlatformThreadTest, FunctionPointerFormAndPriorities) {
  const ThreadPriority priorities[] = {kLowPriority, kNormalPriority, kHighPriority, kHighestPriority,
                                       kRealtimePriority};
  for (ThreadPriority priority : priorities) {
    std::atomic<bool> ran{false};
    PlatformThread thread(&SetFlag, &ran, "prio", priority);
    ASSERT_TRUE(thread.Start());
    // The join guarantees that SetFlag has finished. A refused priority does not stop the function
    // from running, so this passes without privileges too.
    thread.Stop();
    EXPECT_TRUE(ran.load()) << "priority " << priority;
  }
}

TEST(PlatformThreadTest, StopWithoutStartAndDestroyWhileRunning) {
  PlatformThread idle([] {}, "idle");
  idle.Stop();  // Nothing to join.
  // Declared outside the block so that it outlives the thread waiting on it.
  Event release;
  {
    PlatformThread running([&release] { release.Wait(Event::kForever); }, "running");
    ASSERT_TRUE(running.Start());
    // Has to come before the block ends, or the destructor's join would wait forever on a function
    // that never returns.
    release.Set();
  }  // The destructor joins.
  SUCCEED();
}

}  // namespace
}  // namespace rtc
