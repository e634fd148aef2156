// Helpers shared by the SCTP and data channel suites: waiting on a condition (SCTP runs on usrsctp's real
// clock, so these poll briefly instead of sleeping a fixed time) and a pair of linked SCTP transports, each on
// its own network thread.
#ifndef TEST_SCTP_SCTP_TEST_UTIL_H_
#define TEST_SCTP_SCTP_TEST_UTIL_H_

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fake_packet_transport.h"
#include "media/sctp/sctp_transport.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace test {

// 30 s: under the thread sanitizer on a loaded 2-core machine an association and a few megabytes over it take
// many seconds; the wait ends as soon as the condition holds.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One end: its network thread, its fake packet transport and its SCTP transport (made and destroyed there).
struct SctpEnd {
  explicit SctpEnd(const std::string& name) : thread(rtc::Thread::Create()) {
    thread->SetName(name);
    thread->Start();
    thread->Invoke<void>(RTC_FROM_HERE, [this, name] {
      fake = std::make_unique<FakePacketTransport>(name, thread.get());
      sctp = std::make_unique<cricket::SctpTransport>(thread.get(), fake.get());
    });
  }
  ~SctpEnd() { Destroy(); }
  // Unlink both ends of a pair first (UnlinkPair).
  void Destroy() {
    if (!thread)
      return;
    fake->Unlink();
    thread->Invoke<void>(RTC_FROM_HERE, [this] {
      sctp.reset();
      fake.reset();
    });
    thread->Stop();
    thread.reset();
  }
  template <class F>
  auto Run(F&& f) {
    return thread->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }

  std::unique_ptr<rtc::Thread> thread;
  std::unique_ptr<FakePacketTransport> fake;
  std::unique_ptr<cricket::SctpTransport> sctp;
};

inline void LinkPair(SctpEnd* a, SctpEnd* b) { FakePacketTransport::Link(a->fake.get(), b->fake.get()); }
inline void UnlinkPair(SctpEnd* a, SctpEnd* b) {
  a->fake->Unlink();
  b->fake->Unlink();
}

}  // namespace test

#endif  // TEST_SCTP_SCTP_TEST_UTIL_H_
