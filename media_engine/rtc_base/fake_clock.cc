#include "rtc_base/fake_clock.h"

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace rtc {

int64_t FakeClock::TimeNanos() const { return time_ns_.load(std::memory_order_acquire); }

void FakeClock::SetTimeNanos(int64_t ns) {
  int64_t current = time_ns_.load();
  while (true) {
    if (ns < current) {
      RTC_LOG(LS_WARNING) << "FakeClock cannot go back in time; ignored";
      return;
    }
    if (time_ns_.compare_exchange_weak(current, ns))
      break;
  }
  OnTimeChanged();
}

void FakeClock::AdvanceTimeNanos(int64_t delta_ns) {
  if (delta_ns < 0) {
    RTC_LOG(LS_WARNING) << "FakeClock cannot advance by a negative delta; ignored";
    return;
  }
  time_ns_.fetch_add(delta_ns);
  OnTimeChanged();
}

void FakeClock::OnTimeChanged() { ThreadManager::WakeUpAllThreads(); }

ScopedFakeClock::ScopedFakeClock() : prev_clock_(SetClockForTesting(this)) {}

ScopedFakeClock::~ScopedFakeClock() {
  SetClockForTesting(prev_clock_);
  // Threads waiting on fake time go back to real timeouts.
  ThreadManager::WakeUpAllThreads();
}

void ScopedFakeClock::OnTimeChanged() {
  FakeClock::OnTimeChanged();
  ThreadManager::ProcessAllMessageQueuesForTesting();
}

}  // namespace rtc
