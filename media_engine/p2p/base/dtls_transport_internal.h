// The DTLS side of a transport: what SRTP, SCTP and the crypto transport need of the layer above ICE.
#ifndef P2P_BASE_DTLS_TRANSPORT_INTERNAL_H_
#define P2P_BASE_DTLS_TRANSPORT_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "api/scoped_refptr.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {

enum DtlsTransportState {
  DTLS_TRANSPORT_NEW = 0,     // No handshake started (or DTLS is not in use).
  DTLS_TRANSPORT_CONNECTING,  // Handshake under way.
  DTLS_TRANSPORT_CONNECTED,   // Handshake done and the peer's certificate matched its fingerprint.
  DTLS_TRANSPORT_CLOSED,      // The peer closed the association cleanly.
  DTLS_TRANSPORT_FAILED,      // Handshake failed, the fingerprint did not match, or a fatal DTLS error.
};

const char* DtlsTransportStateToString(DtlsTransportState state);

class DtlsTransportInternal : public rtc::PacketTransportInternal {
 public:
  ~DtlsTransportInternal() override = default;

  virtual DtlsTransportState dtls_state() const = 0;
  virtual int component() const = 0;
  // A local certificate was given: packets other than SRTP go through DTLS.
  virtual bool IsDtlsActive() const = 0;

  virtual bool GetDtlsRole(rtc::SSLRole* role) const = 0;
  // Before the handshake starts; afterwards only the role already in use is accepted.
  virtual bool SetDtlsRole(rtc::SSLRole role) = 0;

  // The negotiated TLS cipher suite (IANA id); false before the handshake completed.
  virtual bool GetSslCipherSuite(int* cipher) = 0;
  // The negotiated DTLS-SRTP profile; false when none was negotiated.
  virtual bool GetSrtpCryptoSuite(int* cipher) = 0;
  // The negotiated version as on the wire (0xFEFD for DTLS 1.2); false before the handshake completed.
  virtual bool GetSslVersionBytes(int* version) const = 0;

  virtual rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const = 0;
  // Turns DTLS on. Once set it cannot be replaced by another certificate.
  virtual bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) = 0;
  // The peer's certificate once the handshake completed with it; null before.
  virtual std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain() const = 0;

  // RFC 5705 key export; the result is secret and never logged.
  virtual bool ExportKeyingMaterial(const std::string& label, const uint8_t* context, size_t context_len,
                                    bool use_context, uint8_t* result, size_t result_len) = 0;

  // The digest of the certificate the peer must present (from the SDP fingerprint). False for an unknown
  // digest algorithm, a digest of the wrong length, or one that the peer's certificate does not match.
  virtual bool SetRemoteFingerprint(const std::string& digest_alg, const uint8_t* digest, size_t digest_len) = 0;

  // Before the handshake starts.
  virtual bool SetSslMaxProtocolVersion(rtc::SSLProtocolVersion version) = 0;

  virtual IceTransportInternal* ice_transport() = 0;

  sigslot::signal2<DtlsTransportInternal*, DtlsTransportState> SignalDtlsState;

 protected:
  DtlsTransportInternal() = default;
};

}  // namespace cricket

#endif  // P2P_BASE_DTLS_TRANSPORT_INTERNAL_H_
