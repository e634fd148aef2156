// The transports of a peer connection: one JsepTransport per BUNDLE group and per unbundled m-line, made
// and fed from the local and remote session descriptions, with the aggregated ICE, DTLS and peer
// connection states. Methods may be called from any thread; the transport work runs on the network thread,
// and the signals are emitted on the signaling thread.
#ifndef PC_JSEP_TRANSPORT_CONTROLLER_H_
#define PC_JSEP_TRANSPORT_CONTROLLER_H_

#include <map>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/candidate.h"
#include "api/crypto/crypto_options.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "p2p/base/dtls_transport.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/port_allocator.h"
#include "p2p/base/transport_info.h"
#include "pc/jsep_transport.h"
#include "pc/rtp_transport.h"
#include "pc/transport_stats.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"

namespace cricket {
class SctpTransportInternal;
class ContentInfo;
class ContentGroup;
class SessionDescription;
}  // namespace cricket

namespace webrtc {

class AsyncResolverFactory;

enum class SdpType;

// The aggregated ICE states of all transports (RTCIceConnectionState and RTCPeerConnectionState).
enum class IceConnectionState {
  kIceConnectionNew,
  kIceConnectionChecking,
  kIceConnectionConnected,
  kIceConnectionCompleted,
  kIceConnectionFailed,
  kIceConnectionDisconnected,
  kIceConnectionClosed,
};
enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };

const char* IceConnectionStateToString(IceConnectionState state);
const char* PeerConnectionStateToString(PeerConnectionState state);

class JsepTransportController : public sigslot::has_slots<> {
 public:
  enum class BundlePolicy { kBundlePolicyBalanced, kBundlePolicyMaxBundle, kBundlePolicyMaxCompat };
  enum class RtcpMuxPolicy { kRtcpMuxPolicyNegotiate, kRtcpMuxPolicyRequire };
  // Which local candidates are gathered and used: none, relayed only, all but host, or all.
  enum class IceTransportsType { kNone, kRelay, kNoHost, kAll };

