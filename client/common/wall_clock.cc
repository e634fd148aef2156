/*
 * Returns system time in microseconds unless a test has installed a replacement function.
 */
#include "client/common/wall_clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace zrtc {
namespace common {

namespace {
std::mutex g_mutex;
std::function<int64_t()>* g_override = nullptr;
std::atomic<bool> g_has_override{false};
}  // namespace

int64_t wallClockMicros() {
  // The flag spares the normal path the mutex.
  if (g_has_override.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Checked again because the override may have gone meanwhile. It runs under g_mutex, so it
    // must not call back into this clock.
    if (g_override) return (*g_override)();
  }
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void setWallClockForTesting(std::function<int64_t()> micros) {
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_override;
  g_override = micros ? new std::function<int64_t()>(std::move(micros)) : nullptr;
  g_has_override.store(g_override != nullptr, std::memory_order_release);
}

}  // namespace common
}  // namespace zrtc
