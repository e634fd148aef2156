#include "rtc_base/dead_lock_monitor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace rtc {
namespace {

// A fake clock installed for the test's lifetime that only wakes threads (no waiting for their queues,
// since a watched thread is meant to hang). All tests share one clock that is never destroyed: a thread
// of an earlier case may still read the installed clock while a per-case clock would be dying.
class InstalledFakeClock {
 public:
  InstalledFakeClock() : previous_(SetClockForTesting(&Shared())) {}
  ~InstalledFakeClock() {
    SetClockForTesting(previous_);
    ThreadManager::WakeUpAllThreads();
  }
  void AdvanceTimeMs(int64_t ms) { Shared().AdvanceTimeMs(ms); }

 private:
  static FakeClock& Shared() {
    static FakeClock clock;
    static const bool started = (clock.SetTimeMs(100000), true);
    (void)started;
    return clock;
  }
  ClockInterface* previous_;
};

class DeadLockMonitorTest : public ::testing::Test, public LogSink {
 protected:
  void SetUp() override {
    LogMessage::AddLogToStream(this, LS_INFO);
    setGlobalEventReportCallback([this](const std::string& type, int32_t code, std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ("rtcError", type);
      EXPECT_EQ(0, code);
      events_.push_back(args);
    });
  }
  void TearDown() override {
    LogMessage::RemoveLogToStream(this);
    setGlobalEventReportCallback(nullptr);
  }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message.find("[DeadLock]") != std::string::npos) lines_.push_back(message);
  }
  std::vector<std::vector<std::string>> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // A started engine thread with the given name.
  static std::unique_ptr<Thread> Named(const std::string& name) {
    std::unique_ptr<Thread> thread = Thread::Create();
    thread->SetName(name);
    return thread;
  }

  std::mutex mutex_;
  std::vector<std::vector<std::string>> events_;
  std::vector<std::string> lines_;
};

// The check on its own: the monitor's thread is stopped and the records are made by hand.
class DeadLockCheckTest : public DeadLockMonitorTest {
 protected:
  void SetUp() override {
    DeadLockMonitorTest::SetUp();
    monitor_.thread()->Stop();
    worker_ = Named("worker");
    worker_->Start();
  }
  void TearDown() override {
    worker_->Stop();
    DeadLockMonitorTest::TearDown();
  }
  // Runs on the worker: registers it and makes `record` its current task.
  void Stall(DeadLockHeartbeat* record, const Location& from) {
    worker_->Invoke<void>(RTC_FROM_HERE, [&] {
      monitor_.addThread();
      DeadLockMonitor::fillHeartbeat(record, from);
      monitor_.updateHeartbeat(record);
    });
  }

  InstalledFakeClock clock_;
  DeadLockMonitor monitor_;
  std::unique_ptr<Thread> worker_;
};

TEST_F(DeadLockCheckTest, ReportedOnceAfterMoreThanTenSecondsWithCommasAsPlus) {
  monitor_.setEnabled(true);
  DeadLockHeartbeat record;
  Stall(&record, Location("Foo::Run(int, int)", "foo.cc:12"));
  EXPECT_STREQ("Foo::Run(int, int)@foo.cc:12", record.task);
  EXPECT_STREQ("worker", record.threadName);
  clock_.AdvanceTimeMs(10000);
  EXPECT_EQ(0, monitor_.Check());  // Exactly ten seconds: not yet.
  clock_.AdvanceTimeMs(1);
  EXPECT_EQ(1, monitor_.Check());
  clock_.AdvanceTimeMs(60000);
  EXPECT_EQ(0, monitor_.Check());  // Once, not once per check.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"31001002", "worker", "Foo::Run(int+ int)@foo.cc:12", "1004"}}),
            Events());
  ASSERT_EQ(1u, Lines().size());
  EXPECT_NE(std::string::npos,
            Lines()[0].find("[DeadLock] thread:worker id:" + std::to_string(record.tid) + " On:Foo::Run(int, int)@foo.cc:12"));
}

TEST_F(DeadLockCheckTest, RecoveredThreadIsNotReportedAgainButAReusedIdIs) {
  monitor_.setEnabled(true);
  DeadLockHeartbeat record;
  Stall(&record, RTC_FROM_HERE);
  clock_.AdvanceTimeMs(10001);
  EXPECT_EQ(1, monitor_.Check());
  // The same thread recovers and stalls again: still reported only once in its life.
  worker_->Invoke<void>(RTC_FROM_HERE, [&] { monitor_.clearHeartbeat(&record); });
  Stall(&record, RTC_FROM_HERE);
  clock_.AdvanceTimeMs(10001);
  EXPECT_EQ(0, monitor_.Check());
  // The thread ends and its id is registered again (as when the system hands the id to a new thread).
  worker_->Invoke<void>(RTC_FROM_HERE, [&] { monitor_.removeThread(); });
  Stall(&record, RTC_FROM_HERE);
  clock_.AdvanceTimeMs(10001);
  EXPECT_EQ(1, monitor_.Check());
  EXPECT_EQ(2u, Events().size());
}

