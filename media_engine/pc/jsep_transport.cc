/*
 * Turns local and remote transport descriptions into settings for one ICE and DTLS stack and the
 * RTP transport on top of it, which is plain, SDES-keyed or DTLS-SRTP. Each description is checked
 * first, then applied in the order rtcp-mux, SDES keys, header extension ids, ICE parameters, and
 * then stored. Once an answer meets the opposite description, the DTLS role and the remote
 * fingerprint are set as well. Remote candidates are taken only when both descriptions are there.
 * Upper layers keep raw pointers to lower ones, so detaching and destruction go from the top down.
 */
#include "pc/jsep_transport.h"

#include <utility>

#include "api/jsep.h"
#include "media/sctp/sctp_transport_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace cricket {

using webrtc::RTCError;
using webrtc::RTCErrorType;
using webrtc::SdpType;

namespace {

// Provisional and final answers are both enough to settle the DTLS role; code that must wait for
// the final one tests kAnswer itself.
bool IsAnswer(SdpType type) { return type == SdpType::kAnswer || type == SdpType::kPrAnswer; }

const char* RoleName(ConnectionRole role) {
  switch (role) {
    case CONNECTIONROLE_ACTIVE: return "active";
    case CONNECTIONROLE_PASSIVE: return "passive";
    case CONNECTIONROLE_ACTPASS: return "actpass";
    case CONNECTIONROLE_HOLDCONN: return "holdconn";
    case CONNECTIONROLE_NONE: break;
  }
  return "none";
}

RTCError CheckIceParameters(const TransportDescription& desc) {
  std::string why;
  if (!IceCredentialsValid(desc.ice_ufrag, desc.ice_pwd, &why))
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Invalid ICE parameters: " + why);
  return RTCError::OK();
}

}  // namespace

JsepTransportDescription::JsepTransportDescription() = default;
JsepTransportDescription::JsepTransportDescription(bool rtcp_mux_enabled, const std::vector<CryptoParams>& cryptos,
                                                   const std::vector<int>& encrypted_header_extension_ids,
                                                   int rtp_abs_sendtime_extn_id,
                                                   const TransportDescription& transport_description)
    : rtcp_mux_enabled(rtcp_mux_enabled),
      cryptos(cryptos),
      encrypted_header_extension_ids(encrypted_header_extension_ids),
      rtp_abs_sendtime_extn_id(rtp_abs_sendtime_extn_id),
      transport_desc(transport_description) {}
JsepTransportDescription::JsepTransportDescription(const JsepTransportDescription& from) = default;
JsepTransportDescription::~JsepTransportDescription() = default;
JsepTransportDescription& JsepTransportDescription::operator=(const JsepTransportDescription& from) = default;

// Listens to the DTLS transport through a raw pointer, so the adapter must be destroyed before
// that transport; ~JsepTransport and ActivateRtcpMux keep this order.
DtlsSrtpKeySourceAdapter::DtlsSrtpKeySourceAdapter(DtlsTransportInternal* dtls) : dtls_(dtls) {
  dtls_->SignalDtlsState.connect(this, &DtlsSrtpKeySourceAdapter::OnDtlsState);
}

