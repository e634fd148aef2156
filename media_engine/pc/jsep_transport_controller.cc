/*
 * Turns local and remote session descriptions into a set of ICE, DTLS, RTP and SCTP transports,
 * one for each unbundled media section and one shared by a BUNDLE group. A description is
 * validated in full first, then applied section by section, which creates transports, maps mids
 * onto them and destroys those no mid uses. Transport state lives on the network thread: public
 * calls block on it through OnNetwork, and results go back through OnSignaling. Signals from
 * single transports lead to a fresh count over the whole set, and only changes in the four
 * aggregate states are posted to the signaling thread.
 */
#include "pc/jsep_transport_controller.h"

#include <algorithm>
#include <utility>

#include "api/jsep.h"
#include "api/rtp_parameters.h"
#include "pc/session_description.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"

namespace webrtc {

using cricket::ContentInfo;
using cricket::JsepTransport;
using cricket::SessionDescription;

namespace {

// A provisional answer counts as an answer here: it is checked against the offer, puts its BUNDLE
// group into effect and lets unused transports go.
bool IsAnswer(SdpType type) { return type == SdpType::kAnswer || type == SdpType::kPrAnswer; }

// For descriptions or candidates with bad content. Failures caused by the controller's own state
// build their RTCError directly, with INVALID_STATE or INTERNAL_ERROR.
RTCError Error(const std::string& message) { return RTCError(RTCErrorType::INVALID_PARAMETER, message); }

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when one is added. The final return covers values outside the enum.
const char* IceConnectionStateToString(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::kIceConnectionNew: return "new";
    case IceConnectionState::kIceConnectionChecking: return "checking";
    case IceConnectionState::kIceConnectionConnected: return "connected";
    case IceConnectionState::kIceConnectionCompleted: return "completed";
    case IceConnectionState::kIceConnectionFailed: return "failed";
    case IceConnectionState::kIceConnectionDisconnected: return "disconnected";
    case IceConnectionState::kIceConnectionClosed: return "closed";
  }
  return "unknown";
}

const char* PeerConnectionStateToString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::kNew: return "new";
    case PeerConnectionState::kConnecting: return "connecting";
    case PeerConnectionState::kConnected: return "connected";
    case PeerConnectionState::kDisconnected: return "disconnected";
    case PeerConnectionState::kFailed: return "failed";
    case PeerConnectionState::kClosed: return "closed";
  }
  return "unknown";
}

// A null thread stands for the thread that constructs the controller. With both null, signaling
// and network are the same thread, so OnSignaling and OnNetwork run their work inline. The random
// tiebreaker is drawn once and shared by the transports created later.
JsepTransportController::JsepTransportController(rtc::Thread* signaling_thread, rtc::Thread* network_thread,
                                                 cricket::PortAllocator* port_allocator, Config config)
    : signaling_thread_(signaling_thread ? signaling_thread : rtc::Thread::Current()),
      network_thread_(network_thread ? network_thread : rtc::Thread::Current()),
      port_allocator_(port_allocator),
      config_(std::move(config)),
      ice_tiebreaker_(rtc::CreateRandomId64()) {
  // Each ICE channel is built on this allocator, so a null one stops the process here rather than
  // at the first description.
  RTC_CHECK(port_allocator_);
}

// Relays a signal of an ICE channel. The info is captured by value because the lambda may run
// after this call has returned.
void JsepTransportController::OnSelectConnectionAdapterChange(rtc::AdapterInfo info) {
  OnSignaling([this, info] { SignalSelectConnectionAdapterChange(info); });
}

void JsepTransportController::OnAdapterInfo(std::vector<rtc::NetWorkInfo> adapters) {
  OnSignaling([this, adapters = std::move(adapters)] { SignalAdapterInfo(adapters); });
}

// Blocks until the network thread has torn the transports down: they may only be destroyed there,
// and their signals lead back into this object, which must still exist at that point.
JsepTransportController::~JsepTransportController() {
  OnNetwork<void>([this] { DestroyAllJsepTransports_n(); });
}

// Runs `f` inline on the signaling thread, otherwise posts it and returns at once. A posted `f`
// outlives the caller's frame, so callers must capture by value, never by reference to locals.
template <typename F>
void JsepTransportController::OnSignaling(F&& f) {
  if (signaling_thread_->IsCurrent()) {
    f();
    return;
  }
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, std::forward<F>(f));
}

// Runs `f` on the network thread and waits for its result, which is why the callers can capture
// their arguments by reference. `R` has to be named by the caller. As the calling thread is
// blocked, network-thread code must not in turn wait for it; OnSignaling posts for that reason.
template <typename R, typename F>
R JsepTransportController::OnNetwork(F&& f) const {
  if (network_thread_->IsCurrent()) return f();
  return network_thread_->Invoke<R>(RTC_FROM_HERE, std::forward<F>(f));
}

// The certificate can be set once. Setting the same object again succeeds; the comparison is by
// pointer, so another object with equal content is refused. A null certificate fails whether or
// not one is already set.
bool JsepTransportController::SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  return OnNetwork<bool>([&] {
    if (certificate_) {
      if (certificate_ == certificate) return true;
      RTC_LOG(LS_WARNING) << "The local certificate cannot change";
      return false;
    }
    // MaybeCreateJsepTransport_n takes a null `certificate_` to mean that none was set, so null
    // must not pass for a successful call.
    if (!certificate) return false;
    certificate_ = certificate;
    for (auto& entry : jsep_transports_by_name_) entry.second->SetLocalCertificate(certificate);
    return true;
  });
}

rtc::scoped_refptr<rtc::RTCCertificate> JsepTransportController::GetLocalCertificate(const std::string& mid) const {
  return OnNetwork<rtc::scoped_refptr<rtc::RTCCertificate>>([&] {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->GetLocalCertificate() : nullptr;
  });
}

// Reads the RTP component's DTLS transport only. Null when the mid has no transport; for a bundled
// mid this is the chain of the group's shared transport.
std::unique_ptr<rtc::SSLCertChain> JsepTransportController::GetRemoteSSLCertChain(const std::string& mid) const {
  return OnNetwork<std::unique_ptr<rtc::SSLCertChain>>([&]() -> std::unique_ptr<rtc::SSLCertChain> {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->rtp_dtls_transport()->GetRemoteSSLCertChain() : nullptr;
  });
}

