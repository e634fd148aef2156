// One negotiated transport of a peer connection (one per BUNDLE group or unbundled m-line): the ICE channel,
// DTLS above it, the RTP transport for media (plain, SDES-keyed SRTP or DTLS-SRTP) and SCTP for data.
// Local and remote descriptions are applied here: ICE credentials and restarts, the DTLS role from the
// setup attributes, the remote fingerprint, SDES keys and rtcp-mux. Network-thread only.
#ifndef PC_JSEP_TRANSPORT_H_
#define PC_JSEP_TRANSPORT_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "api/crypto_params.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "p2p/base/dtls_transport.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/transport_description.h"
#include "pc/crypto_transport.h"
#include "pc/dtls_srtp_transport.h"
#include "pc/rtp_transport.h"
#include "pc/srtp_filter.h"
#include "pc/srtp_transport.h"
#include "pc/transport_stats.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"

namespace webrtc {
enum class SdpType;
}  // namespace webrtc

namespace cricket {

class SctpTransportInternal;

// The transport-related parts of one media section.
struct JsepTransportDescription {
  JsepTransportDescription();
  JsepTransportDescription(bool rtcp_mux_enabled, const std::vector<CryptoParams>& cryptos,
                           const std::vector<int>& encrypted_header_extension_ids, int rtp_abs_sendtime_extn_id,
                           const TransportDescription& transport_description);
  JsepTransportDescription(const JsepTransportDescription& from);
  ~JsepTransportDescription();
  JsepTransportDescription& operator=(const JsepTransportDescription& from);

  bool rtcp_mux_enabled = true;
  // SDES entries (a=crypto); used only when DTLS is off.
  std::vector<CryptoParams> cryptos;
  std::vector<int> encrypted_header_extension_ids;
  // -1 when the section does not negotiate abs-send-time.
  int rtp_abs_sendtime_extn_id = -1;
  TransportDescription transport_desc;
};

// What the DTLS-SRTP transport needs of a DtlsTransport.
class DtlsSrtpKeySourceAdapter : public webrtc::DtlsSrtpKeySource, public sigslot::has_slots<> {
 public:
  explicit DtlsSrtpKeySourceAdapter(DtlsTransportInternal* dtls);
  rtc::PacketTransportInternal* packet_transport() override { return dtls_; }
  bool IsDtlsActive() const override { return dtls_->IsDtlsActive(); }
  bool IsDtlsConnected() const override { return dtls_->dtls_state() == DTLS_TRANSPORT_CONNECTED; }
  bool GetDtlsRole(rtc::SSLRole* role) const override { return dtls_->GetDtlsRole(role); }
  bool GetSrtpCryptoSuite(int* crypto_suite) override { return dtls_->GetSrtpCryptoSuite(crypto_suite); }
  bool ExportKeyingMaterial(const std::string& label, const uint8_t* context, size_t context_len,
                            bool use_context, uint8_t* result, size_t result_len) override {
    return dtls_->ExportKeyingMaterial(label, context, context_len, use_context, result, result_len);
  }

 private:
  void OnDtlsState(DtlsTransportInternal*, DtlsTransportState) { SignalDtlsStateChanged(this); }
  DtlsTransportInternal* const dtls_;
};

class JsepTransport : public sigslot::has_slots<> {
 public:
  // Exactly one of the three RTP transports is given. `rtcp_ice_transport` and `rtcp_dtls_transport` only
  // when RTCP may run on its own component (rtcp-mux not required); dropped once rtcp-mux is negotiated.
  JsepTransport(const std::string& mid, const rtc::scoped_refptr<rtc::RTCCertificate>& local_certificate,
                std::unique_ptr<P2PTransportChannel> ice_transport,
                std::unique_ptr<P2PTransportChannel> rtcp_ice_transport,
                std::unique_ptr<webrtc::RtpTransport> unencrypted_rtp_transport,
                std::unique_ptr<webrtc::SrtpTransport> sdes_transport,
                std::unique_ptr<webrtc::DtlsSrtpTransport> dtls_srtp_transport,
                std::unique_ptr<DtlsTransport> rtp_dtls_transport,
                std::unique_ptr<DtlsTransport> rtcp_dtls_transport);
  ~JsepTransport() override;
  JsepTransport(const JsepTransport&) = delete;
  JsepTransport& operator=(const JsepTransport&) = delete;

  // The mid of the content that owns the transport (the first mid of a BUNDLE group).
  const std::string& mid() const { return mid_; }

  // Before the first description only; the certificate of a transport never changes.
  void SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate);
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const { return local_certificate_; }

  // New local ICE credentials restart ICE on this side (new candidates follow MaybeStartGathering).
  webrtc::RTCError SetLocalJsepTransportDescription(const JsepTransportDescription& jsep_description,
                                                    webrtc::SdpType type);
  // New remote credentials restart ICE towards the peer. With DTLS: the remote fingerprint is set and, on an
  // answer, the DTLS role follows from the setup attributes. Errors leave the transport as it was.
  webrtc::RTCError SetRemoteJsepTransportDescription(const JsepTransportDescription& jsep_description,
                                                     webrtc::SdpType type);
  // The remote candidates must have this transport's component and, when they name one, the remote ufrag.
  webrtc::RTCError AddRemoteCandidates(const std::vector<Candidate>& candidates);
  webrtc::RTCError RemoveRemoteCandidates(const std::vector<Candidate>& candidates);