// Takes ownership of the whole stack. The RTCP pair may be null; the certificate may be null too,
// which turns DTLS negotiation off.
JsepTransport::JsepTransport(const std::string& mid,
                             const rtc::scoped_refptr<rtc::RTCCertificate>& local_certificate,
                             std::unique_ptr<P2PTransportChannel> ice_transport,
                             std::unique_ptr<P2PTransportChannel> rtcp_ice_transport,
                             std::unique_ptr<webrtc::RtpTransport> unencrypted_rtp_transport,
                             std::unique_ptr<webrtc::SrtpTransport> sdes_transport,
                             std::unique_ptr<webrtc::DtlsSrtpTransport> dtls_srtp_transport,
                             std::unique_ptr<DtlsTransport> rtp_dtls_transport,
                             std::unique_ptr<DtlsTransport> rtcp_dtls_transport)
    : mid_(mid),
      local_certificate_(local_certificate),
      ice_transport_(std::move(ice_transport)),
      rtcp_ice_transport_(std::move(rtcp_ice_transport)),
      rtp_dtls_transport_(std::move(rtp_dtls_transport)),
      rtcp_dtls_transport_(std::move(rtcp_dtls_transport)),
      unencrypted_rtp_transport_(std::move(unencrypted_rtp_transport)),
      sdes_transport_(std::move(sdes_transport)),
      dtls_srtp_transport_(std::move(dtls_srtp_transport)) {
  RTC_CHECK(ice_transport_);
  RTC_CHECK(rtp_dtls_transport_);
  // Exactly one kind of RTP transport may be given: SDES alone sums to 0 + 1 + 0 = 1, while two
  // kinds, or none, stop the program here. rtp_transport() relies on it.
  RTC_CHECK_EQ(1, (unencrypted_rtp_transport_ ? 1 : 0) + (sdes_transport_ ? 1 : 0) + (dtls_srtp_transport_ ? 1 : 0));
  // Without an RTCP component from the start, rtcp-mux is required and on.
  rtcp_mux_active_ = !rtcp_dtls_transport_;
  if (dtls_srtp_transport_) {
    rtp_key_source_ = std::make_unique<DtlsSrtpKeySourceAdapter>(rtp_dtls_transport_.get());
    if (rtcp_dtls_transport_)
      rtcp_key_source_ = std::make_unique<DtlsSrtpKeySourceAdapter>(rtcp_dtls_transport_.get());
    // DTLS-SRTP takes its keys from the handshake, so it gets the key source adapters instead of
    // bare packet transports. Without an RTCP component the second pointer is null.
    dtls_srtp_transport_->SetDtlsTransports(rtp_key_source_.get(), rtcp_key_source_.get());
  } else {
    webrtc::RtpTransport* rtp = rtp_transport();
    rtp->SetRtpPacketTransport(rtp_dtls_transport_.get());
    rtp->SetRtcpPacketTransport(rtcp_dtls_transport_.get());
  }
  // Only the RTP component is connected, so the count in the stats covers its pair changes alone.
  ice_transport_->SignalCandidatePairChanged.connect(this, &JsepTransport::OnCandidatePairChanged);
  if (local_certificate_) {
    rtp_dtls_transport_->SetLocalCertificate(local_certificate_);
    if (rtcp_dtls_transport_) rtcp_dtls_transport_->SetLocalCertificate(local_certificate_);
  }
}

JsepTransport::~JsepTransport() {
  // Upper layers first: they hold raw pointers to the transports below.
  sctp_transport_.reset();
  crypto_transport_.reset();
  dtls_srtp_transport_.reset();
  sdes_transport_.reset();
  unencrypted_rtp_transport_.reset();
  rtp_key_source_.reset();
  rtcp_key_source_.reset();
  rtcp_dtls_transport_.reset();
  rtp_dtls_transport_.reset();
  rtcp_ice_transport_.reset();
  ice_transport_.reset();
}

webrtc::RtpTransport* JsepTransport::rtp_transport() const {
  if (dtls_srtp_transport_) return dtls_srtp_transport_.get();
  if (sdes_transport_) return sdes_transport_.get();
  return unencrypted_rtp_transport_.get();
}

SctpTransportInternal* JsepTransport::MaybeCreateSctpTransport(rtc::Thread* network_thread, bool use_tmx_sctp,
                                                               bool optimize_sctp,
                                                               rtc::PacketTransportInternal* packet_transport) {
  // An existing transport is kept when its flavour already fits, or when it has started, even if
  // another flavour is asked for now. An unstarted one of another flavour is replaced, and
  // pointers returned for it earlier become invalid.
  if (sctp_transport_ && ((sctp_is_tmx_ == use_tmx_sctp && sctp_optimize_ == optimize_sctp) || sctp_transport_->started()))
    return sctp_transport_.get();
  RTC_LOG(LS_INFO) << "JsepTransport " << mid_ << ": data channels over " << (use_tmx_sctp ? "tmx-sctp" : "SCTP")
                   << (optimize_sctp ? " (optimized)" : "");
  if (!packet_transport) {
    // The caller's transport takes precedence. Otherwise data goes through the crypto transport if
    // one was made, else straight over DTLS, so CreateCryptoTransport has to come first to have an
    // effect.
    packet_transport = crypto_transport_ ? static_cast<rtc::PacketTransportInternal*>(crypto_transport_.get())
                                         : rtp_dtls_transport_.get();
  }
  sctp_transport_ =
      SctpTransportFactory(network_thread).CreateSctpTransport(packet_transport, use_tmx_sctp, optimize_sctp);
  sctp_is_tmx_ = use_tmx_sctp;
  sctp_optimize_ = optimize_sctp;
  return sctp_transport_.get();
}