// The config is also kept, because CreateIceTransport_n gives it to channels made later; without
// that, old and new transports would run with different settings.
void JsepTransportController::SetIceConfig(const cricket::IceConfig& config) {
  OnNetwork<void>([&] {
    ice_config_ = config;
    for (auto& entry : jsep_transports_by_name_) {
      entry.second->ice_transport()->SetIceConfig(config);
      if (entry.second->rtcp_ice_transport()) entry.second->rtcp_ice_transport()->SetIceConfig(config);
    }
  });
}

void JsepTransportController::SetIceRole(cricket::IceRole role) {
  OnNetwork<void>([&] { SetIceRole_n(role); });
}

// One role holds for the whole controller. It is stored for channels still to be created and
// pushed to the existing ones, RTCP components included, so that they do not disagree.
void JsepTransportController::SetIceRole_n(cricket::IceRole role) {
  ice_role_ = role;
  for (auto& entry : jsep_transports_by_name_) {
    entry.second->ice_transport()->SetIceRole(role);
    if (entry.second->rtcp_ice_transport()) entry.second->rtcp_ice_transport()->SetIceRole(role);
  }
}

RTCError JsepTransportController::SetLocalDescription(SdpType type, const SessionDescription* description) {
  return OnNetwork<RTCError>([&] { return ApplyDescription_n(true, type, description); });
}

RTCError JsepTransportController::SetRemoteDescription(SdpType type, const SessionDescription* description) {
  return OnNetwork<RTCError>([&] { return ApplyDescription_n(false, type, description); });
}

// Gives the group that would be in force once `description` is applied, without changing anything.
// Validation and application both call it and so agree on which sections share a transport. The
// first mid returned owns the transport, and a group is never returned empty, since callers use
// front() unchecked.
std::optional<std::vector<std::string>> JsepTransportController::EffectiveBundleGroup(
    SdpType type, const SessionDescription& description) const {
  if (config_.bundle_policy == BundlePolicy::kBundlePolicyMaxCompat && !IsAnswer(type)) return bundle_group_;
  const cricket::ContentGroup* group = description.GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
  // An offer's group takes effect with its answer, except under max-bundle where only one transport is wanted.
  if (!IsAnswer(type) && config_.bundle_policy != BundlePolicy::kBundlePolicyMaxBundle) return bundle_group_;
  // An answer without a group ends bundling. An offer gets this far only under max-bundle, and
  // there a missing group leaves the current one in force.
  if (!group) return IsAnswer(type) ? std::nullopt : bundle_group_;
  std::vector<std::string> mids;
  // Rejected sections drop out, which can hand ownership to the next mid: a group "0 1 2" with
  // section 0 rejected gives {1, 2}, and mid 1 is then the one whose transport description is
  // applied.
  for (const std::string& mid : group->content_names()) {
    const ContentInfo* content = description.GetContentByName(mid);
    if (content && !content->rejected) mids.push_back(mid);
  }
  if (mids.empty()) return std::nullopt;
  return mids;
}

// Checks the whole description before a transport is touched and changes no state, so a
// description refused here leaves the controller exactly as it was.
RTCError JsepTransportController::ValidateDescription_n(bool local, SdpType type,
                                                        const SessionDescription& description) const {
  if (type == SdpType::kRollback) return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "Rollback is not supported");
  // An answer is checked against the other side's last applied description: a local answer against
  // the remote one, a remote answer against the local one.
  const SessionDescription* offer = local ? remote_desc_.get() : local_desc_.get();
  if (IsAnswer(type)) {
    if (!offer) return RTCError(RTCErrorType::INVALID_STATE, "An answer without an offer");
    for (const ContentInfo& content : description.contents()) {
      if (!offer->GetContentByName(content.name))
        return Error("The answer has a media section with mid \"" + content.name + "\" that the offer lacks");
    }
    const cricket::ContentGroup* answer_group = description.GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
    const cricket::ContentGroup* offer_group = offer->GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
    // An answer may shrink the offered group but not extend it. If the offer bundles "0 1" and
    // leaves 2 alone, the answer group "0" passes and "0 1 2" fails on mid 2.
    if (answer_group) {
      for (const std::string& mid : answer_group->content_names()) {
        if (!offer_group || !offer_group->HasContentName(mid))
          return Error("The answer's BUNDLE group has mid \"" + mid + "\" that the offer did not bundle");
      }
    }
  }
  const cricket::ContentGroup* group = description.GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
  if (group) {
    for (const std::string& mid : group->content_names()) {
      if (!description.GetContentByName(mid))
        return Error("The BUNDLE group names mid \"" + mid + "\" that has no media section");
    }
  }
  // One live section needs only one transport and so satisfies max-bundle without a group. With
  // two or more, a missing group would mean separate transports.
  if (config_.bundle_policy == BundlePolicy::kBundlePolicyMaxBundle && !local && IsAnswer(type) && !group) {
    size_t live = 0;
    for (const ContentInfo& content : description.contents()) live += content.rejected ? 0 : 1;
    if (live > 1) return Error("max-bundle requires a BUNDLE group in the answer");
  }

  // For an offer outside max-bundle this is the group already in force, not the one offered. In a
  // first offer "0 1" no group is in force yet, so both sections need valid ICE credentials of
  // their own; in a later offer section 1 may go without, as it follows section 0.
  std::optional<std::vector<std::string>> bundle = EffectiveBundleGroup(type, description);
  for (const ContentInfo& content : description.contents()) {
    // A rejected section gets no transport, so it may lack a description, rtcp-mux and ICE
    // credentials.
    if (content.rejected) continue;
    const bool bundled_follower =
        bundle && std::find(bundle->begin(), bundle->end(), content.name) != bundle->end() &&
        content.name != bundle->front();
    const cricket::MediaContentDescription* media = content.media_description();
    if (!media) return Error("Media section \"" + content.name + "\" has no description");
    if (content.type == cricket::MediaProtocolType::kRtp && !media->rtcp_mux() &&
        config_.rtcp_mux_policy == RtcpMuxPolicy::kRtcpMuxPolicyRequire)
      return Error("rtcp-mux is required and media section \"" + content.name + "\" lacks it");
    // The rtcp-mux check above applies to followers too. The transport checks below do not,
    // because ApplyContent_n ignores a follower's own transport description and uses that of the
    // group's first mid.
    if (bundled_follower) continue;
    const cricket::TransportInfo* info = description.GetTransportInfoByName(content.name);
    if (!info) return Error("Media section \"" + content.name + "\" has no transport description");
    std::string why;
    if (!cricket::IceCredentialsValid(info->description.ice_ufrag, info->description.ice_pwd, &why))
      return Error("Invalid ICE parameters of \"" + content.name + "\": " + why);
  }
  return RTCError::OK();
}

