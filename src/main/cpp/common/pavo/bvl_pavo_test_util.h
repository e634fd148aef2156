// Test pacing for the monitoring client's worker: each tick moves the fake engine clock one poll period ahead
// and lets the worker make exactly one wake, returning once that wake's walk is done.
#ifndef SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_TEST_UTIL_H_
#define SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_TEST_UTIL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "rtc_base/fake_clock.h"
#include "src/main/cpp/common/pavo/bvl_pavo_client.h"

namespace BVLPAVO {

class SteppedPacer : public QueuePacer {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t granted = 0;
    uint64_t taken = 0;
    uint64_t done = 0;
    bool interrupted = false;
  };

  explicit SteppedPacer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void waitTick() override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->cv.wait(lock, [this] { return shared_->interrupted || shared_->granted > shared_->taken; });
    if (!shared_->interrupted) ++shared_->taken;
  }
  void tickDone() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->done = shared_->taken;
    shared_->cv.notify_all();
  }
  void interrupt() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->interrupted = true;
    shared_->cv.notify_all();
  }
  void resume() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->interrupted = false;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Drives a SteppedPacer from the test thread.
class PacerDriver {
 public:
  explicit PacerDriver(rtc::FakeClock* clock) : clock_(clock), shared_(std::make_shared<SteppedPacer::Shared>()) {}
  std::unique_ptr<QueuePacer> pacer() const { return std::make_unique<SteppedPacer>(shared_); }

  // One poll period; false when the worker did not finish a wake within 20 s of real time.
  bool tick() {
    clock_->AdvanceTimeMs(1000);
    std::unique_lock<std::mutex> lock(shared_->mutex);
    const uint64_t target = ++shared_->granted;
    shared_->cv.notify_all();
    return shared_->cv.wait_for(lock, std::chrono::seconds(20), [&] { return shared_->done >= target; });
  }
  bool ticks(int n) {
    for (int i = 0; i < n; ++i)
      if (!tick()) return false;
    return true;
  }

 private:
  rtc::FakeClock* clock_;
  std::shared_ptr<SteppedPacer::Shared> shared_;
};

}  // namespace BVLPAVO

#endif  // SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_TEST_UTIL_H_
