// Hands bytes to the SCTP transport's handlers of what usrsctp passes up (notifications, message pieces), for
// tests and fuzzers that cannot make usrsctp produce every shape. Call on the transport's network thread.
#ifndef MEDIA_SCTP_SCTP_TRANSPORT_TEST_PEER_H_
#define MEDIA_SCTP_SCTP_TRANSPORT_TEST_PEER_H_

#include <cstddef>
#include <cstdint>

#include "media/sctp/sctp_transport.h"

namespace cricket {

class SctpTransportTestPeer {
 public:
  static void Notification(SctpTransport* t, const uint8_t* data, size_t len) { t->OnNotification(data, len); }
  static void InboundData(SctpTransport* t, const uint8_t* data, size_t n, int sid, uint32_t ppid, uint32_t tsn,
                          bool end_of_record) {
    t->OnInboundData(data, n, sid, ppid, tsn, end_of_record);
  }
};

}  // namespace cricket

#endif  // MEDIA_SCTP_SCTP_TRANSPORT_TEST_PEER_H_