// Validates, settles the ICE role, stores a copy of the description, then applies its sections.
// The role comes before the sections because transports created for them start with `ice_role_`.
// The stored copy and the BUNDLE group go back to their previous values if a section fails.
RTCError JsepTransportController::ApplyDescription_n(bool local, SdpType type,
                                                     const SessionDescription* description) {
  if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "The transport controller is closed");
  if (!description) return Error("No session description");
  RTCError error = ValidateDescription_n(local, type, *description);
  if (!error.ok()) {
    RTC_LOG(LS_WARNING) << "Rejected " << (local ? "local" : "remote") << " description: " << error.message();
    return error;
  }

  // The offering side controls ICE: a local offer makes this side controlling, a remote offer
  // makes it controlled.
  if (!initial_offerer_ && type == SdpType::kOffer) {
    initial_offerer_ = local;
    SetIceRole_n(local ? cricket::ICEROLE_CONTROLLING : cricket::ICEROLE_CONTROLLED);
  }
  // A full agent facing a lite one always controls (RFC 8445 section 6.1.1).
  if (!local && config_.local_ice_mode == cricket::ICEMODE_FULL) {
    // One ICE-lite section is enough, because the role is shared by all transports rather than
    // kept per section.
    bool remote_lite = false;
    for (const cricket::TransportInfo& info : description->transport_infos())
      remote_lite |= info.description.ice_mode == cricket::ICEMODE_LITE;
    if (remote_lite && ice_role_ != cricket::ICEROLE_CONTROLLING) SetIceRole_n(cricket::ICEROLE_CONTROLLING);
  }
  // A lite agent is always controlled, so this comes last and overrides the role derived from who
  // offered.
  if (config_.local_ice_mode == cricket::ICEMODE_LITE && ice_role_ != cricket::ICEROLE_CONTROLLED)
    SetIceRole_n(cricket::ICEROLE_CONTROLLED);

  std::unique_ptr<SessionDescription>& slot = local ? local_desc_ : remote_desc_;
  // The old description is moved aside, not dropped, so that it can be put back if a section
  // fails.
  std::unique_ptr<SessionDescription> previous = std::move(slot);
  const std::optional<std::vector<std::string>> previous_bundle = bundle_group_;
  // The caller keeps its own object, so a clone is stored. `desc` and the pointers in `order`
  // refer into this clone and stay valid only while `slot` holds it.
  slot = description->Clone();
  const SessionDescription& desc = *slot;

  // Must be set before the sections are applied: ApplyContent_n and CreateJsepTransportDescription
  // read `bundle_group_` to find the owner and its followers.
  bundle_group_ = EffectiveBundleGroup(type, desc);

  // The bundle's own content first, so its transport exists before the others map onto it.
  std::vector<const ContentInfo*> order;
  // Only the group's first mid moves; the others keep their order. Sections 0, 1, 2 with a group
  // led by 1 are applied as 1, 0, 2.
  for (const ContentInfo& content : desc.contents()) {
    if (bundle_group_ && content.name == bundle_group_->front())
      order.insert(order.begin(), &content);
    else
      order.push_back(&content);
  }
  for (const ContentInfo* content : order) {
    error = ApplyContent_n(local, type, desc, *content);
    if (!error.ok()) {
      RTC_LOG(LS_WARNING) << "Failed to apply the " << (local ? "local" : "remote") << " description: "
                          << error.message();
      // The next description is checked against the last one that was accepted.
      slot = std::move(previous);
      // The move above destroyed the clone that `desc` and `order` point into, so neither may be
      // used from here on.
      bundle_group_ = previous_bundle;
      return error;
    }
  }
  // While an offer is open, sections that may yet be bundled keep their own transports. The answer
  // settles the mapping, and transports left without a mid can go.
  if (IsAnswer(type)) DestroyUnusedTransports_n();
  UpdateAggregateStates_n();
  return RTCError::OK();
}

// A section takes one of three paths: rejected ones lose their mapping, followers in a BUNDLE
// group are mapped onto the owner's transport, and the rest get their description applied to a
// transport found or created for them.
RTCError JsepTransportController::ApplyContent_n(bool local, SdpType type, const SessionDescription& description,
                                                 const ContentInfo& content) {
  const bool data = content.type == cricket::MediaProtocolType::kSctp;
  if (content.rejected) {
    RemoveMid_n(content.name);
    return RTCError::OK();
  }
  const bool in_bundle =
      bundle_group_ && std::find(bundle_group_->begin(), bundle_group_->end(), content.name) != bundle_group_->end();
  // The section's own ICE and DTLS parameters are not applied. A transport it had before loses
  // this mid here and is destroyed by the next DestroyUnusedTransports_n if no other mid uses it.
  if (in_bundle && content.name != bundle_group_->front()) {
    JsepTransport* bundle_transport = GetJsepTransportForMid(bundle_group_->front());
    if (!bundle_transport) return RTCError(RTCErrorType::INTERNAL_ERROR, "The BUNDLE transport is missing");
    MapMidToTransport_n(content.name, bundle_transport, content, !local);
    return RTCError::OK();
  }

  const cricket::TransportInfo* info = description.GetTransportInfoByName(content.name);
  RTC_DCHECK(info);  // validated
  // For the owner of a group this may be a transport created under another mid. If mid 0 made the
  // transport and is now rejected, mid 1 leads the group and keeps using that running transport
  // instead of starting ICE and DTLS afresh.
  JsepTransport* transport = GetJsepTransportForMid(content.name);
  // A mid that left the BUNDLE group gets a transport of its own again.
  if (transport && transport->mid() != content.name && !in_bundle) transport = nullptr;
  // Reached for a new mid, and for one that has just left a group. In the second case a transport
  // still stored under the mid's own name is picked up again instead of being created.
  if (!transport) {
    const cricket::MediaContentDescription* media = content.media_description();
    transport = MaybeCreateJsepTransport_n(content.name, !data, media && !media->cryptos().empty());
  }
  if (!transport) return RTCError(RTCErrorType::INTERNAL_ERROR, "Failed to create the transport of " + content.name);

  // The description is applied before the mid is mapped, so the observer hears of a transport only
  // after that transport has accepted its parameters.
  cricket::JsepTransportDescription jsep_desc = CreateJsepTransportDescription(description, content, *info);
  RTCError error = local ? transport->SetLocalJsepTransportDescription(jsep_desc, type)
                         : transport->SetRemoteJsepTransportDescription(jsep_desc, type);
  if (!error.ok()) return error;
  MapMidToTransport_n(content.name, transport, content, !local);
  return RTCError::OK();
}