CryptoTransport* JsepTransport::CreateCryptoTransport() {
  // Needed only with SDES. Once SCTP exists it is bound to its packet transport, so nothing new is
  // made then; the result is null if none was made before.
  if (!sdes_transport_ || sctp_transport_) return crypto_transport_.get();
  if (!crypto_transport_) {
    RTC_LOG(LS_INFO) << "Creating SdesTransport And CryptoTransport.";
    crypto_transport_ = std::make_unique<CryptoTransport>(rtp_dtls_transport_.get());
  }
  return crypto_transport_.get();
}

void JsepTransport::SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  // Local fingerprints are checked against this certificate and the remote side may have seen one,
  // so it is fixed from the first stored description on.
  if (local_description_ || remote_description_) {
    RTC_LOG(LS_WARNING) << "JsepTransport " << mid_ << ": the certificate cannot change after negotiation";
    return;
  }
  local_certificate_ = certificate;
  rtp_dtls_transport_->SetLocalCertificate(certificate);
  if (rtcp_dtls_transport_) rtcp_dtls_transport_->SetLocalCertificate(certificate);
}

// type is that of the local description itself. The checks come first and leave the state as it
// was; from SetRtcpMux on, a failure does not undo the steps before it.
RTCError JsepTransport::SetLocalJsepTransportDescription(const JsepTransportDescription& jsep_description,
                                                         SdpType type) {
  RTCError error = CheckIceParameters(jsep_description.transport_desc);
  if (!error.ok()) return error;

  const rtc::SSLFingerprint* local_fp = jsep_description.transport_desc.identity_fingerprint.get();
  if (local_fp) {
    if (!local_certificate_)
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Local fingerprint given without a local certificate");
    // The fingerprint is what the peer will check our certificate against, so one made from
    // another certificate would fail its handshake.
    auto own = rtc::SSLFingerprint::CreateFromCertificate(*local_certificate_);
    if (!own || !(*own == *local_fp))
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Local fingerprint does not match the local certificate");
  }

  // An answer decides the DTLS role; check it before anything changes.
  std::optional<rtc::SSLRole> role;
  // The role is only a trial result here: NegotiateAndSetDtlsParameters works it out again once
  // the description is stored.
  if (IsAnswer(type) && remote_description_) {
    error = NegotiateDtlsRole(type, jsep_description.transport_desc.connection_role,
                              remote_description_->transport_desc.connection_role, &role);
    if (!error.ok()) return error;
  }

  if (!SetRtcpMux(jsep_description.rtcp_mux_enabled, type, CS_LOCAL))
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to set up rtcp-mux for " + mid_);
  if (sdes_transport_ && !SetSdes(jsep_description.cryptos, jsep_description.encrypted_header_extension_ids, type,
                                  CS_LOCAL))
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to set up SDES keys for " + mid_);
  // Our description names the ids we receive with, the remote one those we send with, hence the
  // opposite call in the remote setter.
  if (dtls_srtp_transport_)
    dtls_srtp_transport_->UpdateRecvEncryptedHeaderExtensionIds(jsep_description.encrypted_header_extension_ids);

  const IceParameters ice = jsep_description.transport_desc.GetIceParameters();
  // Compared with the stored description, so this must run before local_description_ is replaced.
  // The first description is not a restart.
  const bool ice_restarting =
      local_description_ && local_description_->transport_desc.GetIceParameters() != ice;
  if (ice_restarting) RTC_LOG(LS_INFO) << "JsepTransport " << mid_ << ": local ICE restart";
  ice_transport_->SetIceParameters(ice);
  if (rtcp_ice_transport_) rtcp_ice_transport_->SetIceParameters(ice);
  // New credentials fulfil a requested restart; a description that repeats the old ones leaves the
  // flag set.
  if (ice_restarting || !local_description_) needs_ice_restart_ = false;

  local_description_ = std::make_unique<JsepTransportDescription>(jsep_description);
  if (IsAnswer(type) && remote_description_) {
    error = NegotiateAndSetDtlsParameters(type);
    if (!error.ok()) return error;
  }
  return RTCError::OK();
}

