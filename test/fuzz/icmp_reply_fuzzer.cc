// ICMP echo replies on arbitrary bytes: the parser (with or without an IPv4 header in front) and a port's
// reply handling with its loss windows. The first byte picks, per 16-byte reply that follows, its source
// (gateway, remote target, other) and whether its identifier and send time are made plausible, so the fuzzer
// reaches the windows with arbitrary sequence numbers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "rtc_base/async_icmp_socket.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/fuzz/fuzz_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rtc::AutoThread* thread = new rtc::AutoThread();
  static rtc::Network* network = [] {
    auto* n = new rtc::Network("eth9", "fuzz", rtc::IPAddress(0xC0A80100), 24, rtc::ADAPTER_TYPE_ETHERNET);
    n->AddIP(rtc::IPAddress(0xC0A8010A));  // 192.168.1.10: not this machine's, so no ICMP socket binds
    return n;
  }();
  rtc::IcmpEchoReply reply;
  rtc::ParseIcmpEcho(data, size, &reply);
  if (size == 0) return 0;
  {
    fuzz::NullPort port(thread, network, "fuzzU", "fuzzPassword0123456789ab");
    port.PingGateWay();
    port.StartDetectRemoteOnWeak(rtc::IPAddress(0xC0A80707));
    const uint8_t flags = data[0];
    static const char* const kSources[] = {"192.168.1.1", "192.168.7.7", "192.168.1.99", "192.168.1.1"};
    for (size_t off = 1, i = 0; off < size; off += rtc::kIcmpEchoRequestSize, ++i) {
      std::string m(reinterpret_cast<const char*>(data + off), std::min(rtc::kIcmpEchoRequestSize, size - off));
      if ((flags >> (i % 8)) & 1 && m.size() == rtc::kIcmpEchoRequestSize) {
        const uint16_t id = port.icmp_identifier();
        m[0] = 0;
        m[4] = static_cast<char>(id >> 8);
        m[5] = static_cast<char>(id);
        const int64_t sent = rtc::TimeMicros() - (static_cast<uint8_t>(m[8]) * 1000);
        std::memcpy(&m[8], &sent, sizeof(sent));
      }
      port.OnICMPReadPacket(nullptr, m.data(), m.size(), rtc::SocketAddress(kSources[(flags + i) % 4], 0), 0);
    }
    port.StopDetectRemoteOnWeak();
  }
  thread->ProcessMessages(0);
  return 0;
}