// Empty unless encrypted header extensions are enabled in the crypto options, whatever the section
// asks for. An id listed more than once is returned once.
std::vector<int> JsepTransportController::GetEncryptedHeaderExtensionIds(const ContentInfo& content) const {
  std::vector<int> ids;
  if (!config_.crypto_options.srtp.enable_encrypted_rtp_header_extensions) return ids;
  const cricket::MediaContentDescription* media = content.media_description();
  if (!media) return ids;
  for (const RtpExtension& ext : media->rtp_header_extensions()) {
    if (ext.encrypt && std::find(ids.begin(), ids.end(), ext.id) == ids.end()) ids.push_back(ext.id);
  }
  return ids;
}

// Combines a section's transport parameters with what the rest of its group needs. Only the header
// extension ids are merged over the group; the SDES entries, rtcp-mux and ICE/DTLS parameters are
// those of `content`, the owner.
cricket::JsepTransportDescription JsepTransportController::CreateJsepTransportDescription(
    const SessionDescription& description, const ContentInfo& content,
    const cricket::TransportInfo& transport_info) const {
  const cricket::MediaContentDescription* media = content.media_description();
  const bool rtp = content.type == cricket::MediaProtocolType::kRtp;
  std::vector<int> encrypted_ids;
  // Stays -1 when no section negotiates the extension; otherwise the first id found in group order
  // is kept.
  int abs_send_time_id = -1;
  // A bundled transport carries the header extensions of every content in the group.
  std::vector<const ContentInfo*> contents{&content};
  if (bundle_group_ && bundle_group_->front() == content.name) {
    // The group's list already contains this section, so the initial entry is cleared to avoid
    // handling it twice.
    contents.clear();
    for (const std::string& mid : *bundle_group_)
      if (const ContentInfo* c = description.GetContentByName(mid)) contents.push_back(c);
  }
  // The ids are merged without duplicates: a section with encrypted id 3 and another with 3 and 5
  // give {3, 5}.
  for (const ContentInfo* c : contents) {
    for (int id : GetEncryptedHeaderExtensionIds(*c))
      if (std::find(encrypted_ids.begin(), encrypted_ids.end(), id) == encrypted_ids.end()) encrypted_ids.push_back(id);
    if (const cricket::MediaContentDescription* m = c->media_description()) {
      for (const RtpExtension& ext : m->rtp_header_extensions())
        if (ext.uri == RtpExtension::kAbsSendTimeUri && abs_send_time_id < 0) abs_send_time_id = ext.id;
    }
  }
  // SCTP has no RTCP; a data transport counts as multiplexed.
  const bool rtcp_mux = !rtp || (media && media->rtcp_mux());
  return cricket::JsepTransportDescription(rtcp_mux, media ? media->cryptos() : std::vector<cricket::CryptoParams>(),
                                           encrypted_ids, abs_send_time_id, transport_info.description);
}

// Creates one ICE channel, for RTP or RTCP, with the controller's current role, tiebreaker and
// config, so that it starts out equal to the channels that already exist. Its signals are
// connected before it is handed out, so none raised later is missed.
std::unique_ptr<cricket::P2PTransportChannel> JsepTransportController::CreateIceTransport_n(
    const std::string& transport_name, int component) {
  auto ice = std::make_unique<cricket::P2PTransportChannel>(transport_name, component, port_allocator_,
                                                           config_.async_resolver_factory, config_.transport_kind);
  ice->SignalSelectAdapterChange.connect(this, &JsepTransportController::OnSelectConnectionAdapterChange);
  ice->SignalAdapterInfo.connect(this, &JsepTransportController::OnAdapterInfo);
  ice->SetIceRole(ice_role_);
  // All channels carry the same number, so a role conflict is weighed with the same value on
  // whichever channel it shows up.
  ice->SetIceTiebreaker(ice_tiebreaker_);
  ice->SetIceConfig(ice_config_);
  ice->SetLocalIceMode(config_.local_ice_mode);
  ice->SignalGatheringState.connect(this, &JsepTransportController::OnTransportGatheringState_n);
  ice->SignalCandidateGathered.connect(this, &JsepTransportController::OnTransportCandidateGathered_n);
  ice->SignalCandidatesRemoved.connect(this, &JsepTransportController::OnTransportCandidatesRemoved_n);
  ice->SignalRoleConflict.connect(this, &JsepTransportController::OnTransportRoleConflict_n);
  ice->SignalStateChanged.connect(this, &JsepTransportController::OnTransportStateChanged_n);
  ice->SignalIceTransportStateChanged.connect(this, &JsepTransportController::OnTransportStateChanged_n);
  ice->SignalCandidatePairChanged.connect(this, &JsepTransportController::OnTransportCandidatePairChanged_n);
  return ice;
}

// The DTLS transport keeps using `ice` through a raw pointer, so the channel must outlive it. It
// is made in every encryption mode, since the state counts in UpdateAggregateStates_n reach the
// ICE channel through it.
std::unique_ptr<cricket::DtlsTransport> JsepTransportController::CreateDtlsTransport_n(
    cricket::P2PTransportChannel* ice) {
  auto dtls = std::make_unique<cricket::DtlsTransport>(ice, config_.crypto_options.GetSupportedDtlsSrtpCryptoSuites());
  dtls->SetSslMaxProtocolVersion(config_.ssl_max_version);
  dtls->SignalWritableState.connect(this, &JsepTransportController::OnTransportWritableState_n);
  dtls->SignalDtlsState.connect(this, &JsepTransportController::OnDtlsState_n);
  return dtls;
}

