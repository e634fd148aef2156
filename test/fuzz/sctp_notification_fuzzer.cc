// What usrsctp hands up to the SCTP transport, in shapes usrsctp itself may never produce: notifications of
// any type and length, and message pieces of any stream, protocol id and end-of-record flag. Each record of
// the input is one hand-over: a type byte, a length byte, then the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/sctp/sctp_transport_test_peer.h"
#include "rtc_base/logging.h"
#include "sctp_test_util.h"

namespace {

struct World {
  World() : end("sctp_fuzz") {
    end.Run([this] { return end.sctp->Start(5000, 5000, 65536); });
  }
  test::SctpEnd end;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  static const uint32_t kPpids[] = {50, 51, 53, 54, 56, 57, 0, 99};
  world->end.Run([&] {
    cricket::SctpTransport* t = world->end.sctp.get();
    size_t pos = 0;
    while (pos + 2 <= size) {
      const uint8_t type = data[pos];
      const size_t n = std::min<size_t>(data[pos + 1] * 4u, size - pos - 2);
      const uint8_t* bytes = data + pos + 2;
      if (type & 1) {
        cricket::SctpTransportTestPeer::Notification(t, bytes, n);
      } else {
        cricket::SctpTransportTestPeer::InboundData(t, bytes, n, (type >> 1) & 3, kPpids[(type >> 3) & 7], pos,
                                                    (type & 0x40) != 0);
      }
      pos += 2 + n;
    }
    return true;
  });
  return 0;
}
