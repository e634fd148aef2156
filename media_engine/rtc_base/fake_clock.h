// Fake engine time for tests. Time only moves when the test moves it; advancing wakes every rtc::Thread so
// delayed messages that became due run.
#ifndef RTC_BASE_FAKE_CLOCK_H_
#define RTC_BASE_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "rtc_base/time_utils.h"

namespace rtc {

class FakeClock : public ClockInterface {
 public:
  FakeClock() = default;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  ~FakeClock() override = default;

  int64_t TimeNanos() const override;

  // Time never goes back: a value below the current time is ignored (with a warning).
  void SetTimeMs(int64_t ms) { SetTimeNanos(ms * kNumNanosecsPerMillisec); }
  void SetTimeUs(int64_t us) { SetTimeNanos(us * kNumNanosecsPerMicrosec); }
  // A negative delta is ignored (with a warning).
  void AdvanceTimeMs(int64_t ms) { AdvanceTimeNanos(ms * kNumNanosecsPerMillisec); }
  void AdvanceTimeUs(int64_t us) { AdvanceTimeNanos(us * kNumNanosecsPerMicrosec); }

 protected:
  // Called after every change of time; wakes all threads.
  virtual void OnTimeChanged();

 private:
  void SetTimeNanos(int64_t ns);
  void AdvanceTimeNanos(int64_t delta_ns);

  std::atomic<int64_t> time_ns_{0};
};

// Is the engine clock for its lifetime (restoring the previous one). Each change of time also runs, on every
// thread that processes messages, all messages due by then before returning
// (ThreadManager::ProcessAllMessageQueuesForTesting), so a test can check their effect right after advancing.
// Do not advance it while another thread is blocked waiting for the advancing one.
// What it installs is a copy of its time that lives as long as the process: a thread that took the clock just
// before the scope ended reads a time, never a destroyed object.
class ScopedFakeClock : public FakeClock {
 public:
  ScopedFakeClock();
  ~ScopedFakeClock() override;

  // Moves the time from a thread that others may be waiting for (an encoder at work on its queue while the
  // test waits for the queue): every thread is woken to run what became due, but this one does not wait for
  // them to have run it.
  void AdvanceTimeWithoutWaitingUs(int64_t us);

 protected:
  void OnTimeChanged() override;

 private:
  ClockInterface* const installed_;
  ClockInterface* prev_clock_;
};

}  // namespace rtc

#endif  // RTC_BASE_FAKE_CLOCK_H_