// Returns the transport stored under `mid` if there is one, and then ignores the other arguments.
// Otherwise it builds one with exactly one kind of RTP transport: plain when encryption is off,
// DTLS-SRTP when DTLS is on, SDES-keyed SRTP in the remaining case. Null when DTLS is on and no
// certificate has been set.
JsepTransport* JsepTransportController::MaybeCreateJsepTransport_n(const std::string& mid, bool rtp_content,
                                                                   bool sdes_crypto) {
  auto it = jsep_transports_by_name_.find(mid);
  if (it != jsep_transports_by_name_.end()) return it->second.get();

  const bool use_dtls = !config_.disable_encryption && config_.enable_dtls_srtp;
  if (use_dtls && !certificate_) {
    RTC_LOG(LS_ERROR) << "DTLS is on and no local certificate is set";
    return nullptr;
  }
  // RTCP gets its own component only while rtcp-mux is still being negotiated for an RTP content.
  const bool rtcp_component = rtp_content && config_.rtcp_mux_policy == RtcpMuxPolicy::kRtcpMuxPolicyNegotiate &&
                              config_.bundle_policy != BundlePolicy::kBundlePolicyMaxBundle;
  // The DTLS transports below are built on raw pointers to these channels. Moving the unique_ptrs
  // into the JsepTransport later does not move the objects, so the pointers stay good.
  std::unique_ptr<cricket::P2PTransportChannel> ice = CreateIceTransport_n(mid, cricket::ICE_CANDIDATE_COMPONENT_RTP);
  std::unique_ptr<cricket::P2PTransportChannel> rtcp_ice;
  if (rtcp_component) rtcp_ice = CreateIceTransport_n(mid, cricket::ICE_CANDIDATE_COMPONENT_RTCP);
  std::unique_ptr<cricket::DtlsTransport> dtls = CreateDtlsTransport_n(ice.get());
  std::unique_ptr<cricket::DtlsTransport> rtcp_dtls;
  if (rtcp_ice) rtcp_dtls = CreateDtlsTransport_n(rtcp_ice.get());

  std::unique_ptr<RtpTransport> plain;
  std::unique_ptr<SrtpTransport> sdes;
  std::unique_ptr<DtlsSrtpTransport> dtls_srtp;
  // Each kind is told at construction whether RTCP has a component of its own; `!rtcp_component`
  // means it shares the one for RTP.
  if (config_.disable_encryption)
    plain = std::make_unique<RtpTransport>(!rtcp_component);
  else if (use_dtls)
    dtls_srtp = std::make_unique<DtlsSrtpTransport>(!rtcp_component);
  else
    sdes = std::make_unique<SrtpTransport>(!rtcp_component);

  auto transport = std::make_unique<JsepTransport>(mid, use_dtls ? certificate_ : nullptr, std::move(ice),
                                                   std::move(rtcp_ice), std::move(plain), std::move(sdes),
                                                   std::move(dtls_srtp), std::move(dtls), std::move(rtcp_dtls));
  JsepTransport* raw = transport.get();
  // Needed only where SDES keys are the protection, that is, the section has crypto entries and
  // neither DTLS nor disabled encryption applies.
  if (sdes_crypto && !use_dtls && !config_.disable_encryption) {
    if (cricket::CryptoTransport* crypto = raw->CreateCryptoTransport()) {
      crypto->SignalWritableState.connect(this, &JsepTransportController::OnTransportWritableState_n);
      crypto->SignalReceivingState.connect(this, &JsepTransportController::OnTransportWritableState_n);
    }
  }
  jsep_transports_by_name_[mid] = std::move(transport);
  RTC_LOG(LS_INFO) << "Created the transport of " << mid;
  return raw;
}

// Points `mid` at `transport` and, for a data section, makes sure the SCTP transport exists.
// `remote` tells whose description is being applied, which decides whose data flags count.
void JsepTransportController::MapMidToTransport_n(const std::string& mid, JsepTransport* transport,
                                                 const ContentInfo& content, bool remote) {
  const bool data = content.type == cricket::MediaProtocolType::kSctp;
  cricket::SctpTransportInternal* sctp = nullptr;
  // A local description builds the data transport only if there is none yet. A remote one always
  // asks again, so its flags can replace a transport that was made from local flags and has not
  // started.
  if (data && (remote || !transport->sctp_transport())) {
    // The section's own flags; the peer connection's default where it has no SCTP description. The remote
    // description's flags hold once one was applied (the transport may move onto the BUNDLE one later).
    const cricket::MediaContentDescription* media = content.media_description();
    const cricket::SctpDataContentDescription* sd = media ? media->as_sctp() : nullptr;
    std::pair<bool, bool> flags(sd ? sd->tmx_sctp() : default_tmx_sctp_.load(), sd && sd->optimize_sctp());
    // The remote side's flags win once known. If the local offer used {true, false} and the remote
    // answer says {false, true}, the second pair is recorded, and a later local description that
    // has to build the transport anew uses it too.
    if (remote) {
      remote_data_flags_[mid] = flags;
    } else if (auto it = remote_data_flags_.find(mid); it != remote_data_flags_.end()) {
      flags = it->second;
    }
    // Applied after recording, so `remote_data_flags_` keeps what the peer asked for while the
    // local setting decides what is built.
    if (config_.use_standard_sctp) flags.first = false;
    sctp = transport->MaybeCreateSctpTransport(network_thread_, flags.first, flags.second);
  } else if (data) {
    sctp = transport->sctp_transport();
  }
  auto it = mid_to_transport_.find(mid);
  // Descriptions are applied again on each renegotiation; the observer is told only when the mid
  // is new or has moved to another transport.
  const bool changed = it == mid_to_transport_.end() || it->second != transport;
  mid_to_transport_[mid] = transport;
  if (changed && config_.transport_observer)
    config_.transport_observer->OnTransportChanged(mid, transport->rtp_transport(), transport->rtp_dtls_transport(),
                                                   sctp ? sctp : transport->sctp_transport());
}

// Called for each rejected section, also in later descriptions that reject it again; a mid without
// a mapping then returns early and changes nothing.
void JsepTransportController::RemoveMid_n(const std::string& mid) {
  auto it = mid_to_transport_.find(mid);
  if (it == mid_to_transport_.end()) return;
  mid_to_transport_.erase(it);
  // Told with null pointers before the transport can be destroyed below, so the observer has the
  // chance to let go of the old ones.
  if (config_.transport_observer) config_.transport_observer->OnTransportChanged(mid, nullptr, nullptr, nullptr);
  // Keeps the rule that a present group is not empty: once its last mid is gone, the group itself
  // is reset, because other code calls front() on it.
  if (bundle_group_) {
    auto pos = std::find(bundle_group_->begin(), bundle_group_->end(), mid);
    if (pos != bundle_group_->end()) bundle_group_->erase(pos);
    if (bundle_group_->empty()) bundle_group_.reset();
  }
  DestroyUnusedTransports_n();
}

// Several mids can share a transport, so one is unused only when no entry of `mid_to_transport_`
// points to it. The name it is stored under does not matter: a transport named 0 lives on while
// mid 1 is still mapped to it.
void JsepTransportController::DestroyUnusedTransports_n() {
  for (auto it = jsep_transports_by_name_.begin(); it != jsep_transports_by_name_.end();) {
    JsepTransport* t = it->second.get();
    const bool used = std::any_of(mid_to_transport_.begin(), mid_to_transport_.end(),
                                  [t](const auto& entry) { return entry.second == t; });
    if (used) {
      ++it;
      continue;
    }
    RTC_LOG(LS_INFO) << "Destroyed the unused transport of " << it->first;
    // erase() returns the next valid iterator, so the loop must not advance on this path.
    it = jsep_transports_by_name_.erase(it);
  }
  // The aggregates count existing transports, so removing one, such as a failed one, can change
  // them without a signal from the others.
  UpdateAggregateStates_n();
}

