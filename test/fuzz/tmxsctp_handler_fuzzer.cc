// The own data transport's receive path on arbitrary datagrams: a connected handler with a stream that has
// messages in flight takes packets cut from the input (two length bytes, then the packet), and ticks between
// them on a fake clock, so SACKs, repeats and reassembly run on what the fuzzer makes up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/sctp/tmxsctp/tmxsctp.h"
#include "rtc_base/fake_clock.h"

namespace {

class Sink : public TMXSctp::HandlerListener {
 public:
  void SendPacket(const uint8_t*, size_t) override {}
  void OnRecvData(uint32_t, const uint8_t* data, size_t length, const TMXSctp::RecvParams&) override {
    // Touch every byte, so a message built from freed or short fragments shows under the sanitizers.
    for (size_t i = 0; i < length; ++i) checksum += data[i];
  }
  void OnRemoteRecvSuccess(uint32_t, uint16_t, uint16_t, int64_t) override {}
  void OnConnected(TMXSctp::Handler*) override {}
  TMXSctp::HandlerSettings GetSettings() override {
    TMXSctp::HandlerSettings s;
    s.timeout_retrans = true;
    s.extra_resend = 1;
    return s;
  }
  uint32_t checksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(1000000);
  Sink sink;
  TMXSctp::Handler handler(&sink);
  // Connected: an answer to our heartbeat.
  const uint8_t ack[17] = {0, TMXSctp::kHeartBeatAck, 0, 0, 0, 0, 0, 0, 255};
  handler.OnPacket(ack, sizeof(ack));
  std::vector<uint8_t> message(2500, 0x5A);
  handler.Send(1, 2, true, true, message.data(), message.size(), nullptr);
  handler.Send(2, 3, false, false, message.data(), 700, nullptr);
  size_t off = 0;
  while (off + 2 <= size) {
    const size_t len = static_cast<size_t>(data[off] << 8 | data[off + 1]) % 1500;
    off += 2;
    const size_t take = len < size - off ? len : size - off;
    // An exact-size copy: a read past the datagram is caught.
    std::unique_ptr<uint8_t[]> packet(new uint8_t[take ? take : 1]);
    std::copy(data + off, data + off + take, packet.get());
    handler.OnPacket(packet.get(), take);
    off += take;
    clock.AdvanceTimeMs(take % 64);
    handler.OnTimer();
  }
  return 0;
}