TEST_F(DeadLockCheckTest, IdleUnregisteredOrDisabledThreadsAreNotReported) {
  DeadLockHeartbeat record;
  Stall(&record, RTC_FROM_HERE);  // Disabled: addThread left no entry.
  monitor_.setEnabled(true);
  clock_.AdvanceTimeMs(20000);
  EXPECT_EQ(0, monitor_.Check());
  // Registered, but between tasks for an hour.
  worker_->Invoke<void>(RTC_FROM_HERE, [&] {
    monitor_.addThread();
    DeadLockMonitor::fillHeartbeat(&record, RTC_FROM_HERE);
    monitor_.updateHeartbeat(&record);
    monitor_.clearHeartbeat(&record);
  });
  clock_.AdvanceTimeMs(3600 * 1000);
  EXPECT_EQ(0, monitor_.Check());
  // A stalled registered thread is not reported while the monitor is off.
  Stall(&record, RTC_FROM_HERE);
  clock_.AdvanceTimeMs(20000);
  monitor_.setEnabled(false);
  EXPECT_EQ(0, monitor_.Check());
  EXPECT_TRUE(Events().empty());
}

TEST_F(DeadLockCheckTest, LongNamesAndTasksAreCut) {
  DeadLockHeartbeat record;
  std::string long_function(600, 'f');
  DeadLockMonitor::fillHeartbeat(&record, Location(long_function.c_str(), "x.cc:1"));
  EXPECT_EQ(255u, std::string(record.task).size());
  EXPECT_EQ(0, record.threadName[0]);  // Not an engine thread.
}

// A watched engine thread blocked in one task, with the monitor's own thread checking on fake time.
TEST_F(DeadLockMonitorTest, BlockedThreadIsReportedOnceByTheMonitorThread) {
  InstalledFakeClock clock;
  DeadLockMonitor monitor;
  monitor.setEnabled(true);
  // One flagged before it starts, one while it runs.
  std::unique_ptr<Thread> before = Named("network_thread");
  DeadLockMonitor::Watch(before.get(), &monitor);
  before->Start();
  std::unique_ptr<Thread> running = Named("worker_thread");
  running->Start();
  DeadLockMonitor::Watch(running.get(), &monitor);

  Event entered(false, false), release(false, false);
  running->PostTask(Location("Stuck(a, b)", "stuck.cc:7"), [&] {
    entered.Set();
    release.Wait(Event::kForever);
  });
  ASSERT_TRUE(entered.Wait(5000));
  before->PostTask(RTC_FROM_HERE, [] {});  // Busy for an instant only.

  auto tick = [&] {
    clock.AdvanceTimeMs(1000);
    // Runs after the check that just became due.
    Event checked(false, false);
    monitor.thread()->PostDelayedTask(RTC_FROM_HERE, [&checked] { checked.Set(); }, 0);
    ASSERT_TRUE(checked.Wait(5000));
  };
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_TRUE(Events().empty());  // Blocked for exactly ten seconds at the last check.
  tick();
  for (int i = 0; i < 20; ++i) tick();
  std::vector<std::vector<std::string>> events = Events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("worker_thread", events[0][1]);
  EXPECT_EQ("Stuck(a+ b)@stuck.cc:7", events[0][2]);
  release.Set();
  running->Stop();
  before->Stop();
}

#if !defined(__SANITIZE_THREAD__)
TEST_F(DeadLockMonitorTest, CrashOnDeadLockTerminatesAfterTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setGlobalConfigValueGetter([](const std::string& key) {
          return key == "enable_crash_on_dead_lock" ? std::string("true") : std::string();
        });
        ZRtcGlobalConfig::ResetInstanceForTesting();
        setGlobalEventReportCallback([](const std::string&, int32_t, std::vector<std::string>& args) {
          fprintf(stderr, "handed %s\n", args[0].c_str());
        });
        InstalledFakeClock clock;
        DeadLockMonitor monitor;
        monitor.thread()->Stop();
        monitor.setEnabled(true);
        std::unique_ptr<Thread> worker = Named("worker");
        worker->Start();
        DeadLockHeartbeat record;
        worker->Invoke<void>(RTC_FROM_HERE, [&] {
          monitor.addThread();
          DeadLockMonitor::fillHeartbeat(&record, Location("Spin", "spin.cc:3"));
          monitor.updateHeartbeat(&record);
        });
        clock.AdvanceTimeMs(10001);
        monitor.Check();
      },
      "handed 31001002(.|\n)*DeadLock Thread:worker On:Spin@spin.cc:3");
}
#endif

}  // namespace
}  // namespace rtc
