// The SDES crypto transport's read on arbitrary bytes, and its round trip. The first byte picks the suite
// and the mode: deliver the rest as a datagram that arrived (nothing may be handed up: the tag cannot
// authenticate, and nothing may be read outside the bytes), with the marker written over bytes 4-11 or not;
// or send the rest through one keyed transport into another, which must hand back exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/crypto_transport.h"
#include "pc/test/recording_packet_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace {

struct Sink : public sigslot::has_slots<> {
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t len, const int64_t&, int) {
    got.assign(data, data + len);
    ++count;
  }
  std::vector<uint8_t> got;
  int count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  if (size < 1 || size > 8192) return 0;
  const int suite = data[0] & 1 ? rtc::kSrtpAeadAes128Gcm : rtc::kSrtpAes128CmSha1_80;
  std::vector<uint8_t> key(suite == rtc::kSrtpAeadAes128Gcm ? 28 : 30);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 9);
  cricket::test::RecordingPacketTransport a, b;
  cricket::CryptoTransport sender(&a), receiver(&b);
  Sink sink;
  receiver.SignalReadPacket.connect(&sink, &Sink::OnRead);
  if (!sender.SetCryptoParamters(true, suite, key.data(), key.size()) ||
      !receiver.SetCryptoParamters(false, suite, key.data(), key.size()))
    abort();
  std::vector<uint8_t> rest(data + 1, data + size);
  if (data[0] & 2) {
    if (sender.SendPacket(reinterpret_cast<const char*>(rest.data()), rest.size(), rtc::PacketOptions()) < 0) abort();
    b.Deliver(a.sent.back());
    if (sink.count != 1 || sink.got != rest) abort();
    return 0;
  }
  if (data[0] & 4 && rest.size() >= 12) {
    static const uint8_t kMarker[8] = {0x87, 0x65, 0x43, 0x21, 0x12, 0x34, 0x56, 0x78};
    std::memcpy(rest.data() + 4, kMarker, sizeof(kMarker));
  }
  // Exactly the input's size, so any read past it is caught.
  b.Deliver(rest);
  if (sink.count != 0) abort();  // a forged tag
  return 0;
}
