// SRTP keyed by DTLS (DTLS-SRTP): once the DTLS handshake of the RTP (and, without rtcp-mux, the RTCP)
// transport completes, the negotiated profile and the exported keying material key the SRTP sessions.
#ifndef PC_DTLS_SRTP_TRANSPORT_H_
#define PC_DTLS_SRTP_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "p2p/base/packet_transport_internal.h"
#include "pc/srtp_transport.h"
#include "rtc_base/buffer.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace webrtc {

// What DTLS-SRTP needs of a DTLS transport. The DTLS transport (or a thin adapter over it) implements it:
// the negotiated DTLS-SRTP profile, the exporter, the role, whether the handshake is done, and a signal on
// every change of its DTLS state.
class DtlsSrtpKeySource {
 public:
  virtual ~DtlsSrtpKeySource() = default;

  // The DTLS transport as a packet transport: SRTP goes through it with PF_SRTP_BYPASS.
  virtual rtc::PacketTransportInternal* packet_transport() = 0;
  // DTLS is in use (false for a transport that passes packets through unencrypted).
  virtual bool IsDtlsActive() const = 0;
  // The handshake is complete and the peer's certificate verified (the connected DTLS state).
  virtual bool IsDtlsConnected() const = 0;
  virtual bool GetDtlsRole(rtc::SSLRole* role) const = 0;
  // The negotiated DTLS-SRTP profile id; false when none was negotiated.
  virtual bool GetSrtpCryptoSuite(int* crypto_suite) = 0;
  // RFC 5705 exporter; the output is secret.
  virtual bool ExportKeyingMaterial(const std::string& label, const uint8_t* context, size_t context_len,
                                    bool use_context, uint8_t* result, size_t result_len) = 0;

  // Emitted on every change of the DTLS state.
  sigslot::signal1<DtlsSrtpKeySource*> SignalDtlsStateChanged;
};

// Bytes of exported keying material a suite needs: both master keys and both salts. 0 for an unknown suite.
size_t DtlsSrtpKeyingMaterialLength(int crypto_suite);

// Splits exported material, laid out client key | server key | client salt | server salt, into the send and
// receive master key||salt of `role` (the client sends with the client's key). False for an unknown suite or a
// material of the wrong length.
bool SplitDtlsSrtpKeyingMaterial(int crypto_suite, rtc::SSLRole role, rtc::ArrayView<const uint8_t> material,
                                 rtc::ZeroOnFreeBuffer<uint8_t>* send_key,
                                 rtc::ZeroOnFreeBuffer<uint8_t>* recv_key);

class DtlsSrtpTransport : public SrtpTransport {
 public:
  explicit DtlsSrtpTransport(bool rtcp_mux_enabled);
  ~DtlsSrtpTransport() override;

  // Not owned; they must outlive this object or be replaced first. Also sets the packet transports. A change
  // of transport drops the keys; they come again from the new transport's handshake.
  void SetDtlsTransports(DtlsSrtpKeySource* rtp_dtls_transport, DtlsSrtpKeySource* rtcp_dtls_transport);
  void SetRtcpMuxEnabled(bool enable) override;

  // Header extension ids to encrypt; applied with the next keying (and at once when keys are in use).
  void UpdateSendEncryptedHeaderExtensionIds(const std::vector<int>& send_extension_ids);
  void UpdateRecvEncryptedHeaderExtensionIds(const std::vector<int>& recv_extension_ids);

  // The handshake completed but no SRTP keys came of it (no profile, an unsupported one, exporter failure).
  sigslot::signal0<> SignalDtlsSrtpSetupFailure;

 protected:
  // With DTLS in use only SRTP that bypassed DTLS is media; decrypted DTLS application data is not.
  bool AcceptsPacket(int flags) const override;

 private:
  bool IsDtlsConnected() const;
  void MaybeSetupDtlsSrtp();
  bool SetupRtp(DtlsSrtpKeySource* source);
  bool SetupRtcp(DtlsSrtpKeySource* source);
  bool ExtractParams(DtlsSrtpKeySource* source, int* crypto_suite, rtc::ZeroOnFreeBuffer<uint8_t>* send_key,
                     rtc::ZeroOnFreeBuffer<uint8_t>* recv_key);
  void OnDtlsState(DtlsSrtpKeySource* source);

  DtlsSrtpKeySource* rtp_dtls_transport_ = nullptr;
  DtlsSrtpKeySource* rtcp_dtls_transport_ = nullptr;
  std::vector<int> send_extension_ids_;
  std::vector<int> recv_extension_ids_;
  bool rtcp_keyed_ = false;
};

}  // namespace webrtc

#endif  // PC_DTLS_SRTP_TRANSPORT_H_
