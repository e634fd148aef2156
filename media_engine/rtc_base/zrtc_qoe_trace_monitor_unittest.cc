/*
 * Checks the periodic trace on a real thread whose time is a fake clock, so periods pass only when
 * a test advances them. Traces are created and destroyed on that thread through Make() and
 * Destroy(). The callable counts its calls, which shows when a period fired, and the fixture
 * collects the matching log lines.
 */
#include "rtc_base/zrtc_qoe_trace_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace rtc {
namespace {

class QoETraceTest : public ::testing::Test, public LogSink {
 protected:
  void SetUp() override {
    saved_debug_ = LogMessage::GetLogToDebug();
    LogMessage::LogToDebug(LS_INFO);
    LogMessage::AddLogToStream(this, LS_INFO);
    // The trace reads the flag in its constructor, so this must precede every Make(). Changing it
    // later affects new traces only.
    Configure(true);
    // One fake clock for the fixture, made before the thread and dropped after it stopped: the thread reads the
    // clock while it waits, so a clock per case would die under its reads.
    clock_ = std::make_unique<ScopedFakeClock>();
    thread_ = Thread::Create();
    thread_->Start();
  }
  void TearDown() override {
    // The thread stops before the clock goes, and the sink is removed before the fixture's members
    // are destroyed.
    thread_->Stop();
    thread_.reset();
    clock_.reset();
    LogMessage::RemoveLogToStream(this);
    LogMessage::LogToDebug(saved_debug_);
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  void Configure(bool on) {
    setGlobalConfigValueGetter([on](const std::string& key) {
      return key == "enable_debug_qoe_trace" ? std::string(on ? "true" : "false") : std::string();
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps trace lines only, since the sink also receives whatever else is logged.
    if (message.find("] Trace: ") != std::string::npos) traces_.push_back(message);
  }
  std::vector<std::string> Traces() {
    std::lock_guard<std::mutex> lock(mutex_);
    return traces_;
  }
  // Creates (and destroys) the trace on the thread it runs on.
  std::unique_ptr<QoETrace> Make(int type, std::atomic<int>* calls, bool with_thread = true) {
    // Invoke blocks until the lambda has run, so capturing locals by reference is sound and the
    // first message is already queued on return.
    return thread_->Invoke<std::unique_ptr<QoETrace>>(RTC_FROM_HERE, [&] {
      return std::make_unique<QoETrace>(
          type, [calls] { return "calls=" + std::to_string(++*calls); }, with_thread ? Thread::Current() : nullptr);
    });
  }
  void Destroy(std::unique_ptr<QoETrace> trace) {
    // Runs the destructor where the messages run, so it cannot overlap a delivery.
    thread_->Invoke<void>(RTC_FROM_HERE, [&] { trace.reset(); });
  }

  LoggingSeverity saved_debug_;
  std::unique_ptr<ScopedFakeClock> clock_;
  std::unique_ptr<Thread> thread_;
  std::mutex mutex_;
  std::vector<std::string> traces_;
};

TEST_F(QoETraceTest, PeriodsAndCategories) {
  // Types 7 and -1 are outside the enum and take the default period and category.
  struct Case {
    int type;
    int period;
    const char* category;
  } cases[] = {{0, 1000, "NetWork"}, {1, 3000, "Media"}, {2, 5000, "Codec"}, {3, 5000, "Capture"},
               {4, 5000, "Render"}, {7, 10000, "Unknow"}, {-1, 10000, "Unknow"}};
  for (const Case& c : cases) {
    ScopedFakeClock& clock = *clock_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      traces_.clear();
    }
    std::atomic<int> calls{0};
    std::unique_ptr<QoETrace> trace = Make(c.type, &calls);
    EXPECT_EQ(c.period, trace->intervalMs());
    // One millisecond short of the period nothing may fire; the next millisecond completes it.
    clock.AdvanceTimeMs(c.period - 1);
    EXPECT_EQ(0, calls.load()) << c.type;
    clock.AdvanceTimeMs(1);
    EXPECT_EQ(1, calls.load()) << c.type;
    // A second full period proves that the first delivery posted its successor.
    clock.AdvanceTimeMs(c.period);
    EXPECT_EQ(2, calls.load()) << c.type;
    std::vector<std::string> traces = Traces();
    ASSERT_EQ(2u, traces.size());
    EXPECT_NE(std::string::npos, traces[1].find(std::string("[") + c.category + "] Trace: calls=2")) << traces[1];
    Destroy(std::move(trace));
    clock.AdvanceTimeMs(c.period * 3);
    EXPECT_EQ(2, calls.load());  // Nothing after destruction.
  }
}

TEST_F(QoETraceTest, DisabledOrThreadlessTracesAreInert) {
  ScopedFakeClock& clock = *clock_;
  std::atomic<int> calls{0};
  // The flag is still on here, so the missing thread alone keeps this trace inert.
  std::unique_ptr<QoETrace> threadless = Make(0, &calls, false);
  EXPECT_FALSE(threadless->running());
  Configure(false);
  std::unique_ptr<QoETrace> disabled = Make(0, &calls);
  EXPECT_FALSE(disabled->running());
  // Neither trace posted anything, so the queue is empty even before time moves.
  EXPECT_EQ(0u, thread_->size());
  clock.AdvanceTimeMs(20000);
  EXPECT_EQ(0, calls.load());
  Destroy(std::move(threadless));
  Destroy(std::move(disabled));
}

TEST_F(QoETraceTest, WithoutInfoLinesTheCallableIsNotCalledButTheChainGoesOn) {
  ScopedFakeClock& clock = *clock_;
  std::atomic<int> calls{0};
  std::unique_ptr<QoETrace> trace = Make(0, &calls);
  // The sink and the debug output each enable info lines, so both have to be turned down.
  LogMessage::RemoveLogToStream(this);
  LogMessage::LogToDebug(LS_WARNING);
  // Three periods of type 0 pass without a call.
  clock.AdvanceTimeMs(3000);
  EXPECT_EQ(0, calls.load());
  EXPECT_EQ(1u, thread_->size());  // The next period is still queued.
  LogMessage::LogToDebug(LS_INFO);
  LogMessage::AddLogToStream(this, LS_INFO);
  // The fourth period logs again, which shows the skipped ones kept the chain alive.
  clock.AdvanceTimeMs(1000);
  EXPECT_EQ(1, calls.load());
  Destroy(std::move(trace));
  // Destruction also removed the message waiting for the next period.
  EXPECT_EQ(0u, thread_->size());
}

TEST_F(QoETraceTest, DestroyedBeforeTheFirstPeriodLogsNothing) {
  ScopedFakeClock& clock = *clock_;
  std::atomic<int> calls{0};
  std::unique_ptr<QoETrace> trace = Make(1, &calls);
  // One millisecond before the 3000 ms period of type 1.
  clock.AdvanceTimeMs(2999);
  Destroy(std::move(trace));
  // Passes the time at which the message was due; a leftover one would raise the count.
  clock.AdvanceTimeMs(10000);
  EXPECT_EQ(0, calls.load());
  EXPECT_TRUE(Traces().empty());
}

}  // namespace
}  // namespace rtc
