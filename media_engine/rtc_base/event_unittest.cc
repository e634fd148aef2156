/*
 * Compares an event's wait results with a table, then covers two cases that do not fit it:
 * clearing a manual event and waking a waiter from another thread. Each table row builds its own
 * event, sets it if asked, waits with the row's timeout and then polls, so the second result shows
 * whether the first wait used up the signal.
 */
#include "rtc_base/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace rtc {
namespace {

struct WaitCase {
  const char* name;
  bool manual_reset;
  bool initially_signaled;
  bool set_before;
  int wait_ms;
  bool first_wait;
  bool second_wait;  // Wait(0) right after.
};

TEST(EventTest, WaitResults) {
  const WaitCase cases[] = {
      {"poll unsignaled", false, false, false, 0, false, false},
      {"poll initially signaled auto", false, true, false, 0, true, false},
      {"poll initially signaled manual", true, true, false, 0, true, true},
      {"set then poll auto resets", false, false, true, 0, true, false},
      {"set then poll manual stays", true, false, true, 0, true, true},
      {"short timeout unsignaled", false, false, false, 5, false, false},
      {"negative timeout only polls", false, false, false, -7, false, false},
      {"forever when already set", false, false, true, Event::kForever, true, false},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Event event(c.manual_reset, c.initially_signaled);
    if (c.set_before)
      event.Set();
    EXPECT_EQ(c.first_wait, event.Wait(c.wait_ms));
    EXPECT_EQ(c.second_wait, event.Wait(0));
  }
}

TEST(EventTest, ResetClearsManualEvent) {
  Event event(true, true);
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, SetFromAnotherThreadWakesForeverWait) {
  Event event;
  // The set may run before or after the wait begins; the test passes only if an early signal is
  // kept for the waiter.
  std::thread setter([&event] { event.Set(); });
  EXPECT_TRUE(event.Wait(Event::kForever));
  // The thread holds a reference to the event, so it must finish before the event goes out of
  // scope.
  setter.join();
}

}  // namespace
}  // namespace rtc