// The observer is told first, while the transports still exist. The map of raw pointers is then
// cleared before the owners, so it never holds a dangling entry.
void JsepTransportController::DestroyAllJsepTransports_n() {
  if (config_.transport_observer) {
    for (const auto& entry : mid_to_transport_)
      config_.transport_observer->OnTransportChanged(entry.first, nullptr, nullptr, nullptr);
  }
  mid_to_transport_.clear();
  jsep_transports_by_name_.clear();
}

// Starts gathering on existing transports only, both components where there are two. Under the
// policies kNone and kRelay it returns without starting any.
void JsepTransportController::MaybeStartGathering() {
  OnNetwork<void>([&] {
    if (config_.ice_transports_type == IceTransportsType::kNone ||
        config_.ice_transports_type == IceTransportsType::kRelay) {
      // No relay support: nothing may be gathered.
      RTC_LOG(LS_INFO) << "ICE transports policy allows no local candidates; not gathering";
      return;
    }
    for (auto& entry : jsep_transports_by_name_) {
      entry.second->ice_transport()->MaybeStartGathering();
      if (entry.second->rtcp_ice_transport()) entry.second->rtcp_ice_transport()->MaybeStartGathering();
    }
  });
}

// The mid is resolved through the mapping, so candidates for a bundled mid go to the group's
// shared transport.
RTCError JsepTransportController::AddRemoteCandidates(const std::string& mid,
                                                      const std::vector<cricket::Candidate>& candidates) {
  return OnNetwork<RTCError>([&] {
    JsepTransport* t = GetJsepTransportForMid(mid);
    if (!t) return Error("No transport for mid \"" + mid + "\"");
    return t->AddRemoteCandidates(candidates);
  });
}

RTCError JsepTransportController::RemoveRemoteCandidates(const std::vector<cricket::Candidate>& candidates) {
  return OnNetwork<RTCError>([&] {
    // A first pass checks that each candidate resolves to a transport, so an unknown name is
    // reported before anything is removed. The second pass stops at the first error, and removals
    // made before it stand.
    for (const cricket::Candidate& c : candidates) {
      if (c.transport_name().empty()) return Error("A candidate to remove names no transport");
      if (!GetJsepTransportForMid(c.transport_name()))
        return Error("No transport for the candidate's mid \"" + c.transport_name() + "\"");
    }
    for (const cricket::Candidate& c : candidates) {
      RTCError error = GetJsepTransportForMid(c.transport_name())->RemoveRemoteCandidates({c});
      if (!error.ok()) return error;
    }
    return RTCError::OK();
  });
}

void JsepTransportController::SetNeedsIceRestartFlag() {
  OnNetwork<void>([&] {
    for (auto& entry : jsep_transports_by_name_) entry.second->SetNeedsIceRestartFlag();
  });
}

// False for a mid without a transport, just as for one that needs no restart.
bool JsepTransportController::NeedsIceRestart(const std::string& mid) const {
  return OnNetwork<bool>([&] {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t && t->needs_ice_restart();
  });
}

// Empty both when the mid has no transport and when the role is still undecided, so an empty
// result does not tell the two apart.
std::optional<rtc::SSLRole> JsepTransportController::GetDtlsRole(const std::string& mid) const {
  return OnNetwork<std::optional<rtc::SSLRole>>([&]() -> std::optional<rtc::SSLRole> {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->GetDtlsRole() : std::nullopt;
  });
}

// This and the getters below return raw pointers to objects owned by the JsepTransport. They are
// good only until that transport is destroyed, which a later description or Close() can do.
// Bundled mids get the same object.
RtpTransport* JsepTransportController::GetRtpTransport(const std::string& mid) const {
  return OnNetwork<RtpTransport*>([&]() -> RtpTransport* {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->rtp_transport() : nullptr;
  });
}

cricket::DtlsTransport* JsepTransportController::GetDtlsTransport(const std::string& mid) const {
  return OnNetwork<cricket::DtlsTransport*>([&]() -> cricket::DtlsTransport* {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->rtp_dtls_transport() : nullptr;
  });
}

// Null for an unknown mid and also when RTCP has no component of its own, so callers must expect
// null on a working transport.
cricket::DtlsTransport* JsepTransportController::GetRtcpDtlsTransport(const std::string& mid) const {
  return OnNetwork<cricket::DtlsTransport*>([&]() -> cricket::DtlsTransport* {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->rtcp_dtls_transport() : nullptr;
  });
}

cricket::SctpTransportInternal* JsepTransportController::GetSctpTransport(const std::string& mid) const {
  return OnNetwork<cricket::SctpTransportInternal*>([&]() -> cricket::SctpTransportInternal* {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->sctp_transport() : nullptr;
  });
}

cricket::P2PTransportChannel* JsepTransportController::GetIceTransport(const std::string& mid) const {
  return OnNetwork<cricket::P2PTransportChannel*>([&]() -> cricket::P2PTransportChannel* {
    JsepTransport* t = GetJsepTransportForMid(mid);
    return t ? t->ice_transport() : nullptr;
  });
}

// Gives the mid the transport was created for, which can differ from the one asked about: with "0
// 1" bundled on the transport of 0, asking for 1 returns "0".
std::optional<std::string> JsepTransportController::GetTransportName(const std::string& mid) const {
  return OnNetwork<std::optional<std::string>>([&]() -> std::optional<std::string> {
    JsepTransport* t = GetJsepTransportForMid(mid);
    if (!t) return std::nullopt;
    return t->mid();
  });
}

// Lists transports, not mids: three sections bundled on one transport give a single name. GetStats
// takes these names.
std::vector<std::string> JsepTransportController::transport_names() const {
  return OnNetwork<std::vector<std::string>>([&] {
    std::vector<std::string> names;
    for (const auto& entry : jsep_transports_by_name_) names.push_back(entry.first);
    return names;
  });
}

// Looks up by transport name without going through the mid mapping, so a bundled mid that has no
// transport of its own gives false.
bool JsepTransportController::GetStats(const std::string& transport_name, cricket::TransportStats* stats) {
  return OnNetwork<bool>([&] {
    JsepTransport* t = GetJsepTransportByName(transport_name);
    return t && t->GetStats(stats);
  });
}

