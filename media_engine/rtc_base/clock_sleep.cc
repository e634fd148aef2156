/*
 * Sleeps to a deadline on the engine clock, real or fake. Under the real clock SleepUntilMs polls
 * with short sleeps. Under a fake one it registers its deadline in the shared Sleepers and waits
 * on `wake`, while WaitForClockSleepers inspects those deadlines to see whether the threads have
 * settled.
 */
#include "rtc_base/clock_sleep.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

struct Sleepers {
  std::mutex mutex;
  std::condition_variable wake;     // sleepers wait here
  std::condition_variable settled;  // WaitForClockSleepers waits here
  std::multimap<int64_t, int> deadlines;  // deadline -> dummy, one entry per sleeping thread
};

// Never destroyed, so threads still sleeping at process exit do not touch a dead mutex.
Sleepers& GetSleepers() {
  static Sleepers* sleepers = new Sleepers();
  return *sleepers;
}

bool Continue(const std::atomic<bool>* keep_going) { return keep_going == nullptr || keep_going->load(); }

}  // namespace

void SleepUntilMs(int64_t deadline_ms, const std::atomic<bool>* keep_going) {
  if (GetClockForTesting() == nullptr) {
    while (Continue(keep_going)) {
      // Recomputed on each pass, so an interrupted or overlong nanosleep does no harm.
      const int64_t left = deadline_ms - TimeMillis();
      if (left <= 0)
        return;
      // Short slices so a stop is noticed quickly.
      const int64_t slice = left < 5 ? left : 5;
      timespec ts{static_cast<time_t>(slice / 1000), static_cast<long>((slice % 1000) * 1000000)};
      nanosleep(&ts, nullptr);
    }
    return;
  }
  Sleepers& s = GetSleepers();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Threads may share a deadline, hence the multimap. The iterator stays valid while others insert
  // and erase, so each thread removes its own entry.
  auto it = s.deadlines.emplace(deadline_ms, 0);
  s.settled.notify_all();
  while (Continue(keep_going) && TimeMillis() < deadline_ms && GetClockForTesting() != nullptr) {
    // The fake clock does not signal us; look again at least every millisecond of real time.
    s.wake.wait_for(lock, std::chrono::milliseconds(1));
  }
  s.deadlines.erase(it);
}

void WakeClockSleepers() {
  Sleepers& s = GetSleepers();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.wake.notify_all();
}

bool WaitForClockSleepers(size_t threads, int64_t real_timeout_ms) {
  Sleepers& s = GetSleepers();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.wake.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_timeout_ms);
  while (true) {
    const int64_t now = TimeMillis();
    size_t future = 0;
    // A deadline equal to now is already due and not counted. At time 100, deadlines 100 and 110
    // give future = 1, so two threads are not yet settled.
    for (auto it = s.deadlines.upper_bound(now); it != s.deadlines.end(); ++it)
      ++future;
    if (future == threads && s.deadlines.size() == threads)
      return true;
    // Waiting releases the mutex, which due sleepers need to wake and remove their entries.
    if (s.settled.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                       std::chrono::microseconds(200))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until)
      return false;
    s.wake.notify_all();
  }
}

}  // namespace rtc