RTCError JsepTransport::SetRemoteJsepTransportDescription(const JsepTransportDescription& jsep_description,
                                                          SdpType type) {
  RTCError error = CheckIceParameters(jsep_description.transport_desc);
  if (!error.ok()) return error;

  const rtc::SSLFingerprint* remote_fp = jsep_description.transport_desc.identity_fingerprint.get();
  if (local_certificate_ && !remote_fp)
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "DTLS is on and the remote description of " + mid_ + " has no fingerprint");
  if (local_certificate_ && remote_fp) {
    // Built only to see whether the algorithm is known, so that a bad one is refused before state
    // changes. The object is not used further.
    auto check = rtc::SSLFingerprint::CreateUniqueFromRfc4572(remote_fp->algorithm,
                                                              remote_fp->GetRfc4572Fingerprint());
    if (!check)
      return RTCError(RTCErrorType::INVALID_PARAMETER,
                      "Unsupported remote fingerprint algorithm \"" + remote_fp->algorithm + "\"");
  }

  std::optional<rtc::SSLRole> role;
  if (IsAnswer(type) && local_description_) {
    // The remote side answers, so the local one made the offer and kOffer is passed, not type.
    // With local actpass and remote active, kAnswer would swap the two and refuse actpass as an
    // answer.
    error = NegotiateDtlsRole(SdpType::kOffer, local_description_->transport_desc.connection_role,
                              jsep_description.transport_desc.connection_role, &role);
    if (!error.ok()) return error;
  }

  if (!SetRtcpMux(jsep_description.rtcp_mux_enabled, type, CS_REMOTE))
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to set up rtcp-mux for " + mid_);
  if (sdes_transport_ && !SetSdes(jsep_description.cryptos, jsep_description.encrypted_header_extension_ids, type,
                                  CS_REMOTE))
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to set up SDES keys for " + mid_);
  if (dtls_srtp_transport_)
    dtls_srtp_transport_->UpdateSendEncryptedHeaderExtensionIds(jsep_description.encrypted_header_extension_ids);

  const IceParameters ice = jsep_description.transport_desc.GetIceParameters();
  if (remote_description_ && remote_description_->transport_desc.GetIceParameters() != ice)
    RTC_LOG(LS_INFO) << "JsepTransport " << mid_ << ": remote ICE restart";
  ice_transport_->SetRemoteIceMode(jsep_description.transport_desc.ice_mode);
  ice_transport_->SetRemoteIceParameters(ice);
  if (rtcp_ice_transport_) {
    rtcp_ice_transport_->SetRemoteIceMode(jsep_description.transport_desc.ice_mode);
    rtcp_ice_transport_->SetRemoteIceParameters(ice);
  }

  remote_description_ = std::make_unique<JsepTransportDescription>(jsep_description);
  if (IsAnswer(type) && local_description_) {
    error = NegotiateAndSetDtlsParameters(SdpType::kOffer);
    if (!error.ok()) return error;
  }
  return RTCError::OK();
}

