// Test helpers for the ICE suites: a network manager that reports only loopback networks, and a network
// thread on the calling thread that can be pumped on real or fake time.
#ifndef P2P_BASE_ICE_TEST_HELPERS_H_
#define P2P_BASE_ICE_TEST_HELPERS_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "p2p/base/basic_packet_socket_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace cricket {
namespace test {

// One network per address given ("127.0.0.1", "127.0.0.2", ...); each is announced on the next turn of the
// thread that starts updating.
class LoopbackNetworkManager : public rtc::NetworkManagerBase, public rtc::MessageHandler {
 public:
  explicit LoopbackNetworkManager(std::vector<std::string> ips = {"127.0.0.1"}) : ips_(std::move(ips)) {}
  void StartUpdating() override {
    if (start_count_++ == 0) Merge();
    rtc::Thread::Current()->Post(RTC_FROM_HERE, this, 0);
  }
  // The host's networks change: the new list is announced on the next turn.
  void SetIps(std::vector<std::string> ips) {
    ips_ = std::move(ips);
    Merge();
    rtc::Thread::Current()->Post(RTC_FROM_HERE, this, 0);
  }
  void StopUpdating() override { --start_count_; }
  // Before updating starts: the network of `ip` is of `type` instead of loopback.
  void SetAdapterType(const std::string& ip, rtc::AdapterType type) { types_[ip] = type; }
  void OnMessage(rtc::Message*) override { SignalNetworksChanged(); }

 private:
  void Merge() {
    std::vector<std::unique_ptr<rtc::Network>> list;
    for (const std::string& s : ips_) {
      rtc::IPAddress ip;
      RTC_CHECK(rtc::IPFromString(s, &ip));
      auto type = types_.find(s);
      auto net = std::make_unique<rtc::Network>("lo-" + s, "loopback", ip, 32,
                                                type == types_.end() ? rtc::ADAPTER_TYPE_LOOPBACK : type->second);
      net->AddIP(ip);
      list.push_back(std::move(net));
    }
    bool changed = false;
    MergeNetworkList(std::move(list), &changed);
  }
  std::vector<std::string> ips_;
  std::map<std::string, rtc::AdapterType> types_;
  int start_count_ = 0;
};

// The calling thread as the network thread, with real sockets.
class NetworkThreadFixture {
 public:
  NetworkThreadFixture() : thread_(&ss_), factory_(&ss_) { thread_.WrapCurrent(); }
  ~NetworkThreadFixture() { thread_.UnwrapCurrent(); }

  // Real time: runs I/O and messages until `done` or `timeout_ms`.
  bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000) {
    int64_t end = rtc::SystemTimeMillis() + timeout_ms;
    while (!done() && rtc::SystemTimeMillis() < end) thread_.ProcessMessages(5);
    return done();
  }
  // Fake time: delivers what the sockets hold and runs what is due, without letting time pass.
  void Pump() {
    for (int i = 0; i < 4; ++i) {
      ss_.Wait(0, true);
      thread_.ProcessMessages(0);
    }
  }
  // Fake time: advances `ms` in 1 ms steps, pumping after each.
  void Advance(rtc::ScopedFakeClock* clock, int64_t ms) {
    for (int64_t t = 0; t < ms; ++t) {
      clock->AdvanceTimeMs(1);
      Pump();
    }
  }
  bool AdvanceUntil(rtc::ScopedFakeClock* clock, const std::function<bool()>& done, int64_t max_ms) {
    for (int64_t t = 0; t < max_ms && !done(); ++t) {
      clock->AdvanceTimeMs(1);
      Pump();
    }
    return done();
  }

 protected:
  rtc::PhysicalSocketServer ss_;
  rtc::Thread thread_;
  rtc::BasicPacketSocketFactory factory_;
};

}  // namespace test
}  // namespace cricket

#endif  // P2P_BASE_ICE_TEST_HELPERS_H_
