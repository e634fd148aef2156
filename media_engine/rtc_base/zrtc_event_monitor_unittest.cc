/*
 * Checks the frame monitors tick by tick and compares the reported events with the exact argument
 * lists expected. The fixture installs a configuration getter that switches the monitors on and a
 * global report callback that records the events. A monitor reads its configuration when it is
 * constructed, so a test that wants another value sets it first. No timer is involved: the tests
 * call checkFrame() themselves, so a stall falls on an exact tick.
 */
#include "rtc_base/zrtc_event_monitor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/ip_address.h"
#include "rtc_base/network.h"
#include "rtc_base/zrtc_global_callback.h"

namespace {

struct Event {
  std::string type;
  std::vector<std::string> args;
  bool operator==(const Event& o) const { return type == o.type && args == o.args; }
};

class EventMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCapture("true");
    setGlobalEventReportCallback([this](const std::string& type, int32_t code, std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ(0, code);
      events_.push_back({type, args});
    });
  }
  void TearDown() override {
    // Both hooks are global, and the report callback captures this fixture, so they are removed
    // before the fixture is destroyed.
    setGlobalConfigValueGetter(nullptr);
    setGlobalEventReportCallback(nullptr);
  }
  void SetCapture(const std::string& value) {
    setGlobalConfigValueGetter([value](const std::string& key) {
      // Other keys get an empty string.
      return key == "monitor_video_capture" ? value : std::string();
    });
  }
  std::vector<Event> Take() {
    // Hands over the events gathered since the last call, so a test can check its steps one after
    // another.
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(events_);
  }
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Ticks a started monitor; `frames` lists the ticks before which a frame arrives. Returns the ticks at
// which "no frame" was raised.
std::vector<int> Tick(rtc::ZAVFrameMonitor& monitor, int ticks, const std::vector<int>& frames) {
  std::vector<int> raised;
  // Declared outside the loop so that the callback can record the tick at which it was called.
  int tick = 0;
  // The callback refers to locals of this call. Once Tick() has returned, the monitor must not be
  // ticked again until another callback has been set.
  monitor.setMonitorCallback([&](int code) {
    EXPECT_EQ(-1, code);
    raised.push_back(tick);
  });
  for (tick = 1; tick <= ticks; ++tick) {
    for (int f : frames) {
      // The frame comes before the check of the same tick, so that tick already counts as one with
      // a frame.
      if (f == tick) monitor.onFrame();
    }
    monitor.checkFrame();
  }
  return raised;
}

TEST_F(EventMonitorTest, StallIsRaisedAtTheTenthFramelessTick) {
  struct Case {
    std::vector<int> frames;
    std::vector<int> raised;
  } cases[] = {
      {{}, {10}},        // Once, not again at the eleventh.
      {{10}, {20}},      // A frame before the tenth tick resets the count there.
      {{15}, {10, 25}},  // A frame after the stall clears it; its tick restarts the count.
  };
  for (const Case& c : cases) {
    rtc::ZAVFrameMonitor monitor;
    monitor.setName("audio_capture");
    monitor.startMonitor();
    // For a frame at 15 the stall is raised at 10, ticks 11 to 14 are skipped, tick 15 resets the
    // count and ticks 16 to 25 bring it to ten again.
    EXPECT_EQ(c.raised, Tick(monitor, 30, c.frames));
  }
}

TEST_F(EventMonitorTest, RestartCountsFromZeroAndStopSilences) {
  rtc::ZAVFrameMonitor monitor;
  monitor.startMonitor();
  EXPECT_EQ(std::vector<int>{10}, Tick(monitor, 12, {}));
  monitor.stopMonitor();
  // A stopped monitor returns before counting, however many ticks follow.
  EXPECT_TRUE(Tick(monitor, 20, {}).empty());
  // The restart has to clear the raised stall as well as the count; otherwise the ticks below
  // would be skipped and nothing raised.
  monitor.startMonitor();
  // The limit can change while the monitor runs, since the ticks read it afresh.
  monitor.setMaxCount(3);
  EXPECT_EQ(std::vector<int>{3}, Tick(monitor, 5, {}));
}

TEST_F(EventMonitorTest, DisabledByConfigurationDoesNothing) {
  // The capital letter is the point: only the exact text "true" enables a monitor.
  SetCapture("True");
  rtc::ZAVFrameMonitor monitor;
  EXPECT_FALSE(monitor.enabled());
  monitor.startMonitor();
  EXPECT_FALSE(monitor.started());
  EXPECT_TRUE(Tick(monitor, 30, {}).empty());
}

