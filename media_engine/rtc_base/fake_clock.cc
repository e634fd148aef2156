#include "rtc_base/fake_clock.h"

#include <memory>
#include <mutex>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

// A clock that only holds a time; the ones handed out are kept until the process ends.
class HeldTime : public ClockInterface {
 public:
  // Never back: two threads may move the time at once.
  void Set(int64_t ns) {
    int64_t held = held_.load(std::memory_order_acquire);
    while (held < ns && !held_.compare_exchange_weak(held, ns, std::memory_order_acq_rel)) {
    }
  }
  int64_t TimeNanos() const override { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<int64_t> held_{0};
};

HeldTime* NewHeldTime() {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<HeldTime>>();
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(std::make_unique<HeldTime>());
  return kept->back().get();
}

// Set while a thread moves the time without waiting for the others.
thread_local bool t_without_waiting = false;

}  // namespace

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

ScopedFakeClock::ScopedFakeClock() : installed_(NewHeldTime()), prev_clock_(SetClockForTesting(installed_)) {}

ScopedFakeClock::~ScopedFakeClock() {
  SetClockForTesting(prev_clock_);
  // Threads waiting on fake time go back to real timeouts.
  ThreadManager::WakeUpAllThreads();
}

void ScopedFakeClock::OnTimeChanged() {
  static_cast<HeldTime*>(installed_)->Set(TimeNanos());
  FakeClock::OnTimeChanged();
  if (!t_without_waiting) ThreadManager::ProcessAllMessageQueuesForTesting();
}

void ScopedFakeClock::AdvanceTimeWithoutWaitingUs(int64_t us) {
  t_without_waiting = true;
  AdvanceTimeUs(us);
  t_without_waiting = false;
}

}  // namespace rtc