// Works out the role without applying it, so it can serve as a check. Without a local certificate
// it succeeds and leaves the result empty; callers that need a role must test the certificate
// first.
RTCError JsepTransport::NegotiateDtlsRole(SdpType local_description_type, ConnectionRole local_role,
                                          ConnectionRole remote_role,
                                          std::optional<rtc::SSLRole>* negotiated_role) {
  negotiated_role->reset();
  if (!local_certificate_) return RTCError::OK();  // no DTLS
  const bool local_is_answerer = IsAnswer(local_description_type);
  const ConnectionRole offer_role = local_is_answerer ? remote_role : local_role;
  ConnectionRole answer_role = local_is_answerer ? local_role : remote_role;
  // An answer without setup takes the default of RFC 4145: active.
  if (answer_role == CONNECTIONROLE_NONE) answer_role = CONNECTIONROLE_ACTIVE;
  if (answer_role != CONNECTIONROLE_ACTIVE && answer_role != CONNECTIONROLE_PASSIVE)
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    std::string("The answer's setup must be active or passive, not ") + RoleName(answer_role));
  // An offer of actpass, or with no setup, accepts either answer; a fixed one needs its opposite.
  // Active answered by active is refused, as both would start the handshake, and a holdconn offer
  // is refused with either answer.
  const bool offer_ok = offer_role == CONNECTIONROLE_ACTPASS || offer_role == CONNECTIONROLE_NONE ||
                        (offer_role == CONNECTIONROLE_ACTIVE && answer_role == CONNECTIONROLE_PASSIVE) ||
                        (offer_role == CONNECTIONROLE_PASSIVE && answer_role == CONNECTIONROLE_ACTIVE);
  if (!offer_ok)
    return RTCError(RTCErrorType::INVALID_PARAMETER, std::string("Setup ") + RoleName(answer_role) +
                                                         " does not answer setup " + RoleName(offer_role));
  // The active side is the DTLS client.
  const bool answerer_is_client = answer_role == CONNECTIONROLE_ACTIVE;
  // Local is the client if it answers as active, or if it offered and the peer answered passive.
  // Offering actpass and getting active: false == true does not hold, so local is the server.
  const bool local_is_client = local_is_answerer == answerer_is_client;
  *negotiated_role = local_is_client ? rtc::SSL_CLIENT : rtc::SSL_SERVER;

  rtc::SSLRole current;
  // Once the transport has left its new state the role is fixed. Renegotiation passes only if it
  // comes to the same role.
  if (rtp_dtls_transport_->dtls_state() != DTLS_TRANSPORT_NEW && rtp_dtls_transport_->GetDtlsRole(&current) &&
      current != **negotiated_role)
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "The DTLS role of " + mid_ + " cannot change without a new transport");
  return RTCError::OK();
}

// Both descriptions must be stored, as they are read without a check. The role is set on the RTP
// and, if present, RTCP transports before the fingerprint is applied.
RTCError JsepTransport::NegotiateAndSetDtlsParameters(SdpType local_description_type) {
  if (!local_certificate_) return RTCError::OK();
  std::optional<rtc::SSLRole> role;
  RTCError error = NegotiateDtlsRole(local_description_type, local_description_->transport_desc.connection_role,
                                     remote_description_->transport_desc.connection_role, &role);
  if (!error.ok()) return error;
  RTC_DCHECK(role);
  const rtc::SSLFingerprint* fp = remote_description_->transport_desc.identity_fingerprint.get();
  for (DtlsTransport* dtls : {rtp_dtls_transport_.get(), rtcp_dtls_transport_.get()}) {
    if (!dtls) continue;
    if (!dtls->SetDtlsRole(*role))
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to set the DTLS role of " + mid_);
  }
  return SetRemoteFingerprint(fp);
}

RTCError JsepTransport::SetRemoteFingerprint(const rtc::SSLFingerprint* fingerprint) {
  if (!fingerprint)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "No remote fingerprint for the DTLS transport of " + mid_);
  for (DtlsTransport* dtls : {rtp_dtls_transport_.get(), rtcp_dtls_transport_.get()}) {
    if (!dtls) continue;
    if (!dtls->SetRemoteFingerprint(fingerprint->algorithm, fingerprint->digest.cdata(),
                                    fingerprint->digest.size()))
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to apply the remote fingerprint of " + mid_);
  }
  // Recorded only after each existing transport has taken it, so the field does not run ahead of
  // them.
  remote_fingerprint_ = std::make_unique<rtc::SSLFingerprint>(*fingerprint);
  return RTCError::OK();
}

// An offer only records the wish, and a final answer decides. Types other than offer and answer
// return false, which the setters report as an error.
bool JsepTransport::SetRtcpMux(bool enable, SdpType type, ContentSource source) {
  if (rtcp_mux_active_ && !rtcp_dtls_transport_) {
    // Only one component exists: the peer must multiplex RTCP.
    if (!enable) RTC_LOG(LS_WARNING) << "JsepTransport " << mid_ << ": rtcp-mux is required";
    // Also holds after activation: the RTCP transport is gone, so a later description without
    // rtcp-mux is refused.
    return enable;
  }
  if (type == SdpType::kOffer) {
    rtcp_mux_offered_ = enable;
    return true;
  }
  if (IsAnswer(type)) {
    if (enable && rtcp_mux_offered_ && !*rtcp_mux_offered_) {
      RTC_LOG(LS_WARNING) << "JsepTransport " << mid_ << ": rtcp-mux answered but not offered";
      return false;
    }
    // A provisional answer does not activate anything, because activation destroys the RTCP
    // transport and could not be taken back if the final answer declines.
    if (enable && type == SdpType::kAnswer) ActivateRtcpMux();
    if (type == SdpType::kAnswer) rtcp_mux_offered_.reset();
    return true;
  }
  (void)source;
  return false;
}

