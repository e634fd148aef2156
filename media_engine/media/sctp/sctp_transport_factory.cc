/*
 * Builds one of two transports behind a common interface; the caller owns the result and must
 * still call Start on it.
 */
#include "media/sctp/sctp_transport_factory.h"

#include "media/sctp/sctp_transport.h"
#include "media/sctp/tmxsctp_transport.h"

namespace cricket {

std::unique_ptr<SctpTransportInternal> SctpTransportFactory::CreateSctpTransport(
    rtc::PacketTransportInternal* transport, bool use_tmx_sctp, bool optimize_sctp) {
  // Tested first, so when both flags are true `optimize_sctp` has no effect.
  if (use_tmx_sctp) return std::make_unique<TmxSctpTransport>(network_thread_, transport);
  return std::make_unique<SctpTransport>(network_thread_, transport, optimize_sctp);
}

}  // namespace cricket