  // Told when the transport of a mid changes (made, bundled onto another, or removed: all null).
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual bool OnTransportChanged(const std::string& mid, RtpTransport* rtp_transport,
                                    cricket::DtlsTransport* dtls_transport,
                                    cricket::SctpTransportInternal* sctp_transport) = 0;
  };

  struct Config {
    BundlePolicy bundle_policy = BundlePolicy::kBundlePolicyBalanced;
    RtcpMuxPolicy rtcp_mux_policy = RtcpMuxPolicy::kRtcpMuxPolicyRequire;
    // No DTLS and no SRTP: media in the clear (for tests against plain RTP peers only).
    bool disable_encryption = false;
    // DTLS-SRTP; false keys media with SDES (a=crypto) instead ("direct SRTP").
    bool enable_dtls_srtp = true;
    CryptoOptions crypto_options;
    IceTransportsType ice_transports_type = IceTransportsType::kAll;
    rtc::SSLProtocolVersion ssl_max_version = rtc::SSL_PROTOCOL_DTLS_12;
    // Whether the local side answers ICE as a lite agent.
    cricket::IceMode local_ice_mode = cricket::ICEMODE_FULL;
    Observer* transport_observer = nullptr;
    // Given to every ICE channel: what the connection carries (cricket::TransportKind).
    int transport_kind = 0;
    // Data channels stay on SCTP whatever the descriptions ask for.
    bool use_standard_sctp = true;
    // Resolves host names for every ICE channel (may be null: names are dropped); outlives the controller.
    AsyncResolverFactory* async_resolver_factory = nullptr;
  };

  // `port_allocator` is used on the network thread and must outlive the controller. Null threads mean the
  // calling thread.
  JsepTransportController(rtc::Thread* signaling_thread, rtc::Thread* network_thread,
                          cricket::PortAllocator* port_allocator, Config config);
  ~JsepTransportController() override;
  JsepTransportController(const JsepTransportController&) = delete;
  JsepTransportController& operator=(const JsepTransportController&) = delete;

  // Before any transport exists; false when a different certificate is already set.
  bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate);
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate(const std::string& mid) const;
  // The peer's certificate chain once DTLS is connected on the transport of `mid`.
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain(const std::string& mid) const;

  void SetIceConfig(const cricket::IceConfig& config);
  // The ICE role follows the first description: the offerer controls. Renegotiations keep it.
  void SetIceRole(cricket::IceRole role);

  // Makes, updates and removes transports. Errors (bad credentials, setup or fingerprint, an answer that
  // names unknown mids, an unsupported rtcp-mux) leave the transports as they were.
  RTCError SetLocalDescription(SdpType type, const cricket::SessionDescription* description);
  RTCError SetRemoteDescription(SdpType type, const cricket::SessionDescription* description);

  void MaybeStartGathering();
  // Candidates of `mid` (or, for a bundled mid, of the bundle's transport).
  RTCError AddRemoteCandidates(const std::string& mid, const std::vector<cricket::Candidate>& candidates);
  // Each candidate's transport_name() is the mid it belongs to.
  RTCError RemoveRemoteCandidates(const std::vector<cricket::Candidate>& candidates);

  // The next local offer must carry new ICE credentials for every transport.
  void SetNeedsIceRestartFlag();
  bool NeedsIceRestart(const std::string& mid) const;
  // The DTLS role of the transport of `mid` once negotiated.
  std::optional<rtc::SSLRole> GetDtlsRole(const std::string& mid) const;

  // Null for unknown (or rejected) mids.
  RtpTransport* GetRtpTransport(const std::string& mid) const;
  cricket::DtlsTransport* GetDtlsTransport(const std::string& mid) const;
  cricket::DtlsTransport* GetRtcpDtlsTransport(const std::string& mid) const;
  cricket::SctpTransportInternal* GetSctpTransport(const std::string& mid) const;
  cricket::P2PTransportChannel* GetIceTransport(const std::string& mid) const;
  // The mid whose transport `mid` uses (itself when not bundled); unset for unknown mids.
  std::optional<std::string> GetTransportName(const std::string& mid) const;
  std::vector<std::string> transport_names() const;

  bool GetStats(const std::string& transport_name, cricket::TransportStats* stats);

  // Stops every transport; states become closed. Also done by the destructor.
  void Close();

  cricket::IceGatheringState ice_gathering_state() const { return ice_gathering_state_; }
  IceConnectionState ice_connection_state() const { return ice_connection_state_; }
  IceConnectionState standardized_ice_connection_state() const { return standardized_ice_connection_state_; }
  PeerConnectionState combined_connection_state() const { return combined_connection_state_; }

  // Emitted on the signaling thread.
  sigslot::signal1<IceConnectionState> SignalIceConnectionState;
  sigslot::signal1<IceConnectionState> SignalStandardizedIceConnectionState;
  sigslot::signal1<PeerConnectionState> SignalConnectionState;
  sigslot::signal1<cricket::IceGatheringState> SignalIceGatheringState;
  // (mid, candidates).
  sigslot::signal2<const std::string&, const std::vector<cricket::Candidate>&> SignalIceCandidatesGathered;
  sigslot::signal1<const std::vector<cricket::Candidate>&> SignalIceCandidatesRemoved;
  sigslot::signal1<const cricket::CandidatePairChangeEvent&> SignalIceCandidatePairChanged;
  // DTLS failed on a transport (handshake error or a certificate that does not match the fingerprint);
  // the transport name.
  sigslot::signal1<const std::string&> SignalDtlsHandshakeError;
  // The channels' adapter reports, on the signaling thread.
  sigslot::signal1<rtc::AdapterInfo> SignalSelectConnectionAdapterChange;
  sigslot::signal1<std::vector<rtc::NetWorkInfo>> SignalAdapterInfo;
  // Network thread: hand the reports of a channel on to the signaling thread.
  void OnSelectConnectionAdapterChange(rtc::AdapterInfo info);
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> adapters);

  // The data transport of a content whose description carries no SCTP section: the own data transport when on.
  void SetDefaultTmxSctp(bool on) { default_tmx_sctp_.store(on); }
  bool default_tmx_sctp() const { return default_tmx_sctp_.load(); }

 private:
  RTCError ApplyDescription_n(bool local, SdpType type, const cricket::SessionDescription* description);
  RTCError ValidateDescription_n(bool local, SdpType type, const cricket::SessionDescription& description) const;
  // The BUNDLE group this description makes effective, if any.
  std::optional<std::vector<std::string>> EffectiveBundleGroup(SdpType type,
                                                              const cricket::SessionDescription& description) const;
  RTCError ApplyContent_n(bool local, SdpType type, const cricket::SessionDescription& description,
                          const cricket::ContentInfo& content);
  // `sdes_crypto`: the content carries SDES keys (its data channels then go through a crypto transport).
  cricket::JsepTransport* MaybeCreateJsepTransport_n(const std::string& mid, bool rtp_content, bool sdes_crypto = false);
  cricket::JsepTransportDescription CreateJsepTransportDescription(const cricket::SessionDescription& description,
                                                                   const cricket::ContentInfo& content,
                                                                   const cricket::TransportInfo& transport_info) const;
  std::vector<int> GetEncryptedHeaderExtensionIds(const cricket::ContentInfo& content) const;
  // `remote`: a remote description may switch the data transport's kind until it started.
  void MapMidToTransport_n(const std::string& mid, cricket::JsepTransport* transport, const cricket::ContentInfo& content,
                           bool remote);
  void RemoveMid_n(const std::string& mid);
  void DestroyUnusedTransports_n();
  void DestroyAllJsepTransports_n();
  cricket::JsepTransport* GetJsepTransportForMid(const std::string& mid) const;
  cricket::JsepTransport* GetJsepTransportByName(const std::string& transport_name) const;
  std::unique_ptr<cricket::P2PTransportChannel> CreateIceTransport_n(const std::string& transport_name,
                                                                     int component);
  std::unique_ptr<cricket::DtlsTransport> CreateDtlsTransport_n(cricket::P2PTransportChannel* ice);
  void SetIceRole_n(cricket::IceRole role);

  void OnTransportWritableState_n(rtc::PacketTransportInternal* transport);
  void OnTransportGatheringState_n(cricket::IceTransportInternal* transport);
  void OnTransportCandidateGathered_n(cricket::IceTransportInternal* transport, const cricket::Candidate& candidate);
  void OnTransportCandidatesRemoved_n(cricket::IceTransportInternal* transport,
                                      const std::vector<cricket::Candidate>& candidates);
  void OnTransportRoleConflict_n(cricket::IceTransportInternal* transport);
  void OnTransportStateChanged_n(cricket::IceTransportInternal* transport);
  void OnTransportCandidatePairChanged_n(const cricket::CandidatePairChangeEvent& event);
  void OnDtlsState_n(cricket::DtlsTransportInternal* transport, cricket::DtlsTransportState state);
  void UpdateAggregateStates_n();

  // Runs `f` on the signaling thread (at once when that is the current thread).
  template <typename F>
  void OnSignaling(F&& f);
  template <typename R, typename F>
  R OnNetwork(F&& f) const;

  rtc::Thread* const signaling_thread_;
  rtc::Thread* const network_thread_;
  cricket::PortAllocator* const port_allocator_;
  const Config config_;
  mutable rtc::AsyncInvoker invoker_;

  // Network thread: transports by the mid that made them, and the transport each mid uses.
  std::map<std::string, std::unique_ptr<cricket::JsepTransport>> jsep_transports_by_name_;
  std::map<std::string, cricket::JsepTransport*> mid_to_transport_;
  std::unique_ptr<cricket::SessionDescription> local_desc_;
  std::unique_ptr<cricket::SessionDescription> remote_desc_;
  // The negotiated BUNDLE group; its first mid owns the transport.
  std::optional<std::vector<std::string>> bundle_group_;
  std::optional<bool> initial_offerer_;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
  cricket::IceConfig ice_config_;
  cricket::IceRole ice_role_ = cricket::ICEROLE_CONTROLLING;
  const uint64_t ice_tiebreaker_;
  std::atomic<bool> default_tmx_sctp_{false};
  // Per data mid: (tmx-sctp, optimize-sctp) of the last remote description applied.
  std::map<std::string, std::pair<bool, bool>> remote_data_flags_;
  bool closed_ = false;
  // Last states computed on the network thread.
  IceConnectionState ice_connection_state_n_ = IceConnectionState::kIceConnectionNew;
  IceConnectionState standardized_ice_connection_state_n_ = IceConnectionState::kIceConnectionNew;
  PeerConnectionState combined_connection_state_n_ = PeerConnectionState::kNew;
  cricket::IceGatheringState ice_gathering_state_n_ = cricket::kIceGatheringNew;

  // Signaling thread copies.
  IceConnectionState ice_connection_state_ = IceConnectionState::kIceConnectionNew;
  IceConnectionState standardized_ice_connection_state_ = IceConnectionState::kIceConnectionNew;
  PeerConnectionState combined_connection_state_ = PeerConnectionState::kNew;
  cricket::IceGatheringState ice_gathering_state_ = cricket::kIceGatheringNew;
};

}  // namespace webrtc

#endif  // PC_JSEP_TRANSPORT_CONTROLLER_H_