// The RTP transport is first detached from the RTCP transports, and listeners are told, before
// they are destroyed; otherwise it would keep dangling pointers. Within the stack the key source
// goes first, then DTLS, then ICE. A second call does nothing.
void JsepTransport::ActivateRtcpMux() {
  if (rtcp_mux_active_) return;
  rtcp_mux_active_ = true;
  if (dtls_srtp_transport_) {
    dtls_srtp_transport_->SetDtlsTransports(rtp_key_source_.get(), nullptr);
  } else {
    rtp_transport()->SetRtcpPacketTransport(nullptr);
  }
  rtp_transport()->SetRtcpMuxEnabled(true);
  SignalRtcpMuxActive();
  rtcp_key_source_.reset();
  rtcp_dtls_transport_.reset();
  rtcp_ice_transport_.reset();
}

bool JsepTransport::SetSdes(const std::vector<CryptoParams>& cryptos, const std::vector<int>& extension_ids,
                            SdpType type, ContentSource source) {
  // A section without SDES entries (data, or a peer without SDES) keys nothing; its answer must not either.
  if (type == SdpType::kOffer && cryptos.empty()) {
    sdes_offer_empty_ = true;
    return true;
  }
  // Example: an empty offer sets the flag, an empty provisional answer passes and keeps it, and
  // the final answer must be empty as well and then clears it. The negotiator sees none of this.
  if (IsAnswer(type) && sdes_offer_empty_) {
    if (type == SdpType::kAnswer) sdes_offer_empty_ = false;
    return cryptos.empty();
  }
  if (type == SdpType::kOffer) sdes_offer_empty_ = false;
  bool ok = false;
  switch (type) {
    case SdpType::kOffer: ok = sdes_negotiator_.SetOffer(cryptos, source); break;
    case SdpType::kPrAnswer: ok = sdes_negotiator_.SetProvisionalAnswer(cryptos, source); break;
    case SdpType::kAnswer: ok = sdes_negotiator_.SetAnswer(cryptos, source); break;
    default: break;
  }
  if (!ok) return false;
  // Kept at the offer already, since the keys are applied only at the answer and need the ids of
  // both sides.
  if (source == CS_LOCAL)
    recv_extension_ids_ = extension_ids;
  else
    send_extension_ids_ = extension_ids;
  // An offer only feeds the negotiator. An answer that leaves it inactive also succeeds, with no
  // keys applied.
  if (!IsAnswer(type) || !sdes_negotiator_.IsActive()) return true;
  auto send_key = sdes_negotiator_.send_key();
  auto recv_key = sdes_negotiator_.recv_key();
  if (!sdes_transport_->SetRtpParams(*sdes_negotiator_.send_crypto_suite(), send_key.data(),
                                     static_cast<int>(send_key.size()), send_extension_ids_,
                                     *sdes_negotiator_.recv_crypto_suite(), recv_key.data(),
                                     static_cast<int>(recv_key.size()), recv_extension_ids_))
    return false;
  // Data over SDES uses the same negotiated keys as RTP; true goes with the sending key, false
  // with the receiving one. A crypto transport must exist by this point to get them.
  if (crypto_transport_) {
    crypto_transport_->SetCryptoParamters(true, *sdes_negotiator_.send_crypto_suite(), send_key.data(), send_key.size());
    crypto_transport_->SetCryptoParamters(false, *sdes_negotiator_.recv_crypto_suite(), recv_key.data(),
                                          recv_key.size());
  }
  return true;
}