  // True once both descriptions were applied and they differ in ICE credentials from the previous pair.
  bool needs_ice_restart() const { return needs_ice_restart_; }
  void SetNeedsIceRestartFlag();

  // The DTLS role this side takes; unset before an answer decided it.
  std::optional<rtc::SSLRole> GetDtlsRole() const;
  bool GetStats(TransportStats* stats);

  const JsepTransportDescription* local_description() const { return local_description_.get(); }
  const JsepTransportDescription* remote_description() const { return remote_description_.get(); }
  bool rtcp_mux_active() const { return rtcp_mux_active_; }

  webrtc::RtpTransport* rtp_transport() const;
  P2PTransportChannel* ice_transport() const { return ice_transport_.get(); }
  P2PTransportChannel* rtcp_ice_transport() const { return rtcp_ice_transport_.get(); }
  DtlsTransport* rtp_dtls_transport() const { return rtp_dtls_transport_.get(); }
  DtlsTransport* rtcp_dtls_transport() const { return rtcp_dtls_transport_.get(); }
  // Null until a data content uses the transport.
  SctpTransportInternal* sctp_transport() const { return sctp_transport_.get(); }
  // SDES only: the data channels' datagrams get SRTP-protected through a crypto transport over the RTP DTLS
  // transport, keyed with the media's SDES keys. Made once, before the data channels' transport.
  CryptoTransport* CreateCryptoTransport();
  CryptoTransport* crypto_transport() const { return crypto_transport_.get(); }
  // Makes the data channels' transport over `packet_transport` (the RTP DTLS transport when null): the own
  // data transport with `use_tmx_sctp`, else SCTP (tuned with `optimize_sctp`). A later call asking for the
  // other kind (or tuning) replaces it while it has not started; once started it stays. It starts when its ports are known.
  SctpTransportInternal* MaybeCreateSctpTransport(rtc::Thread* network_thread, bool use_tmx_sctp = false,
                                                  bool optimize_sctp = false,
                                                  rtc::PacketTransportInternal* packet_transport = nullptr);

  // rtcp-mux took effect: the RTCP transports are about to go away.
  sigslot::signal0<> SignalRtcpMuxActive;

 private:
  webrtc::RTCError NegotiateAndSetDtlsParameters(webrtc::SdpType local_description_type);
  webrtc::RTCError NegotiateDtlsRole(webrtc::SdpType local_description_type, ConnectionRole local_role,
                                     ConnectionRole remote_role, std::optional<rtc::SSLRole>* negotiated_role);
  webrtc::RTCError SetRemoteFingerprint(const rtc::SSLFingerprint* fingerprint);
  bool SetRtcpMux(bool enable, webrtc::SdpType type, ContentSource source);
  void ActivateRtcpMux();
  bool SetSdes(const std::vector<CryptoParams>& cryptos, const std::vector<int>& encrypted_extension_ids,
               webrtc::SdpType type, ContentSource source);
  void OnCandidatePairChanged(const CandidatePairChangeEvent& event);
  bool GetTransportStats(DtlsTransport* dtls, P2PTransportChannel* ice, TransportStats* stats);

  const std::string mid_;
  rtc::scoped_refptr<rtc::RTCCertificate> local_certificate_;
  std::unique_ptr<P2PTransportChannel> ice_transport_;
  std::unique_ptr<P2PTransportChannel> rtcp_ice_transport_;
  std::unique_ptr<DtlsTransport> rtp_dtls_transport_;
  std::unique_ptr<DtlsTransport> rtcp_dtls_transport_;
  std::unique_ptr<DtlsSrtpKeySourceAdapter> rtp_key_source_;
  std::unique_ptr<DtlsSrtpKeySourceAdapter> rtcp_key_source_;
  std::unique_ptr<webrtc::RtpTransport> unencrypted_rtp_transport_;
  std::unique_ptr<webrtc::SrtpTransport> sdes_transport_;
  std::unique_ptr<webrtc::DtlsSrtpTransport> dtls_srtp_transport_;
  std::unique_ptr<CryptoTransport> crypto_transport_;
  std::unique_ptr<SctpTransportInternal> sctp_transport_;
  bool sctp_is_tmx_ = false;
  bool sctp_optimize_ = false;

  SrtpFilter sdes_negotiator_;
  // The rtcp-mux offer waiting for its answer.
  std::optional<bool> rtcp_mux_offered_;
  bool rtcp_mux_active_ = false;
  std::unique_ptr<JsepTransportDescription> local_description_;
  std::unique_ptr<JsepTransportDescription> remote_description_;
  std::unique_ptr<rtc::SSLFingerprint> remote_fingerprint_;
  bool needs_ice_restart_ = false;
  // SDES: the encrypted header extension ids each side announced.
  std::vector<int> send_extension_ids_;
  std::vector<int> recv_extension_ids_;
  uint32_t selected_candidate_pair_changes_ = 0;
  // The open SDES offer carried no entries.
  bool sdes_offer_empty_ = false;
};

}  // namespace cricket

#endif  // PC_JSEP_TRANSPORT_H_
