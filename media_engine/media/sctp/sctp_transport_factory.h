// Makes the data channels' transport of a content: the library's own data transport when `use_tmx_sctp` is
// set, otherwise the SCTP association, started with the retransmission tuning when `optimize_sctp` is set.
#ifndef MEDIA_SCTP_SCTP_TRANSPORT_FACTORY_H_
#define MEDIA_SCTP_SCTP_TRANSPORT_FACTORY_H_

#include <memory>

#include "media/sctp/sctp_transport_internal.h"

namespace rtc {
class Thread;
}

namespace cricket {

class SctpTransportFactory {
 public:
  explicit SctpTransportFactory(rtc::Thread* network_thread) : network_thread_(network_thread) {}

  std::unique_ptr<SctpTransportInternal> CreateSctpTransport(rtc::PacketTransportInternal* transport,
                                                             bool use_tmx_sctp, bool optimize_sctp);

 private:
  rtc::Thread* const network_thread_;
};

}  // namespace cricket

#endif  // MEDIA_SCTP_SCTP_TRANSPORT_FACTORY_H_