// Candidates are added one by one, so those before a refused one stay added.
RTCError JsepTransport::AddRemoteCandidates(const std::vector<Candidate>& candidates) {
  if (!local_description_ || !remote_description_)
    return RTCError(RTCErrorType::INVALID_STATE,
                    mid_ + " is not ready for remote candidates: a description is missing");
  for (const Candidate& c : candidates) {
    P2PTransportChannel* ice = nullptr;
    // RTP goes to the main channel and RTCP to its own, which is null under rtcp-mux; another
    // component leaves ice null and ends in the error.
    if (c.component() == ICE_CANDIDATE_COMPONENT_RTP) ice = ice_transport_.get();
    else if (c.component() == ICE_CANDIDATE_COMPONENT_RTCP) ice = rtcp_ice_transport_.get();
    if (!ice) {
      // RTCP candidates after rtcp-mux took effect are expected from peers that offered both.
      if (c.component() == ICE_CANDIDATE_COMPONENT_RTCP && rtcp_mux_active_) continue;
      return RTCError(RTCErrorType::INVALID_PARAMETER,
                      "Candidate for unknown component " + std::to_string(c.component()) + " of " + mid_);
    }
    ice->AddRemoteCandidate(c);
  }
  return RTCError::OK();
}

RTCError JsepTransport::RemoveRemoteCandidates(const std::vector<Candidate>& candidates) {
  for (const Candidate& c : candidates) {
    // Anything but RTCP goes to the RTP channel. A removal for the RTCP channel after rtcp-mux
    // destroyed it has nothing left to act on and still succeeds.
    P2PTransportChannel* ice = c.component() == ICE_CANDIDATE_COMPONENT_RTCP ? rtcp_ice_transport_.get()
                                                                              : ice_transport_.get();
    if (ice) ice->RemoveRemoteCandidate(c);
  }
  return RTCError::OK();
}

void JsepTransport::SetNeedsIceRestartFlag() {
  // Only the first request is logged. The flag lasts until a local description brings new ICE
  // credentials.
  if (!needs_ice_restart_) {
    needs_ice_restart_ = true;
    RTC_LOG(LS_INFO) << "JsepTransport " << mid_ << ": the next local offer restarts ICE";
  }
}

void JsepTransport::OnCandidatePairChanged(const CandidatePairChangeEvent& /*event*/) {
  ++selected_candidate_pair_changes_;
}

std::optional<rtc::SSLRole> JsepTransport::GetDtlsRole() const {
  rtc::SSLRole role;
  if (!rtp_dtls_transport_->GetDtlsRole(&role)) return std::nullopt;
  return role;
}

bool JsepTransport::GetStats(TransportStats* stats) {
  stats->transport_name = mid_;
  // The list is rebuilt, so a reused stats object keeps no old entries. With a separate RTCP
  // transport there are two entries, RTP first; under rtcp-mux just one.
  stats->channel_stats.clear();
  bool ok = GetTransportStats(rtp_dtls_transport_.get(), ice_transport_.get(), stats);
  if (rtcp_dtls_transport_) ok &= GetTransportStats(rtcp_dtls_transport_.get(), rtcp_ice_transport_.get(), stats);
  return ok;
}

bool JsepTransport::GetTransportStats(DtlsTransport* dtls, P2PTransportChannel* ice, TransportStats* stats) {
  TransportChannelStats s;
  s.component = dtls->component();
  s.dtls_state = dtls->dtls_state();
  rtc::SSLRole role;
  if (dtls->GetDtlsRole(&role)) s.dtls_role = role;
  dtls->GetSrtpCryptoSuite(&s.srtp_crypto_suite);
  dtls->GetSslCipherSuite(&s.ssl_cipher_suite);
  dtls->GetSslVersionBytes(&s.tls_version);
  if (local_certificate_) s.local_certificate = local_certificate_->GetSSLCertificateChain().Clone();
  if (auto chain = dtls->GetRemoteSSLCertChain()) s.remote_certificate = std::move(chain);

  IceTransportStats& is = s.ice_transport_stats;
  ice->GetStats(&is.connection_infos);
  // Totals cover each connection of the channel, not just the selected one: 1000 and 200 bytes
  // sent add up to 1200.
  for (const ConnectionInfo& info : is.connection_infos) {
    is.bytes_sent += info.sent_total_bytes;
    is.bytes_received += info.recv_total_bytes;
    is.packets_sent += info.sent_total_packets;
  }
  for (Port* port : ice->ports())
    for (const Candidate& c : port->Candidates()) is.candidate_stats_list.emplace_back(c);
  is.selected_candidate_pair_changes = selected_candidate_pair_changes_;
  is.ice_role = ice->GetIceRole();
  is.ice_state = ice->GetIceTransportState();
  if (local_description_) is.ice_local_username_fragment = local_description_->transport_desc.ice_ufrag;
  stats->channel_stats.push_back(std::move(s));
  return true;
}

}  // namespace cricket