// Drops the transports and makes the three connection states closed for good; later descriptions
// are refused with INVALID_STATE. A repeated call finds the states already closed and signals
// nothing.
void JsepTransportController::Close() {
  OnNetwork<void>([&] {
    if (closed_) return;
    // Set before the update below, because UpdateAggregateStates_n reads it and would otherwise
    // report "new" for an empty set of transports.
    closed_ = true;
    DestroyAllJsepTransports_n();
    UpdateAggregateStates_n();
  });
  // Closed at once for the caller on the signaling thread; the queued updates then change nothing.
  if (!signaling_thread_->IsCurrent()) return;
  // Each state is stored before its signal is raised, so a handler that reads the state sees
  // closed. The gathering state has no closed value and is left to the queued update.
  if (ice_connection_state_ != IceConnectionState::kIceConnectionClosed) {
    ice_connection_state_ = IceConnectionState::kIceConnectionClosed;
    SignalIceConnectionState(ice_connection_state_);
  }
  if (standardized_ice_connection_state_ != IceConnectionState::kIceConnectionClosed) {
    standardized_ice_connection_state_ = IceConnectionState::kIceConnectionClosed;
    SignalStandardizedIceConnectionState(standardized_ice_connection_state_);
  }
  if (combined_connection_state_ != PeerConnectionState::kClosed) {
    combined_connection_state_ = PeerConnectionState::kClosed;
    SignalConnectionState(combined_connection_state_);
  }
}

// The normal way from a mid to its transport. The mapping comes first, as a bundled mid may still
// have an old transport stored under its own name while the shared one is in use.
JsepTransport* JsepTransportController::GetJsepTransportForMid(const std::string& mid) const {
  auto it = mid_to_transport_.find(mid);
  if (it != mid_to_transport_.end()) return it->second;
  // Before the mid is mapped (while its description is applied), its own transport.
  return GetJsepTransportByName(mid);
}

JsepTransport* JsepTransportController::GetJsepTransportByName(const std::string& transport_name) const {
  auto it = jsep_transports_by_name_.find(transport_name);
  return it == jsep_transports_by_name_.end() ? nullptr : it->second.get();
}

// The sender is ignored here and in the similar handlers below: the aggregates are recounted over
// all transports, so no handler has to keep a running tally.
void JsepTransportController::OnTransportWritableState_n(rtc::PacketTransportInternal* /*transport*/) {
  UpdateAggregateStates_n();
}

void JsepTransportController::OnTransportGatheringState_n(cricket::IceTransportInternal* /*transport*/) {
  UpdateAggregateStates_n();
}

void JsepTransportController::OnTransportCandidateGathered_n(cricket::IceTransportInternal* transport,
                                                             const cricket::Candidate& candidate) {
  // Under kNoHost, host candidates are still gathered but not reported to the application, so
  // their addresses do not reach signaling this way.
  if (config_.ice_transports_type == IceTransportsType::kNoHost && candidate.type() == cricket::LOCAL_PORT_TYPE)
    return;
  // Name and candidate are copied because the signal may be raised later on the other thread. The
  // name is the transport's, so a bundled group reports its candidates under the owning mid.
  std::string name = transport->transport_name();
  std::vector<cricket::Candidate> list{candidate};
  OnSignaling([this, name, list] { SignalIceCandidatesGathered(name, list); });
}

void JsepTransportController::OnTransportCandidatesRemoved_n(cricket::IceTransportInternal* /*transport*/,
                                                             const std::vector<cricket::Candidate>& candidates) {
  std::vector<cricket::Candidate> list = candidates;
  OnSignaling([this, list] { SignalIceCandidatesRemoved(list); });
}

void JsepTransportController::OnTransportRoleConflict_n(cricket::IceTransportInternal* /*transport*/) {
  // Both sides took the same role: the transport's tiebreaker decided we switch.
  const cricket::IceRole reversed =
      ice_role_ == cricket::ICEROLE_CONTROLLING ? cricket::ICEROLE_CONTROLLED : cricket::ICEROLE_CONTROLLING;
  RTC_LOG(LS_INFO) << "ICE role conflict: switching to "
                   << (reversed == cricket::ICEROLE_CONTROLLING ? "controlling" : "controlled");
  // The switch goes to all transports, not just the one that reported the conflict, so they keep a
  // common role.
  SetIceRole_n(reversed);
}

void JsepTransportController::OnTransportStateChanged_n(cricket::IceTransportInternal* /*transport*/) {
  UpdateAggregateStates_n();
}

void JsepTransportController::OnTransportCandidatePairChanged_n(const cricket::CandidatePairChangeEvent& event) {
  cricket::CandidatePairChangeEvent copy = event;
  OnSignaling([this, copy] { SignalIceCandidatePairChanged(copy); });
}

void JsepTransportController::OnDtlsState_n(cricket::DtlsTransportInternal* transport,
                                            cricket::DtlsTransportState state) {
  // A failure is signalled under the transport's name besides counting as failed below. The name
  // is copied first because the transport may be gone when the posted call runs.
  if (state == cricket::DTLS_TRANSPORT_FAILED) {
    std::string name = transport->transport_name();
    RTC_LOG(LS_WARNING) << "DTLS failed on the transport of " << name;
    OnSignaling([this, name] { SignalDtlsHandshakeError(name); });
  }
  UpdateAggregateStates_n();
}