TEST_F(EventMonitorTest, CallbackMayCallBackIntoItsMonitor) {
  rtc::ZAVFrameMonitor monitor;
  monitor.startMonitor();
  int calls = 0;
  monitor.setMonitorCallback([&](int) {
    ++calls;
    monitor.stopMonitor();
    // Replaces the callback while it is running, with checkFrame() holding the mutex on this
    // thread. The replacement would add 100, but the monitor is stopped by then, so the total
    // stays at 1.
    monitor.setMonitorCallback([&](int) { calls += 100; });
  });
  for (int i = 0; i < 30; ++i) monitor.checkFrame();
  EXPECT_EQ(1, calls);
}

TEST_F(EventMonitorTest, MonitorNamesAndCaptureInterval) {
  ZRtcGlobalEventMonitor monitor;
  EXPECT_EQ(100000, monitor.GetEventCaptureInterval());
  // Zero is stored as given, without clamping.
  monitor.SetEventCaptureInterval(0);
  EXPECT_EQ(0, monitor.GetEventCaptureInterval());
}

TEST_F(EventMonitorTest, CandidatePairsAreReportedWhenTheyDifferFromTheLast) {
  ZRtcGlobalEventMonitor monitor;
  monitor.reportRemoteCandidateHost("10.0.0.1", "10.0.0.1");
  monitor.reportRemoteCandidateHost("10.0.0.1", "10.0.0.1");
  monitor.reportRemoteCandidateHost("10.0.0.1", "10.0.0.2");
  monitor.reportRemoteCandidateHost("10.0.0.1", "10.0.0.1");  // Reported earlier, not last.
  EXPECT_EQ((std::vector<Event>{{"rtcEvent", {"100008", "10.0.0.1", "10.0.0.1", "1004"}},
                                {"rtcEvent", {"100008", "10.0.0.1", "10.0.0.2", "1004"}},
                                {"rtcEvent", {"100008", "10.0.0.1", "10.0.0.1", "1004"}}}),
            Take());
  monitor.reportSocketError(11, "send failed OnUDPSocket");
  monitor.reportSocketError(11, "send failed OnUDPSocket");
  // Socket errors have no repeat filter, so two equal calls give two events.
  EXPECT_EQ(2u, Take().size());
}

TEST_F(EventMonitorTest, DefaultNetworksAreReportedWhenTheAddressesChange) {
  ZRtcGlobalEventMonitor monitor;
  rtc::IPAddress prefix;
  ASSERT_TRUE(rtc::IPFromString("192.168.1.0", &prefix));
  rtc::Network eth("eth0", "Ethernet", prefix, 24);
  rtc::Network wlan("wlan0", "Wi-Fi", prefix, 24);
  monitor.OnIOSMultiCellular({&eth, &wlan}, "192.168.1.5", "");
  // The network list is shorter, but it takes no part in the comparison.
  monitor.OnIOSMultiCellular({&eth}, "192.168.1.5", "");  // Same addresses: nothing.
  std::vector<Event> events = Take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("100010", events[0].args[0]);
  EXPECT_EQ("|" + eth.ToString() + "|" + wlan.ToString(), events[0].args[1]);
  // The bar between the two defaults stays even when the IPv6 one is empty.
  EXPECT_EQ("192.168.1.5|", events[0].args[2]);
  // A new IPv6 address alone is enough for a report, and an empty network list gives an empty
  // text.
  monitor.OnIOSMultiCellular({}, "192.168.1.5", "fe80::1");
  EXPECT_EQ("", Take().at(0).args[1]);
}

TEST_F(EventMonitorTest, OperateEvents) {
  rtc::reportAdmEvent400001("start failed", 3);
  rtc::reportAdmEvent400004(7);
  // The overload with a string code passes it on unchanged, and a negative value keeps its sign as
  // text.
  rtc::reportOperateEvent("x1", "t", -1, "Tag");
  EXPECT_EQ((std::vector<Event>{{"operateEvent", {"400001", "start failed", "3", "Adm", "1004"}},
                                {"operateEvent", {"400004", "", "7", "Adm", "1004"}},
                                {"operateEvent", {"x1", "t", "-1", "Tag", "1004"}}}),
            Take());
  EXPECT_FALSE(rtc::ZRtcDeviceErrorMoc::Instance()->skipRecordedDelivery.load());
}

}  // namespace