// Recounts the states of all transports and derives four values: the standardized ICE state, the
// older ICE state, the combined ICE and DTLS state, and the gathering state. Each RTCP component
// counts as an entry of its own. It keeps no partial results, so it can be called after any
// change.
void JsepTransportController::UpdateAggregateStates_n() {
  using Std = cricket::IceTransportStateStd;
  std::vector<cricket::DtlsTransport*> dtls_transports;
  for (const auto& entry : jsep_transports_by_name_) {
    dtls_transports.push_back(entry.second->rtp_dtls_transport());
    if (entry.second->rtcp_dtls_transport()) dtls_transports.push_back(entry.second->rtcp_dtls_transport());
  }
  auto count_ice = [&](Std s) {
    return std::count_if(dtls_transports.begin(), dtls_transports.end(),
                         [s](cricket::DtlsTransport* d) { return d->ice_transport()->GetIceTransportState() == s; });
  };
  auto count_dtls = [&](cricket::DtlsTransportState s) {
    return std::count_if(dtls_transports.begin(), dtls_transports.end(),
                         [s](cricket::DtlsTransport* d) { return d->dtls_state() == s; });
  };
  // Signed, to match the results of count_if that it is compared with.
  const long total = static_cast<long>(dtls_transports.size());
  const long ice_new = count_ice(Std::kNew), ice_checking = count_ice(Std::kChecking),
             ice_connected = count_ice(Std::kConnected), ice_completed = count_ice(Std::kCompleted),
             ice_failed = count_ice(Std::kFailed), ice_disconnected = count_ice(Std::kDisconnected),
             ice_closed = count_ice(Std::kClosed);
  const long dtls_new = count_dtls(cricket::DTLS_TRANSPORT_NEW),
             dtls_connecting = count_dtls(cricket::DTLS_TRANSPORT_CONNECTING),
             dtls_connected = count_dtls(cricket::DTLS_TRANSPORT_CONNECTED),
             dtls_failed = count_dtls(cricket::DTLS_TRANSPORT_FAILED),
             dtls_closed = count_dtls(cricket::DTLS_TRANSPORT_CLOSED);
  const bool any_dtls_active = std::any_of(dtls_transports.begin(), dtls_transports.end(),
                                           [](cricket::DtlsTransport* d) { return d->IsDtlsActive(); });
  (void)any_dtls_active;

  // The order of the tests sets the priority, worst state first. Examples with two entries:
  // connected and new give checking; completed and connected give connected; completed and closed
  // give completed. With no entries, 0 + 0 equals the total and the result is new.
  IceConnectionState standardized;
  if (closed_)
    standardized = IceConnectionState::kIceConnectionClosed;
  else if (ice_failed > 0)
    standardized = IceConnectionState::kIceConnectionFailed;
  else if (ice_disconnected > 0)
    standardized = IceConnectionState::kIceConnectionDisconnected;
  else if (ice_new + ice_closed == total)
    standardized = IceConnectionState::kIceConnectionNew;
  else if (ice_new + ice_checking > 0)
    standardized = IceConnectionState::kIceConnectionChecking;
  else if (ice_completed + ice_closed == total)
    standardized = IceConnectionState::kIceConnectionCompleted;
  else
    standardized = IceConnectionState::kIceConnectionConnected;

  // The older aggregate also waits for the transports above ICE (DTLS) to become writable.
  IceConnectionState legacy = standardized;
  // If ICE is connected while the DTLS handshake still runs, the standardized state is connected
  // and this one remains checking until every entry is writable.
  if (!closed_ && (standardized == IceConnectionState::kIceConnectionConnected ||
                   standardized == IceConnectionState::kIceConnectionCompleted)) {
    const bool all_writable = std::all_of(dtls_transports.begin(), dtls_transports.end(),
                                          [](cricket::DtlsTransport* d) { return d->writable(); });
    if (!all_writable) legacy = IceConnectionState::kIceConnectionChecking;
  }

  // Here a DTLS failure counts as much as an ICE failure. Entries in DTLS state NEW hold the
  // result at connecting only if DTLS is active on them, so a connection that runs without DTLS
  // can reach connected on ICE alone.
  PeerConnectionState combined;
  if (closed_)
    combined = PeerConnectionState::kClosed;
  else if (ice_failed + dtls_failed > 0)
    combined = PeerConnectionState::kFailed;
  else if (ice_disconnected > 0)
    combined = PeerConnectionState::kDisconnected;
  else if (ice_new + ice_closed == total && dtls_new + dtls_closed == total)
    combined = PeerConnectionState::kNew;
  else if (ice_new + ice_checking > 0 || dtls_connecting > 0 ||
           std::any_of(dtls_transports.begin(), dtls_transports.end(),
                       [](cricket::DtlsTransport* d) { return d->IsDtlsActive() && d->dtls_state() == cricket::DTLS_TRANSPORT_NEW; }))
    combined = PeerConnectionState::kConnecting;
  else
    combined = PeerConnectionState::kConnected;
  (void)ice_connected;
  (void)dtls_connected;

  // One gathering entry is enough for gathering, while complete needs all of them. The test for a
  // positive total keeps an empty set at new, since 0 == 0 would otherwise read as complete.
  cricket::IceGatheringState gathering = cricket::kIceGatheringNew;
  const long gathering_count = std::count_if(dtls_transports.begin(), dtls_transports.end(), [](cricket::DtlsTransport* d) {
    return d->ice_transport()->gathering_state() == cricket::kIceGatheringGathering;
  });
  const long complete_count = std::count_if(dtls_transports.begin(), dtls_transports.end(), [](cricket::DtlsTransport* d) {
    return d->ice_transport()->gathering_state() == cricket::kIceGatheringComplete;
  });
  if (gathering_count > 0)
    gathering = cricket::kIceGatheringGathering;
  else if (total > 0 && complete_count == total)
    gathering = cricket::kIceGatheringComplete;

  // The members ending in `_n_` are the network thread's record of what it last posted; those
  // without the suffix belong to the signaling thread. Comparing against the first means an
  // unchanged state posts nothing.
  if (legacy != ice_connection_state_n_) {
    ice_connection_state_n_ = legacy;
    OnSignaling([this, legacy] {
      // Closed is final, also against updates queued before Close().
      if (ice_connection_state_ == legacy || ice_connection_state_ == IceConnectionState::kIceConnectionClosed) return;
      ice_connection_state_ = legacy;
      SignalIceConnectionState(legacy);
    });
  }
  if (standardized != standardized_ice_connection_state_n_) {
    standardized_ice_connection_state_n_ = standardized;
    OnSignaling([this, standardized] {
      // Checked again on the signaling thread, because Close() may have set this state directly
      // after the update was posted.
      if (standardized_ice_connection_state_ == standardized ||
          standardized_ice_connection_state_ == IceConnectionState::kIceConnectionClosed)
        return;
      standardized_ice_connection_state_ = standardized;
      SignalStandardizedIceConnectionState(standardized);
    });
  }
  if (combined != combined_connection_state_n_) {
    combined_connection_state_n_ = combined;
    OnSignaling([this, combined] {
      // As with the ICE states, closed is final: a connected update still in the queue when
      // Close() ran must not bring the state back.
      if (combined_connection_state_ == combined || combined_connection_state_ == PeerConnectionState::kClosed) return;
      combined_connection_state_ = combined;
      SignalConnectionState(combined);
    });
  }
  if (gathering != ice_gathering_state_n_) {
    ice_gathering_state_n_ = gathering;
    OnSignaling([this, gathering] {
      // There is no closed value to protect here, so only a repeat of the same state is dropped.
      if (ice_gathering_state_ == gathering) return;
      ice_gathering_state_ = gathering;
      SignalIceGatheringState(gathering);
    });
  }
}

}  // namespace webrtc
