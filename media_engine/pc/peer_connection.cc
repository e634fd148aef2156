/*
 * Runs one WebRTC session: it makes and applies SDP offers and answers, keeps the transceivers and
 * data channels that the descriptions name, and joins them to ICE, DTLS, RTP and SCTP transports.
 * Public calls hop to the signaling thread, where negotiation state lives, while packets arrive on
 * transports and go straight to the call through an atomic pointer. An applied description goes to
 * the transport controller first, then to the transceivers, and once the state is stable the audio
 * and video channels are built from the two current descriptions. Those channels hang handlers on
 * the senders and receivers, which must be cleared before a channel dies. Create must succeed
 * before use, and teardown follows a fixed order because many parts hold raw pointers to each
 * other.
 */
#include "pc/peer_connection.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "api/jsep_ice_candidate.h"
#include "api/jsep_session_description.h"
#include "pc/peer_connection_factory.h"
#include "pc/rtc_stats_collector.h"
#include "pc/session_description.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_identity.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {

// The call counts users in an int.
int CallUserCount(uint64_t users) { return static_cast<int>(std::min<uint64_t>(users, INT_MAX)); }

// Runs `f` on `thread` and returns its result; directly when already there, so an observer that calls back
// in from the signaling thread does not wait for itself.
template <typename F>
auto RunOn(rtc::Thread* thread, F&& f) -> decltype(f()) {
  // Running in place also keeps nested calls working: a method already inside RunOn may call a
  // getter such as local_description(), which uses RunOn again.
  if (thread->IsCurrent()) return f();
  // Invoke blocks until the function has run, which is why callers can capture their locals and
  // arguments by reference.
  return thread->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
}

// Where the call's estimate starts and what it never goes below; no upper limit but the streams' own.
constexpr int kCallStartBitrateBps = 300 * 1000;
// With the start value above, a new call begins at 300,000 bps and its estimate is kept at 30,000
// bps or more.
constexpr int kCallMinBitrateBps = 30 * 1000;

// The SCTP message size when a data section names none (RFC 8841).
constexpr int kDefaultMaxMessageSize = 64 * 1024;

// Used for error texts; the result is a plain C string, so ValidateSessionDescription starts its
// concatenation with a std::string.
const char* TypeName(SdpType type) { return SdpTypeToString(type); }

// Translates by name instead of casting, so the two enums need not share numbers. kStream has no
// counterpart and gathers like kAll; Initialize expresses its difference through the transport
// kind. A value outside the enum also ends up as kAll.
JsepTransportController::IceTransportsType ToController(PeerConnectionInterface::IceTransportsType type) {
  switch (type) {
    case PeerConnectionInterface::kNone:
      return JsepTransportController::IceTransportsType::kNone;
    case PeerConnectionInterface::kRelay:
      return JsepTransportController::IceTransportsType::kRelay;
    case PeerConnectionInterface::kNoHost:
      return JsepTransportController::IceTransportsType::kNoHost;
    case PeerConnectionInterface::kAll:
    case PeerConnectionInterface::kStream:
      break;
  }
  return JsepTransportController::IceTransportsType::kAll;
}

// Copies the timing fields as they are, including unset optionals. Initialize and SetConfiguration
// both go through here, so a field added here takes effect at creation and on later changes alike.
cricket::IceConfig IceConfigFrom(const PeerConnectionInterface::RTCConfiguration& c) {
  cricket::IceConfig ice;
  ice.receiving_timeout = c.ice_connection_receiving_timeout;
  ice.ice_check_interval_strong_connectivity = c.ice_check_interval_strong_connectivity;
  ice.ice_check_interval_weak_connectivity = c.ice_check_interval_weak_connectivity;
  ice.ice_check_min_interval = c.ice_check_min_interval;
  ice.ice_unwritable_timeout = c.ice_unwritable_timeout;
  ice.ice_unwritable_min_checks = c.ice_unwritable_min_checks;
  ice.ice_inactive_timeout = c.ice_inactive_timeout;
  ice.stable_writable_connection_ping_interval = c.stable_writable_connection_ping_interval_ms;
  return ice;
}

// stun:host[:port] URLs of the configuration; this engine gathers no relay candidates.
cricket::ServerAddresses StunServersFrom(const PeerConnectionInterface::IceServers& servers) {
  // The result collects one socket address per usable URL. An entry that cannot be parsed is
  // skipped without an error, since ValidateConfiguration has looked at no more than the scheme
  // and that something follows it.
  cricket::ServerAddresses result;
  for (const auto& server : servers) {
    // A server may carry its address in the list, in the single uri field or in both, so the list
    // is copied and the uri appended. ValidateConfiguration merges them the same way.
    std::vector<std::string> urls = server.urls;
    if (!server.uri.empty()) urls.push_back(server.uri);
    for (const std::string& url : urls) {
      // Validation also accepts stuns:, turn: and turns: URLs; they are passed over here and add
      // no server.
      if (url.rfind("stun:", 0) != 0) continue;
      // The prefix has 5 characters. For "stun:host:3479?transport=udp" this leaves
      // "host:3479?transport=udp", the next line cuts at the question mark, and the result is host
      // "host" with port 3479. Without a question mark, find returns npos and substr keeps the
      // whole text.
      std::string hostport = url.substr(5);
      hostport = hostport.substr(0, hostport.find('?'));
      std::string host = hostport;
      // 3478 is the standard STUN port, used when the URL names none.
      int port = 3478;
      const size_t bracket = hostport.find(']');
      const size_t colon = hostport.rfind(':');
      // Brackets mark an IPv6 literal, whose own colons must not be taken for the port separator.
      // In "[v6]:3479" the closing bracket is at index 3, so the host is the 2 characters from
      // index 1 and the port starts at index 5. A missing closing bracket, or anything but a colon
      // after it, drops the URL.
      if (!hostport.empty() && hostport[0] == '[') {
        if (bracket == std::string::npos) continue;
        host = hostport.substr(1, bracket - 1);
        if (bracket + 1 < hostport.size()) {
          if (hostport[bracket + 1] != ':') continue;
          port = atoi(hostport.c_str() + bracket + 2);
        }
      } else if (colon != std::string::npos) {
        host = hostport.substr(0, colon);
        port = atoi(hostport.c_str() + colon + 1);
      }
      // atoi gives 0 when there are no digits, so "host:" is dropped here together with ports
      // outside 1 to 65535. Empty brackets give an empty host and are dropped too.
      if (host.empty() || port <= 0 || port > 65535) continue;
      result.insert(rtc::SocketAddress(host, port));
    }
  }
  return result;
}

// Tests the scheme and that at least one character follows: "stun:" alone fails, "stun:h" passes.
// The match is case-sensitive and nothing after the scheme is parsed.
bool IsValidStunUrl(const std::string& url) {
  static const char* const kSchemes[] = {"stun:", "stuns:", "turn:", "turns:"};
  // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
  // test that does not search the rest of the text.
  for (const char* scheme : kSchemes)
    if (url.rfind(scheme, 0) == 0 && url.size() > strlen(scheme)) return true;
  return false;
}

// Returns by value what GetPrimarySsrcs writes through a pointer, so that callers can loop over it
// directly or keep it const.
std::vector<uint32_t> PrimarySsrcs(const cricket::StreamParams& stream) {
  std::vector<uint32_t> ssrcs;
  stream.GetPrimarySsrcs(&ssrcs);
  return ssrcs;
}

// The pointer refers into the vector passed in, so it is valid while that vector is alive and
// unmodified. With duplicate ids the first one wins.
const cricket::StreamParams* FindStreamById(const cricket::StreamParamsVec& streams, const std::string& id) {
  for (const auto& s : streams)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

class RTCStatsCollector;

// --- construction ---------------------------------------------------------------------------------------

rtc::scoped_refptr<PeerConnection> PeerConnection::Create(rtc::scoped_refptr<PeerConnectionFactory> factory,
                                                          const RTCConfiguration& configuration,
                                                          PeerConnectionDependencies dependencies, RTCError* error) {
  // Configuration and observer are checked before anything is built, so these failures cost no
  // threads or transports. The caller may pass a null error and then learns of failure from the
  // null result alone.
  RTCError result = ValidateConfiguration(configuration);
  if (result.ok() && !dependencies.observer)
    result = RTCError(RTCErrorType::INVALID_PARAMETER, "A peer connection needs an observer");
  if (!result.ok()) {
    if (error) *error = result;
    return nullptr;
  }
  // The observer pointer is read here, before the dependencies are moved into Initialize on the
  // signaling thread.
  rtc::scoped_refptr<PeerConnection> pc(new rtc::RefCountedObject<PeerConnection>(factory, dependencies.observer));
  result = RunOn(factory->signaling_thread(),
                 [&] { return pc->Initialize(configuration, std::move(dependencies)); });
  // When Initialize fails, dropping the last reference runs the destructor on a partly built
  // object, which is why the destructor copes with members that were never set.
  if (!result.ok()) {
    if (error) *error = result;
    return nullptr;
  }
  return pc;
}

// Shared by Create and SetConfiguration, so the same limits hold at creation and later. The first
// broken rule is returned and nothing is modified.
RTCError PeerConnection::ValidateConfiguration(const RTCConfiguration& c) {
  if (c.sdp_semantics != SdpSemantics::kUnifiedPlan)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Only unified-plan SDP is supported");
  if (c.rtcp_mux_policy != kRtcpMuxPolicyRequire && c.rtcp_mux_policy != kRtcpMuxPolicyNegotiate)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Unknown rtcp-mux policy");
  // 0 to 255 inclusive is accepted; 256 and -1 both give INVALID_RANGE.
  if (c.ice_candidate_pool_size < 0 || c.ice_candidate_pool_size > 255)
    return RTCError(RTCErrorType::INVALID_RANGE, "ice_candidate_pool_size must be 0 to 255");
  if (c.certificates.size() > 1)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "At most one certificate is supported");
  // Initialize takes the first certificate without asking whether it is null, so a null entry has
  // to be refused here.
  for (const auto& certificate : c.certificates)
    if (!certificate) return RTCError(RTCErrorType::INVALID_PARAMETER, "Null certificate");
  if (c.max_message_size < 0) return RTCError(RTCErrorType::INVALID_RANGE, "max_message_size must not be negative");
  for (const auto& server : c.servers) {
    // An ICE server with neither a uri nor a urls entry is an error, and a single bad URL fails
    // the whole configuration, unlike StunServersFrom, which skips what it cannot use.
    std::vector<std::string> urls = server.urls;
    if (!server.uri.empty()) urls.push_back(server.uri);
    if (urls.empty()) return RTCError(RTCErrorType::SYNTAX_ERROR, "An ICE server without URL");
    for (const std::string& url : urls)
      if (!IsValidStunUrl(url)) return RTCError(RTCErrorType::SYNTAX_ERROR, "Bad ICE server URL: " + url);
  }
  // An unset timing is accepted, and so is zero; a set negative value is refused.
  auto check_timeout = [](const std::optional<int>& v) { return !v || *v >= 0; };
  if (!check_timeout(c.ice_connection_receiving_timeout) || !check_timeout(c.ice_check_min_interval) ||
      !check_timeout(c.ice_check_interval_strong_connectivity) ||
      !check_timeout(c.ice_check_interval_weak_connectivity) || !check_timeout(c.ice_unwritable_timeout) ||
      !check_timeout(c.ice_unwritable_min_checks) || !check_timeout(c.ice_inactive_timeout) ||
      !check_timeout(c.stable_writable_connection_ping_interval_ms) ||
      !check_timeout(c.ice_backup_candidate_pair_ping_interval))
    return RTCError(RTCErrorType::INVALID_RANGE, "ICE timings must not be negative");
  return RTCError::OK();
}

// Copies the two thread pointers and draws the names that stay the same for the whole session. The
// mask clears the top bit, so the session id is at most 2^63 - 1 and also fits a signed 64-bit
// reader. The CNAME is shared by the audio and video channels, which lets a receiver tell that the
// streams come from one endpoint.
PeerConnection::PeerConnection(rtc::scoped_refptr<PeerConnectionFactory> factory, PeerConnectionObserver* observer)
    : factory_(factory),
      observer_(observer),
      signaling_thread_(factory->signaling_thread()),
      network_thread_(factory->network_thread()),
      session_id_(std::to_string(rtc::CreateRandomId64() & 0x7fffffffffffffffULL)),
      rtcp_cname_(rtc::CreateRandomString(16)) {}

// Builds everything the connection needs, on the signaling thread, in dependency order:
// certificate, port allocator, description factories, transport controller, data channels,
// statistics. Later parts hold raw pointers to earlier ones, so the order matters. An error return
// leaves the object half built, to be destroyed by Create.
RTCError PeerConnection::Initialize(const RTCConfiguration& configuration, PeerConnectionDependencies dependencies) {
  configuration_ = configuration;
  // A certificate from the configuration wins over a supplied generator, and a self-made ECDSA
  // identity is the last resort. The same certificate later goes to both the description factory
  // and the transports, so the fingerprint in the SDP matches the one used in the handshake.
  if (!configuration.certificates.empty()) {
    certificate_ = configuration.certificates[0];
  } else if (dependencies.cert_generator) {
    certificate_ = dependencies.cert_generator->GenerateCertificate(rtc::KeyParams(), std::nullopt);
  } else {
    certificate_ = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("WebRTC", rtc::KT_ECDSA));
  }
  if (!certificate_) return RTCError(RTCErrorType::INTERNAL_ERROR, "No DTLS certificate could be made");

  // Parts handed in by the caller are used when present and replaced by defaults otherwise. Both
  // are owned here, because the transport controller receives them as raw pointers.
  port_allocator_ = dependencies.allocator ? std::move(dependencies.allocator) : factory_->CreatePortAllocator();
  async_resolver_factory_ = dependencies.async_resolver_factory ? std::move(dependencies.async_resolver_factory)
                                                                : std::make_unique<BasicAsyncResolverFactory>();
  // The allocator is configured on the network thread, before the controller that uses it exists.
  // Its destruction is moved to the same thread.
  network_thread_->Invoke<void>(RTC_FROM_HERE, [this] {
    port_allocator_->set_stun_servers(StunServersFrom(configuration_.servers));
    uint32_t flags = port_allocator_->flags();
    // The two flags have opposite senses: IPv6 is an enable bit that is cleared to turn it off,
    // while TCP is a disable bit that is cleared to turn it on.
    if (configuration_.disable_ipv6) flags &= ~cricket::PORTALLOCATOR_ENABLE_IPV6;
    // Either the connection's own policy or the process-wide switch is enough to gather TCP
    // candidates.
    if (configuration_.tcp_candidate_policy == kTcpCandidatePolicyEnabled ||
        ZRtcGlobalConfig::Instance()->enable_force_gather_tcp_candidate)
      flags &= ~cricket::PORTALLOCATOR_DISABLE_TCP;
    port_allocator_->set_flags(flags);
  });

  // DTLS-SRTP is on unless the configuration explicitly sets it to false. Crypto options of the
  // connection replace the factory's as a whole; they are not merged field by field.
  const bool dtls_srtp = configuration.enable_dtls_srtp.value_or(true);
  const PeerConnectionFactoryInterface::Options factory_options = factory_->options();
  const CryptoOptions crypto = configuration.crypto_options.value_or(factory_options.crypto_options);

  transport_description_factory_ = std::make_unique<cricket::TransportDescriptionFactory>();
  // DTLS runs also with SDES-keyed media: the data channels need it.
  transport_description_factory_->set_secure(factory_options.disable_encryption ? cricket::SEC_DISABLED
                                                                                 : cricket::SEC_ENABLED);
  // The factory needs the certificate to write the DTLS fingerprint into each description.
  transport_description_factory_->set_certificate(certificate_);

  // The media factory keeps pointers to the transport factory and to the SSRC generator, both
  // members, so they must live at least as long. WithLayerSsrcs draws from the same generator, so
  // its numbers come from the same pool as those in the descriptions.
  media_session_factory_ =
      std::make_unique<cricket::MediaSessionDescriptionFactory>(transport_description_factory_.get(), &ssrc_generator_);
  // Audio uses one codec list for sending and receiving, while video has separate lists for the
  // two directions.
  const auto audio = PeerConnectionFactory::AudioCodecs();
  media_session_factory_->set_audio_codecs(audio, audio);
  media_session_factory_->set_video_codecs(PeerConnectionFactory::VideoCodecs(),
                                           PeerConnectionFactory::VideoReceiveCodecs());
  media_session_factory_->set_audio_rtp_header_extensions(PeerConnectionFactory::AudioHeaderExtensions());
  media_session_factory_->set_video_rtp_header_extensions(PeerConnectionFactory::VideoHeaderExtensions());
  // Keys travel inside the SDP exactly when DTLS-SRTP is off and encryption is not disabled. With
  // DTLS-SRTP on, the handshake supplies the media keys, so the description must not demand SDES
  // ones.
  media_session_factory_->set_secure(!dtls_srtp && !factory_options.disable_encryption ? cricket::SEC_REQUIRED
                                                                                       : cricket::SEC_DISABLED);
  media_session_factory_->set_enable_encrypted_rtp_header_extensions(
      crypto.srtp.enable_encrypted_rtp_header_extensions);
  media_session_factory_->set_is_unified_plan(true);

  JsepTransportController::Config config;
  // These casts go through the number, so the enumerators of the two bundle-policy and the two
  // rtcp-mux enums must keep matching values.
  config.bundle_policy = static_cast<JsepTransportController::BundlePolicy>(configuration.bundle_policy);
  config.rtcp_mux_policy = static_cast<JsepTransportController::RtcpMuxPolicy>(configuration.rtcp_mux_policy);
  config.disable_encryption = factory_options.disable_encryption;
  config.enable_dtls_srtp = dtls_srtp;
  config.crypto_options = crypto;
  config.ice_transports_type = ToController(configuration.type);
  // Makes the controller report transport changes to OnTransportChanged, which wires packets to
  // the call.
  config.transport_observer = this;
  // A room's stream transports are a kind of their own.
  transport_kind_ = configuration.type == PeerConnectionInterface::kStream ? 4 : configuration.pc_kind;
  // The kind is also kept as a member because the adapter handlers route by it: kind 2 reports to
  // the call, the others to the observer.
  config.transport_kind = transport_kind_;
  config.use_standard_sctp = configuration.use_standard_sctp;
  // A raw pointer: the resolver factory has to outlive the controller created next.
  config.async_resolver_factory = async_resolver_factory_.get();
  transport_controller_ = std::make_unique<JsepTransportController>(signaling_thread_, network_thread_,
                                                                    port_allocator_.get(), config);
  // A refused certificate makes the whole creation fail, since the SDP would announce a
  // fingerprint that the transports do not use.
  if (!transport_controller_->SetLocalCertificate(certificate_))
    return RTCError(RTCErrorType::INTERNAL_ERROR, "The transports refused the certificate");
  transport_controller_->SetIceConfig(IceConfigFrom(configuration));
  // All handlers are connected before any description can be applied, so no state change or
  // candidate is missed.
  transport_controller_->SignalSelectConnectionAdapterChange.connect(this,
                                                                     &PeerConnection::OnSelectConnectionAdapterChange);
  transport_controller_->SignalAdapterInfo.connect(this, &PeerConnection::OnAdapterInfo);
  transport_controller_->SignalIceConnectionState.connect(this, &PeerConnection::OnIceConnectionState);
  transport_controller_->SignalStandardizedIceConnectionState.connect(
      this, &PeerConnection::OnStandardizedIceConnectionState);
  transport_controller_->SignalConnectionState.connect(this, &PeerConnection::OnConnectionState);
  transport_controller_->SignalIceGatheringState.connect(this, &PeerConnection::OnIceGatheringState);
  transport_controller_->SignalIceCandidatesGathered.connect(this, &PeerConnection::OnIceCandidatesGathered);
  transport_controller_->SignalIceCandidatesRemoved.connect(this, &PeerConnection::OnIceCandidatesRemoved);
  transport_controller_->SignalIceCandidatePairChanged.connect(this, &PeerConnection::OnIceCandidatePairChanged);
  transport_controller_->SignalDtlsHandshakeError.connect(this, &PeerConnection::OnDtlsHandshakeError);

  // The callback captures this without a guard, so the destructor destroys the data channels while
  // the rest of the object still exists.
  data_channels_ = std::make_unique<PeerConnectionDataChannels>(
      signaling_thread_, network_thread_,
      [this](rtc::scoped_refptr<DataChannelInterface> channel) { OnRemoteDataChannel(channel); });
  // The collector holds no state of the connection; it asks for a fresh snapshot through this
  // callback, again with a bare this.
  stats_collector_ = std::make_unique<RTCStatsCollector>([this] { return TakeStatsSnapshot(); });
  // Starting from the present time gives the peer the full timeout to send a first packet; a zero
  // here would look like a very long silence at the first check.
  last_rtp_received_ms_.store(rtc::TimeMillis());
  ScheduleRtpReceiveCheck();
  return RTCError::OK();
}

// Teardown first stops everything that could call back, then goes from users to what they use.
// Media channels go before the transports they are bound to and before the call whose pointer they
// hold; the port allocator goes last, after the controller that has a raw pointer to it. Members
// may be null when Initialize failed early.
PeerConnection::~PeerConnection() {
  RunOn(signaling_thread_, [this] {
    // Dropping the token makes the negotiation callbacks of transceivers held elsewhere do
    // nothing, and clearing the invoker discards tasks that are still queued with this captured.
    alive_.reset();
    invoker_.Clear();
    data_channels_.reset();
    stats_collector_.reset();
    DestroyMediaChannels();
    transport_controller_.reset();
    // An application may still hold references to transceivers, so they are stopped rather than
    // left looking active.
    for (const auto& t : transceivers_) t->StopInternal();
  });
  if (call_) {
    // The packet handlers read this pointer, so it is nulled before the call is destroyed. The
    // call was made on the worker thread and is destroyed there.
    call_ptr_.store(nullptr);
    factory_->worker_thread()->Invoke<void>(RTC_FROM_HERE, [this] {
      if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator())
        allocator->SetMediaNetworkObserver(nullptr);
      call_.reset();
    });
  }
  if (port_allocator_) network_thread_->Invoke<void>(RTC_FROM_HERE, [this] { port_allocator_.reset(); });
}

// --- transceivers ----------------------------------------------------------------------------------------

RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::AddTrack(
    rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids) {
  // Attaches the track to an existing unused transceiver or makes a new one, and returns the
  // sender. A track can belong to one sender of the connection at a time, so adding it twice is an
  // error.
  return RunOn(signaling_thread_, [&]() -> RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> {
    if (!track) return RTCError(RTCErrorType::INVALID_PARAMETER, "Track is null");
    if (IsClosed()) return RTCError(RTCErrorType::INVALID_STATE, "The peer connection is closed");
    for (const auto& t : transceivers_)
      if (t->sender()->track() == track) return RTCError(RTCErrorType::INVALID_PARAMETER, "Track already added");
    // Anything that is not audio is handled as video here; AddTransceiver checks both kinds
    // explicitly.
    const cricket::MediaType type =
        track->kind() == MediaStreamTrackInterface::kAudioKind ? cricket::MEDIA_TYPE_AUDIO : cricket::MEDIA_TYPE_VIDEO;
    // Reuse a transceiver of the kind that never sent and has no track (a remote offer may have made it).
    for (const auto& t : transceivers_) {
      // A sender that was used once is not reused, even after its track was removed. AddTrack,
      // RemoveTrack, AddTrack therefore ends with two transceivers, and the first keeps its m-line
      // without a track.
      if (t->media_type() == type && !t->stopped() && !t->sender()->track() && !t->has_ever_been_used_to_send()) {
        // The track and streams are set before the direction gains its send half: recvonly becomes
        // sendrecv, inactive becomes sendonly. The next offer or answer then describes this
        // sender.
        t->internal_sender()->SetTrack(track.get());
        t->internal_sender()->SetStreams(stream_ids);
        if (!RtpTransceiverDirectionHasSend(t->direction()))
          t->SetDirectionWithError(RtpTransceiverDirectionWithSendSet(t->direction(), true));
        t->set_has_ever_been_used_to_send();
        MaybeFireNegotiationNeeded();
        return rtc::scoped_refptr<RtpSenderInterface>(t->sender());
      }
    }
    RtpTransceiverInit init;
    init.stream_ids = stream_ids;
    // The last argument marks the transceiver as made by AddTrack, which later allows a remote
    // offer's section of the same kind to adopt it.
    auto result = AddTransceiverInternal(type, track, init, true);
    if (!result.ok()) return result.MoveError();
    return result.value()->sender();
  });
}

// Reduces the detailed result to success or failure, so the reason is lost; RemoveTrackNew reports
// it.
bool PeerConnection::RemoveTrack(RtpSenderInterface* sender) {
  return RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface>(sender)).ok();
}

// Takes the track off the sender but keeps the transceiver, so its m-line stays in later
// descriptions. The receive half is untouched: sendrecv becomes recvonly, sendonly becomes
// inactive.
RTCError PeerConnection::RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) {
  return RunOn(signaling_thread_, [&]() -> RTCError {
    if (!sender) return RTCError(RTCErrorType::INVALID_PARAMETER, "Sender is null");
    if (IsClosed()) return RTCError(RTCErrorType::INVALID_STATE, "The peer connection is closed");
    auto transceiver = FindTransceiverBySender(sender.get());
    if (!transceiver) return RTCError(RTCErrorType::INVALID_PARAMETER, "The sender is not of this peer connection");
    // Removing twice succeeds, and the second time changes nothing and asks for no negotiation.
    if (!transceiver->sender()->track()) return RTCError::OK();
    transceiver->internal_sender()->SetTrack(nullptr);
    if (!transceiver->stopped())
      transceiver->SetDirectionWithError(RtpTransceiverDirectionWithSendSet(transceiver->direction(), false));
    MaybeFireNegotiationNeeded();
    return RTCError::OK();
  });
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    rtc::scoped_refptr<MediaStreamTrackInterface> track) {
  // Default options mean that direction, streams and encodings are whatever RtpTransceiverInit
  // sets by itself.
  return AddTransceiver(track, RtpTransceiverInit());
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) {
  // Unlike AddTrack, this makes a new transceiver each time, even for a track that another sender
  // already carries or when an unused transceiver exists.
  return RunOn(signaling_thread_, [&]() -> RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> {
    if (!track) return RTCError(RTCErrorType::INVALID_PARAMETER, "Track is null");
    cricket::MediaType type;
    if (track->kind() == MediaStreamTrackInterface::kAudioKind)
      type = cricket::MEDIA_TYPE_AUDIO;
    else if (track->kind() == MediaStreamTrackInterface::kVideoKind)
      type = cricket::MEDIA_TYPE_VIDEO;
    else
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Track kind is neither audio nor video");
    return AddTransceiverInternal(type, track, init, false);
  });
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    cricket::MediaType media_type) {
  return AddTransceiver(media_type, RtpTransceiverInit());
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiver(
    cricket::MediaType media_type, const RtpTransceiverInit& init) {
  return RunOn(signaling_thread_, [&]() -> RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> {
    // Data has its own m-line, handled through CreateDataChannel, so that media type is refused
    // here.
    if (media_type != cricket::MEDIA_TYPE_AUDIO && media_type != cricket::MEDIA_TYPE_VIDEO)
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Transceivers are audio or video");
    return AddTransceiverInternal(media_type, nullptr, init, false);
  });
}

// Common end of AddTrack and both AddTransceiver forms. It must run on the signaling thread, as
// its callers arrange, and it checks everything before creating, so a failure leaves the list of
// transceivers unchanged.
RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::AddTransceiverInternal(
    cricket::MediaType media_type, rtc::scoped_refptr<MediaStreamTrackInterface> track,
    const RtpTransceiverInit& init, bool created_by_addtrack) {
  if (IsClosed()) return RTCError(RTCErrorType::INVALID_STATE, "The peer connection is closed");
  if (init.direction == RtpTransceiverDirection::kStopped)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "A new transceiver cannot be stopped");
  if (!init.send_encodings.empty()) {
    // An empty encoding list is accepted for both kinds; two or more encodings mean simulcast,
    // which is limited to video.
    if (media_type == cricket::MEDIA_TYPE_AUDIO && init.send_encodings.size() > 1)
      return RTCError(RTCErrorType::UNSUPPORTED_PARAMETER, "Audio has one encoding");
    for (const auto& e : init.send_encodings)
      if (e.ssrc) return RTCError(RTCErrorType::UNSUPPORTED_PARAMETER, "SSRCs are chosen by the negotiation");
    RTCError error = RtpSender::ValidateEncodings(init.send_encodings);
    if (!error.ok()) return error;
  }
  auto transceiver = CreateTransceiver(media_type, track, init);
  transceiver->set_created_by_addtrack(created_by_addtrack);
  // A transceiver born with a track counts as used for sending, which keeps AddTrack from taking
  // it over later.
  if (track) transceiver->set_has_ever_been_used_to_send();
  transceivers_.push_back(transceiver);
  MaybeFireNegotiationNeeded();
  return rtc::scoped_refptr<RtpTransceiverInterface>(transceiver);
}

// Creates sender, receiver and transceiver but does not add the result to transceivers_; each
// caller does that itself. GetOptionsForOffer and AssociateTransceiversWithRemoteOffer use it
// directly, because they are already negotiating and want no extra notification.
rtc::scoped_refptr<RtpTransceiver> PeerConnection::CreateTransceiver(
    cricket::MediaType media_type, rtc::scoped_refptr<MediaStreamTrackInterface> track,
    const RtpTransceiverInit& init) {
  std::vector<RtpEncodingParameters> encodings = init.send_encodings;
  // The sender id becomes the stream id in our descriptions, and UpdateTransceiversFromLocal finds
  // the stream again by it. Without a track a random UUID takes its place.
  const std::string sender_id = track ? track->id() : rtc::CreateRandomUuid();
  auto sender = RtpSender::Create(media_type, sender_id, track, init.stream_ids, encodings);
  auto receiver = RtpReceiver::Create(media_type, rtc::CreateRandomUuid());
  // Transceivers may outlive the connection; the token tells whether it is still there.
  std::weak_ptr<int> alive = alive_;
  // The thread pointer is copied because the callback may run after the connection is gone, when
  // reading the member through this would be invalid. The token is then tested on that thread, the
  // same one the destructor drops it on, so the connection cannot vanish between the test and the
  // call.
  rtc::Thread* signaling = signaling_thread_;
  return RtpTransceiver::Create(media_type, sender, receiver, init.direction, [this, alive, signaling] {
    RunOn(signaling, [&] {
      if (alive.lock()) MaybeFireNegotiationNeeded();
    });
  });
}

std::vector<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::GetSenders() const {
  // Stopped transceivers are left out, here and in GetReceivers, while GetTransceivers returns
  // them as well.
  return RunOn(signaling_thread_, [this] {
    std::vector<rtc::scoped_refptr<RtpSenderInterface>> senders;
    for (const auto& t : transceivers_)
      if (!t->stopped()) senders.push_back(t->sender());
    return senders;
  });
}

std::vector<rtc::scoped_refptr<RtpReceiverInterface>> PeerConnection::GetReceivers() const {
  // The returned vector is a snapshot; later changes to the transceivers do not alter it, but its
  // references keep the receivers alive.
  return RunOn(signaling_thread_, [this] {
    std::vector<rtc::scoped_refptr<RtpReceiverInterface>> receivers;
    for (const auto& t : transceivers_)
      if (!t->stopped()) receivers.push_back(t->receiver());
    return receivers;
  });
}

std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> PeerConnection::GetTransceivers() const {
  return RunOn(signaling_thread_, [this] {
    std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> all;
    for (const auto& t : transceivers_) all.push_back(t);
    return all;
  });
}

// A transceiver gets its mid from an offer, so one that was never negotiated cannot be found here.
// Mids are unique within a description, so the first match is the right one.
rtc::scoped_refptr<RtpTransceiver> PeerConnection::FindTransceiverByMid(const std::string& mid) const {
  for (const auto& t : transceivers_)
    if (t->mid() && *t->mid() == mid) return t;
  return nullptr;
}

// Compares object identity. The sender must be one of ours, so a null result also tells callers
// that a sender belongs to another connection.
rtc::scoped_refptr<RtpTransceiver> PeerConnection::FindTransceiverBySender(const RtpSenderInterface* sender) const {
  for (const auto& t : transceivers_)
    if (t->sender().get() == sender) return t;
  return nullptr;
}

// --- data channels -----------------------------------------------------------------------------------------

rtc::scoped_refptr<DataChannelInterface> PeerConnection::CreateDataChannel(const std::string& label,
                                                                           const DataChannelInit* config) {
  // Returns null both on a closed connection and when the data channel owner refuses the label or
  // configuration.
  return RunOn(signaling_thread_, [&]() -> rtc::scoped_refptr<DataChannelInterface> {
    if (IsClosed()) {
      RTC_LOG(LS_ERROR) << "CreateDataChannel on a closed peer connection";
      return nullptr;
    }
    // This has to be asked before Create, because the new channel would itself make the answer
    // true.
    const bool first = !HasDataChannels();
    auto channel = data_channels_->Create(label, config);
    if (!channel) return nullptr;
    // The first channel needs an m=application section.
    if (first && !sctp_mid_) MaybeFireNegotiationNeeded();
    return channel;
  });
}

// Also true when a remote offer brought a data section while no channel exists yet, so that a
// channel created then needs no new negotiation.
bool PeerConnection::HasDataChannels() const {
  return !data_channels_->empty() || sctp_mid_.has_value();
}

// Reached through the callback given to the data channel owner in Initialize. Channels arriving
// after Close are not announced.
void PeerConnection::OnRemoteDataChannel(rtc::scoped_refptr<DataChannelInterface> channel) {
  if (IsClosed()) return;
  observer_->OnDataChannel(channel);
}

// Called by the controller when a mid gets, changes or loses its RTP transport. It connects the
// packet signals and passes the transport to the media channel of the mid, if there is one
// already. Otherwise SetUpMediaChannel fetches the transport when it builds the channel, so either
// order works.
bool PeerConnection::OnTransportChanged(const std::string& mid, RtpTransport* rtp_transport,
                                        cricket::DtlsTransport*, cricket::SctpTransportInternal* sctp_transport) {
  // Network thread. The SCTP transport of the data mid is picked up on the signaling thread, after the
  // description that made it is applied.
  (void)mid;
  (void)sctp_transport;
  if (rtp_transport) {
    // Bundled mids share one transport: connect it once.
    rtp_transport->SignalRtpPacketReceived.disconnect(this);
    // Disconnecting first makes this repeatable: with two bundled mids this runs twice on the same
    // transport, and a second connection would deliver each packet twice.
    rtp_transport->SignalRtpPacketReceived.connect(this, &PeerConnection::OnRtpPacketReceivedForTimeout);
    rtp_transport->SignalRtcpPacketReceived.disconnect(this);
    rtp_transport->SignalRtcpPacketReceived.connect(this, &PeerConnection::OnRtcpPacketReceived);
    // The send-side estimate matches transport-wide feedback against the time each packet left.
    rtp_transport->SignalSentPacket.disconnect(this);
    rtp_transport->SignalSentPacket.connect(this, &PeerConnection::OnSentPacket);
  }
  // The channel maps are filled and emptied on the signaling thread, so this thread needs the lock
  // to look into them. A null transport is passed on too, which detaches the channel from a
  // transport that is going away.
  std::lock_guard<std::mutex> lock(channels_mutex_);
  auto it = video_channels_.find(mid);
  if (it != video_channels_.end()) it->second->SetRtpTransport(rtp_transport);
  auto voice = voice_channels_.find(mid);
  if (voice != voice_channels_.end()) voice->second->SetRtpTransport(rtp_transport);
  return true;
}

// Reads the atomic pointer instead of call_, which belongs to the signaling thread. Before the
// first media channel there is no call and the report is dropped.
void PeerConnection::OnSentPacket(const rtc::SentPacket& sent_packet) {
  if (Call* call = call_ptr_.load()) call->OnSentPacket(sent_packet);
}

// MediaType::ANY leaves it to the call to find the streams concerned, as RTCP on a bundled
// transport may report on audio and video together.
void PeerConnection::OnRtcpPacketReceived(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
  if (Call* call = call_ptr_.load()) call->Receiver()->DeliverPacket(MediaType::ANY, *packet, packet_time_us);
}

// This is the media path as well as the timeout's input. The arrival time is stored even when no
// call exists yet, because the check concerns the transport and not the decoding.
void PeerConnection::OnRtpPacketReceivedForTimeout(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
  // The call finds the stream by SSRC: bundled sections share this transport.
  if (Call* call = call_ptr_.load()) call->Receiver()->DeliverPacket(MediaType::ANY, *packet, packet_time_us);
  last_rtp_received_ms_.store(rtc::TimeMillis());
}

// Posts one delayed check, and CheckRtpReceive posts the next, so there is at most one chain as
// long as Initialize is the single place that starts it.
void PeerConnection::ScheduleRtpReceiveCheck() {
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, signaling_thread_, [this] { CheckRtpReceive(); },
                                    kRtpReceiveCheckIntervalMs);
}

void PeerConnection::CheckRtpReceive() {
  // Signaling thread. A closed connection stops checking.
  if (IsClosed()) return;
  // The stored time is not reset after a timeout, so the observer hears again at every check while
  // the silence lasts, and no more once a packet arrives.
  if (rtc::TimeMillis() - last_rtp_received_ms_.load() > kRtpReceiveTimeoutMs) observer_->OnRtpReceiveTimeOut();
  ScheduleRtpReceiveCheck();
}

void PeerConnection::OnSelectConnectionAdapterChange(rtc::AdapterInfo info) {
  // The invoker drops the hop when the connection is destroyed first.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, info] {
    // The state is tested when the task runs, not when it was posted, because Close may have
    // happened in between.
    if (IsClosed()) return;
    // For transport kind 2 the change goes to the call's send side and the observer is not told.
    if (transport_kind_ == 2) {
      PassAdapterTypeToCall(info.type);
      return;
    }
    observer_->OnSelectAdapterChange(info);
  });
}

void PeerConnection::OnAdapterInfo(std::vector<rtc::NetWorkInfo> adapters) {
  // The list is moved into the task, since the signal's argument does not outlive the handler.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, adapters = std::move(adapters)] {
    if (IsClosed()) return;
    if (transport_kind_ == 2) {
      for (const rtc::NetWorkInfo& a : adapters) {
        // The call wants one adapter type, so the loop stops at the first selected adapter. When
        // none is selected the call is told nothing.
        if (!a.isSelect) continue;
        PassAdapterTypeToCall(a.type);
        break;
      }
      return;
    }
    observer_->OnAdapterInfo(adapters);
  });
}

// Waits for the worker thread, where the call is created and destroyed. The pointer is read there,
// and with no call yet the type is not remembered.
void PeerConnection::PassAdapterTypeToCall(int type) {
  factory_->worker_thread()->Invoke<void>(RTC_FROM_HERE, [this, type] {
    if (Call* call = call_ptr_.load()) call->GetTransportControllerSend()->OnAdapterType(type);
  });
}

// EnsureCall registers this object with the call's bitrate allocator, which reports here. The
// observer is told on the signaling thread, like with its other callbacks.
void PeerConnection::OnMediaNetWorkChange(bool available) {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this, available] {
    if (IsClosed()) return;
    observer_->OnMediaNetWorkChange(available);
  });
}

// Tried after each applied description. It returns quietly until both sides have an accepted data
// section and the transport exists, so callers need not know which step completes the set.
void PeerConnection::MaybeStartSctp() {
  const SessionDescriptionInterface* local = local_description();
  const SessionDescriptionInterface* remote = remote_description();
  if (!local || !remote || !sctp_mid_) return;
  const cricket::ContentInfo* lc = local->description()->GetContentByName(*sctp_mid_);
  const cricket::ContentInfo* rc = remote->description()->GetContentByName(*sctp_mid_);
  if (!lc || !rc || lc->rejected || rc->rejected || !lc->media_description() || !rc->media_description()) return;
  const cricket::SctpDataContentDescription* ld = lc->media_description()->as_sctp();
  const cricket::SctpDataContentDescription* rd = rc->media_description()->as_sctp();
  if (!ld || !rd) return;
  // The controller creates this transport while applying a description, so it is looked up by mid
  // each time and not stored.
  cricket::SctpTransportInternal* sctp = transport_controller_->GetSctpTransport(*sctp_mid_);
  if (!sctp) return;
  // Both ends must be able to take a message, so the smaller limit counts, with the default
  // standing in for a missing one. A local limit of 262144 and a remote section without a limit
  // give min(262144, 65536) = 65536.
  const int max_message_size = std::min(ld->max_message_size() > 0 ? ld->max_message_size() : kDefaultMaxMessageSize,
                                        rd->max_message_size() > 0 ? rd->max_message_size() : kDefaultMaxMessageSize);
  if (!data_channels_->Start(sctp, ld->port(), rd->port(), max_message_size)) {
    RTC_LOG(LS_ERROR) << "The SCTP transport of mid " << *sctp_mid_ << " did not start";
    return;
  }
  // The DTLS role decides which half of the stream ids, even or odd, this side may use, so that
  // both ends can open channels at once without a clash. Until the role is known no ids are
  // assigned, and a later call tries again.
  if (auto role = transport_controller_->GetDtlsRole(*sctp_mid_)) data_channels_->AllocateSids(*role);
}

// --- descriptions --------------------------------------------------------------------------------------------

// Read on the signaling thread, where descriptions are replaced.
const SessionDescriptionInterface* PeerConnection::local_description() const {
  // During an exchange the pending description is the newest agreed text, so it hides the current
  // one. The raw pointer stays owned by the connection and is invalid once that description is
  // replaced.
  return RunOn(signaling_thread_, [this] {
    return pending_local_description_ ? pending_local_description_.get() : current_local_description_.get();
  });
}
const SessionDescriptionInterface* PeerConnection::remote_description() const {
  // As on the local side, pending wins over current. In have-remote-offer this is the offer that
  // CreateAnswer must answer.
  return RunOn(signaling_thread_, [this] {
    return pending_remote_description_ ? pending_remote_description_.get() : current_remote_description_.get();
  });
}
const SessionDescriptionInterface* PeerConnection::current_local_description() const {
  return RunOn(signaling_thread_, [this] { return current_local_description_.get(); });
}
const SessionDescriptionInterface* PeerConnection::current_remote_description() const {
  return RunOn(signaling_thread_, [this] { return current_remote_description_.get(); });
}
const SessionDescriptionInterface* PeerConnection::pending_local_description() const {
  return RunOn(signaling_thread_, [this] { return pending_local_description_.get(); });
}
const SessionDescriptionInterface* PeerConnection::pending_remote_description() const {
  return RunOn(signaling_thread_, [this] { return pending_remote_description_.get(); });
}

// Nothing restarts at once: the flag makes later offers ask for new credentials, and it stays set
// until an exchange completes with an answer, so an offer that is thrown away does not lose the
// request.
void PeerConnection::RestartIce() {
  RunOn(signaling_thread_, [this] {
    ice_restart_pending_ = true;
    transport_controller_->SetNeedsIceRestartFlag();
    MaybeFireNegotiationNeeded();
  });
}

// Looks at planned mids as well as negotiated ones. A mid may sit on a transceiver or in
// pending_sctp_mid_ before any description has it, and a rejected section may hold a mid that no
// transceiver owns.
bool PeerConnection::IsMidUsed(const std::string& mid) const {
  for (const auto& t : transceivers_)
    if (t->mid() && *t->mid() == mid) return true;
  if (sctp_mid_ && *sctp_mid_ == mid) return true;
  if (pending_sctp_mid_ && *pending_sctp_mid_ == mid) return true;
  for (const SessionDescriptionInterface* d : {local_description(), remote_description()})
    if (d && d->description()->GetContentByName(mid)) return true;
  return false;
}

// Counts upwards and skips mids in use, some of which the remote may have chosen. With next_mid_
// at 2 and "2" already taken, it returns "3" and leaves the counter at 4.
std::string PeerConnection::AllocateMid() {
  std::string mid;
  do {
    mid = std::to_string(next_mid_++);
  } while (IsMidUsed(mid));
  return mid;
}

// Adds the sending part of an m-line. Without a track or a send direction nothing is added, so the
// section carries no stream of ours and UpdateTransceiversFromLocal leaves the sender's SSRCs
// alone.
void PeerConnection::AddSenderOptions(const RtpTransceiver& transceiver,
                                      cricket::MediaDescriptionOptions* options) const {
  RtpSender* sender = transceiver.internal_sender();
  if (!sender->track() || !RtpTransceiverDirectionHasSend(transceiver.direction())) return;
  if (transceiver.media_type() == cricket::MEDIA_TYPE_AUDIO) {
    options->AddAudioSender(sender->id(), sender->stream_ids());
    return;
  }
  // Simulcast is described by rids, one for each encoding, and begins at two encodings. A single
  // encoding gives an ordinary stream with SSRCs.
  const std::vector<RtpEncodingParameters> encodings = sender->GetParameters().encodings;
  std::vector<cricket::RidDescription> rids;
  cricket::SimulcastLayerList layers;
  if (encodings.size() > 1) {
    for (const auto& e : encodings) {
      rids.emplace_back(e.rid, cricket::RidDirection::kSend);
      // The second argument says whether the layer is paused, hence the negation: an inactive
      // encoding is still listed in the SDP, but as paused.
      layers.AddLayer(cricket::SimulcastLayer(e.rid, !e.active));
    }
  }
  // The final 1 asks for no SSRC-based simulcast layers; the layers come from the rids. Such a
  // stream has no SSRCs in the description, and WithLayerSsrcs supplies them later.
  options->AddVideoSender(sender->id(), sender->stream_ids(), rids, layers, 1);
}

// A stopped transceiver yields a stopped entry without a sender, which keeps its m-line in place
// but rejected.
cricket::MediaDescriptionOptions PeerConnection::OptionsForTransceiver(const RtpTransceiver& transceiver,
                                                                       const std::string& mid) const {
  cricket::MediaDescriptionOptions options(transceiver.media_type(), mid, transceiver.direction(),
                                           transceiver.stopped());
  if (!transceiver.stopped()) AddSenderOptions(transceiver, &options);
  return options;
}

// The settings that offers and answers share. Connection-wide crypto options win over the
// factory's, by the same rule as in Initialize, so the description matches what the transports
// were given.
void PeerConnection::FillCommonOptions(const RTCOfferAnswerOptions& options,
                                       cricket::MediaSessionOptions* session_options) const {
  session_options->vad_enabled = options.voice_activity_detection;
  session_options->bundle_enabled = options.use_rtp_mux;
  session_options->bundle_policy = static_cast<cricket::BundlePolicy>(configuration_.bundle_policy);
  // RTCP multiplexing is offered whatever the configured policy; the policy itself was handed to
  // the transports.
  session_options->rtcp_mux_enabled = true;
  session_options->offer_extmap_allow_mixed = configuration_.offer_extmap_allow_mixed;
  session_options->raw_packetization_for_video = options.raw_packetization_for_video;
  session_options->crypto_options = configuration_.crypto_options.value_or(factory_->options().crypto_options);
  session_options->rtcp_cname = rtcp_cname_;
}

// Produces one entry per m-line in the order the offer will have: first the sections of the
// existing local description in their places, then new transceivers, then a new data section. It
// assigns mids to transceivers as it goes, so it changes state even if the resulting offer is
// never applied.
void PeerConnection::GetOptionsForOffer(const RTCOfferAnswerOptions& options,
                                        cricket::MediaSessionOptions* session_options) {
  FillCommonOptions(options, session_options);
  // Legacy receive switches: a positive count adds a receive-only transceiver of the kind when none exists.
  auto legacy = [&](int count, cricket::MediaType type) {
    // kUndefined means the application did not touch the switch. Zero takes the receive half from
    // the transceivers of the kind, so sendrecv becomes sendonly, and a positive count matters
    // just when no live transceiver of the kind exists.
    if (count == RTCOfferAnswerOptions::kUndefined) return;
    bool found = false;
    for (const auto& t : transceivers_) {
      if (t->media_type() != type || t->stopped()) continue;
      found = true;
      if (count == 0) t->SetDirectionWithError(RtpTransceiverDirectionWithRecvSet(t->direction(), false));
    }
    if (!found && count > 0) {
      // One transceiver is added however large the count is. It goes straight into the list
      // without a negotiation notice, because the offer being built already contains it.
      RtpTransceiverInit init;
      init.direction = RtpTransceiverDirection::kRecvOnly;
      transceivers_.push_back(CreateTransceiver(type, nullptr, init));
    }
  };
  legacy(options.offer_to_receive_audio, cricket::MEDIA_TYPE_AUDIO);
  legacy(options.offer_to_receive_video, cricket::MEDIA_TYPE_VIDEO);

  const bool ice_restart = options.ice_restart || ice_restart_pending_;
  // Remembers which transceivers already have an m-line in this offer, so the second loop does not
  // list them again.
  std::set<RtpTransceiver*> placed;
  bool data_placed = false;
  const SessionDescriptionInterface* local = local_description();
  if (local) {
    // Existing m-lines keep their place; a stopped one may be taken by a new transceiver.
    for (const cricket::ContentInfo& content : local->description()->contents()) {
      const std::string& mid = content.name;
      if (content.type == cricket::MediaProtocolType::kSctp) {
        // The data section is kept while it is the one in use. A rejected or abandoned one still
        // needs its entry, marked stopped, because m-lines cannot be removed from a session.
        const bool keep = !content.rejected && sctp_mid_ && *sctp_mid_ == mid;
        session_options->media_description_options.emplace_back(cricket::MEDIA_TYPE_DATA, mid,
                                                                RtpTransceiverDirection::kSendRecv, !keep);
        if (keep) data_placed = true;
        continue;
      }
      auto t = FindTransceiverByMid(mid);
      if (t && !t->stopped()) {
        session_options->media_description_options.push_back(OptionsForTransceiver(*t, mid));
        placed.insert(t.get());
        continue;
      }
      rtc::scoped_refptr<RtpTransceiver> reuse;
      for (const auto& candidate : transceivers_)
        if (!candidate->mid() && !candidate->stopped() && !placed.count(candidate.get())) {
          reuse = candidate;
          break;
        }
      if (reuse) {
        // A recycled line gets a new mid, since the old one names the section that ended.
        // ValidateSessionDescription accepts a changed mid from the remote under the same
        // condition, that the old section was rejected.
        const std::string new_mid = AllocateMid();
        reuse->set_mid(new_mid);
        session_options->media_description_options.push_back(OptionsForTransceiver(*reuse, new_mid));
        placed.insert(reuse.get());
      } else {
        // Nothing can take the place, so the line stays as a rejected filler with its old mid and
        // media type, which keeps the index of the lines after it.
        const cricket::MediaType type =
            content.media_description() ? content.media_description()->type() : cricket::MEDIA_TYPE_AUDIO;
        session_options->media_description_options.emplace_back(type, mid, RtpTransceiverDirection::kInactive,
                                                                true);
      }
    }
  }
  for (const auto& t : transceivers_) {
    if (placed.count(t.get()) || t->stopped()) continue;
    if (t->mid() && local && local->description()->GetContentByName(*t->mid())) continue;
    // A mid given by an earlier offer that was never applied is kept, so repeated CreateOffer
    // calls name the same transceiver the same way.
    if (!t->mid()) t->set_mid(AllocateMid());
    session_options->media_description_options.push_back(OptionsForTransceiver(*t, *t->mid()));
  }
  // Channels exist but no section serves them, so one is appended. The planned mid is remembered
  // apart from sctp_mid_, because it counts as negotiated once ApplyLocalDescription adopts it;
  // until then further offers repeat it.
  if (!data_placed && !data_channels_->empty()) {
    if (!pending_sctp_mid_ && !sctp_mid_) pending_sctp_mid_ = AllocateMid();
    const std::string mid = sctp_mid_ ? *sctp_mid_ : *pending_sctp_mid_;
    session_options->media_description_options.emplace_back(cricket::MEDIA_TYPE_DATA, mid,
                                                            RtpTransceiverDirection::kSendRecv, false);
  }
  if (data_placed || !data_channels_->empty())
    session_options->data_channel_type = cricket::DCT_SCTP;
  for (auto& o : session_options->media_description_options) {
    // A restart applies to a section when it was asked for in this call, is pending from
    // RestartIce, or the controller wants it for that mid's transport.
    o.transport_options.ice_restart = ice_restart || transport_controller_->NeedsIceRestart(o.mid);
    o.transport_options.enable_ice_renomination = configuration_.enable_ice_renomination;
  }
  session_options->ice_restart_all = ice_restart;
}

// The answer mirrors the remote offer: one entry for each of its sections, in the same order,
// because ValidateSessionDescription demands that of an answer. The caller has checked the state,
// so a remote description is present.
void PeerConnection::GetOptionsForAnswer(const RTCOfferAnswerOptions& options,
                                         cricket::MediaSessionOptions* session_options) {
  FillCommonOptions(options, session_options);
  const SessionDescriptionInterface* remote = remote_description();
  for (const cricket::ContentInfo& content : remote->description()->contents()) {
    const std::string& mid = content.name;
    if (content.type == cricket::MediaProtocolType::kSctp) {
      // AssociateTransceiversWithRemoteOffer has put the offered data mid into sctp_mid_; a
      // section that does not match it is rejected in the answer.
      const bool accept = !content.rejected && sctp_mid_ && *sctp_mid_ == mid;
      session_options->media_description_options.emplace_back(cricket::MEDIA_TYPE_DATA, mid,
                                                              RtpTransceiverDirection::kSendRecv, !accept);
      if (accept) session_options->data_channel_type = cricket::DCT_SCTP;
      continue;
    }
    auto t = FindTransceiverByMid(mid);
    if (t && !t->stopped() && !content.rejected) {
      session_options->media_description_options.push_back(OptionsForTransceiver(*t, mid));
    } else {
      const cricket::MediaType type =
          content.media_description() ? content.media_description()->type() : cricket::MEDIA_TYPE_AUDIO;
      // A section that was offered as rejected, or whose transceiver is stopped or absent, must
      // still appear, so it is answered as inactive and stopped.
      session_options->media_description_options.emplace_back(type, mid, RtpTransceiverDirection::kInactive, true);
    }
  }
  // The offerer restarted ICE on a transport when its credentials changed: ours change too.
  for (auto& o : session_options->media_description_options) {
    o.transport_options.enable_ice_renomination = configuration_.enable_ice_renomination;
    // Without an earlier completed exchange there are no old credentials to compare, so a first
    // answer is not an ICE restart.
    if (!current_remote_description_ || current_remote_description_.get() == remote) continue;
    const cricket::TransportInfo* before = current_remote_description_->description()->GetTransportInfoByName(o.mid);
    const cricket::TransportInfo* now = remote->description()->GetTransportInfoByName(o.mid);
    // Either a new ufrag or a new password counts. A section that is new in this offer has no
    // earlier transport entry and so does not restart anything.
    o.transport_options.ice_restart =
        before && now && (before->description.ice_ufrag != now->description.ice_ufrag ||
                          before->description.ice_pwd != now->description.ice_pwd);
  }
}

// Builds an offer without applying it. Results and errors reach the observer through a posted
// task, so the observer is not called from inside this function. Without an observer there is
// nowhere to report to, so the call is just logged.
void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) {
  RunOn(signaling_thread_, [&] {
    if (!observer) {
      RTC_LOG(LS_ERROR) << "CreateOffer without observer";
      return;
    }
    if (IsClosed())
      return PostCreateFailure(observer, RTCError(RTCErrorType::INVALID_STATE, "CreateOffer on a closed peer connection"));
    // Offering again in have-local-offer is allowed, since a new local offer may replace one that
    // was not answered. In the other states an answer is still expected, and the call fails.
    if (signaling_state_ != kStable && signaling_state_ != kHaveLocalOffer)
      return PostCreateFailure(observer, RTCError(RTCErrorType::INVALID_STATE,
                                                  std::string("CreateOffer in state ") + AsString(signaling_state_)));
    cricket::MediaSessionOptions session_options;
    GetOptionsForOffer(options, &session_options);
    // The existing description goes to the factory as the base, which lets unchanged sections keep
    // their transport credentials and payload types.
    const SessionDescriptionInterface* local = local_description();
    std::unique_ptr<cricket::SessionDescription> desc =
        media_session_factory_->CreateOffer(session_options, local ? local->description() : nullptr);
    if (!desc)
      return PostCreateFailure(observer, RTCError(RTCErrorType::INTERNAL_ERROR,
                                                  "Failed to create an offer: " + media_session_factory_->last_error()));
    // The id stays the same for the session while the version grows with each description made
    // here, offers and answers together, which is how SDP marks a newer one.
    auto offer = CreateSessionDescription(SdpType::kOffer, session_id_, std::to_string(session_version_++),
                                          std::move(desc));
    PostCreateSuccess(observer, std::move(offer));
  });
}

// Answers the pending remote offer. The permitted states guarantee that such an offer exists, so
// its pointer is used below without a test.
void PeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) {
  RunOn(signaling_thread_, [&] {
    if (!observer) {
      RTC_LOG(LS_ERROR) << "CreateAnswer without observer";
      return;
    }
    if (IsClosed())
      return PostCreateFailure(observer,
                               RTCError(RTCErrorType::INVALID_STATE, "CreateAnswer on a closed peer connection"));
    if (signaling_state_ != kHaveRemoteOffer && signaling_state_ != kHaveLocalPrAnswer)
      return PostCreateFailure(observer, RTCError(RTCErrorType::INVALID_STATE,
                                                  std::string("CreateAnswer in state ") + AsString(signaling_state_)));
    cricket::MediaSessionOptions session_options;
    GetOptionsForAnswer(options, &session_options);
    // The base is the last completed local description; a provisional answer made in between is
    // not taken into account.
    const cricket::SessionDescription* current = current_local_description_
                                                     ? current_local_description_->description()
                                                     : nullptr;
    std::unique_ptr<cricket::SessionDescription> desc =
        media_session_factory_->CreateAnswer(remote_description()->description(), session_options, current);
    if (!desc)
      return PostCreateFailure(observer, RTCError(RTCErrorType::INTERNAL_ERROR, "Failed to create an answer: " +
                                                                                    media_session_factory_->last_error()));
    auto answer = CreateSessionDescription(SdpType::kAnswer, session_id_, std::to_string(session_version_++),
                                           std::move(desc));
    PostCreateSuccess(observer, std::move(answer));
  });
}

// Checks a description against the signaling state and the session before anything is changed, so
// a refused one leaves no trace. The apply functions rely on it: after it passes, mids are unique
// and each section has a media description.
RTCError PeerConnection::ValidateSessionDescription(const SessionDescriptionInterface* desc, bool local) const {
  if (!desc || !desc->description())
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Session description is null");
  if (IsClosed()) return RTCError(RTCErrorType::INVALID_STATE, "The peer connection is closed");
  const SdpType type = desc->GetType();
  if (type == SdpType::kRollback)
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "Rollback is not supported");
  const bool offer = type == SdpType::kOffer;
  bool allowed;
  // Each side may repeat its own step but not act out of turn. A local answer needs a remote offer
  // or an earlier local provisional answer, and a local offer needs the stable state or an earlier
  // local offer; the remote case is the mirror image. Provisional answers follow the rule for
  // answers.
  if (local)
    allowed = offer ? (signaling_state_ == kStable || signaling_state_ == kHaveLocalOffer)
                    : (signaling_state_ == kHaveRemoteOffer || signaling_state_ == kHaveLocalPrAnswer);
  else
    allowed = offer ? (signaling_state_ == kStable || signaling_state_ == kHaveRemoteOffer)
                    : (signaling_state_ == kHaveLocalOffer || signaling_state_ == kHaveRemotePrAnswer);
  if (!allowed)
    return RTCError(RTCErrorType::INVALID_STATE, std::string("Called with an ") + TypeName(type) + " in state " +
                                                     AsString(signaling_state_));
  const cricket::SessionDescription* sd = desc->description();
  std::set<std::string> mids;
  for (const cricket::ContentInfo& content : sd->contents()) {
    if (content.name.empty()) return RTCError(RTCErrorType::INVALID_PARAMETER, "An m-line without a=mid");
    // insert reports in its second member whether the mid was new, so the lookup and the
    // registration are one step.
    if (!mids.insert(content.name).second)
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Duplicate mid " + content.name);
    if (!content.media_description())
      return RTCError(RTCErrorType::INVALID_PARAMETER, "An m-line without media description");
  }
  if (!offer) {
    // An answer has the offer's m-lines, in the offer's order.
    const SessionDescriptionInterface* offer_desc = local ? remote_description() : local_description();
    // The states allowed for an answer imply that the other side's offer is stored, so this
    // pointer is not null here.
    const auto& offered = offer_desc->description()->contents();
    if (offered.size() != sd->contents().size())
      return RTCError(RTCErrorType::INVALID_PARAMETER, "The answer has " + std::to_string(sd->contents().size()) +
                                                           " m-lines, the offer " + std::to_string(offered.size()));
    for (size_t i = 0; i < offered.size(); ++i) {
      // Comparing by index checks order and names together: for an offer with mids 0, 1 an answer
      // with 1, 0 fails at index 0, even though both names are known.
      if (offered[i].name != sd->contents()[i].name)
        return RTCError(RTCErrorType::INVALID_PARAMETER,
                        "The answer's m-line " + std::to_string(i) + " has mid " + sd->contents()[i].name +
                            ", unknown to the offer (expected " + offered[i].name + ")");
      const auto* od = offered[i].media_description();
      const auto* ad = sd->contents()[i].media_description();
      // A matching mid is not enough; an audio section cannot be answered as video, since the
      // transceiver behind it has a fixed kind.
      if (od && ad && od->type() != ad->type())
        return RTCError(RTCErrorType::INVALID_PARAMETER, "The answer changes the media type of mid " + offered[i].name);
    }
  } else if (!local) {
    // A remote re-offer keeps the m-lines of the current session in place.
    const SessionDescriptionInterface* current = current_local_description_.get();
    // The current local description serves as the session's layout because a completed exchange
    // leaves both sides with the same m-lines. A first offer has nothing to compare with.
    if (current) {
      const auto& existing = current->description()->contents();
      if (sd->contents().size() < existing.size())
        return RTCError(RTCErrorType::INVALID_PARAMETER, "The offer drops m-lines of the session");
      // New sections may follow at the end. If the session has mids 0, 1, the offers 0, 1, 2 and
      // 0, 1 pass, while 1, 0 fails unless section 0 had been rejected and the name at index 1
      // likewise.
      for (size_t i = 0; i < existing.size(); ++i) {
        const auto& c = sd->contents()[i];
        if (c.name != existing[i].name && !existing[i].rejected)
          return RTCError(RTCErrorType::INVALID_PARAMETER, "The offer reorders the m-lines of the session");
      }
    }
  }
  return RTCError::OK();
}

void PeerConnection::SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) {
  // Ownership is taken at once, so the description is freed on every path, including a refused
  // one.
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  RunOn(signaling_thread_, [&] {
    RTCError error = ValidateSessionDescription(owned.get(), true);
    // Validation comes first because applying moves the description away. An apply that fails
    // midway is reported the same way as a validation error.
    if (error.ok()) error = ApplyLocalDescription(std::move(owned));
    // The description takes effect with or without an observer; a null one just means that nobody
    // hears the outcome.
    if (!observer) return;
    if (!error.ok()) {
      RTC_LOG(LS_WARNING) << "SetLocalDescription failed: " << error;
      PostSetFailure(observer, error);
    } else {
      PostSetSuccess(observer);
    }
  });
}

void PeerConnection::SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                          SessionDescriptionInterface* desc) {
  // Same scheme as on the local side: own the description, validate, apply, then post the outcome,
  // so the result arrives after the callbacks made during the apply itself.
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  RunOn(signaling_thread_, [&] {
    RTCError error = ValidateSessionDescription(owned.get(), false);
    if (error.ok()) error = ApplyRemoteDescription(std::move(owned));
    if (!observer) return;
    if (!error.ok()) {
      RTC_LOG(LS_WARNING) << "SetRemoteDescription failed: " << error;
      PostSetFailure(observer, error);
    } else {
      PostSetSuccess(observer);
    }
  });
}

// Applies one of our own descriptions in a deliberate order: transports, transceivers, stored
// descriptions with the new state, and last the parts that need all of these, namely SCTP,
// gathering and the media channels.
RTCError PeerConnection::ApplyLocalDescription(std::unique_ptr<SessionDescriptionInterface> desc) {
  const SdpType type = desc->GetType();
  // Our own offers name the data mid they planned; adopt it now.
  const cricket::ContentInfo* data = desc->description()->FirstContentByType(cricket::MediaProtocolType::kSctp);
  if (type == SdpType::kOffer) {
    // Every media m-line must belong to a transceiver we know (offers are ours, made by CreateOffer).
    for (const cricket::ContentInfo& c : desc->description()->contents()) {
      if (c.type == cricket::MediaProtocolType::kSctp || c.rejected) continue;
      // CreateOffer gave each listed transceiver its mid, so a live media section without a
      // transceiver did not come from the present state. Refusing it here is still early enough to
      // leave the transports untouched.
      if (!FindTransceiverByMid(c.name))
        return RTCError(RTCErrorType::INVALID_PARAMETER, "The offer names mid " + c.name + " that no transceiver has");
    }
  }
  // The transports can refuse a description, so they are asked before any member is changed.
  RTCError error = transport_controller_->SetLocalDescription(type, desc->description());
  if (!error.ok()) return error;
  if (data && !data->rejected) {
    // The planned mid becomes the real one, and the plan is cleared so that the mid is not held
    // twice.
    sctp_mid_ = data->name;
    pending_sctp_mid_.reset();
  }
  UpdateTransceiversFromLocal(desc->description(), type);
  // Must run before the new description is stored, because it reads the old one through
  // local_description().
  CopyCandidatesFromPreviousLocal(desc.get());
  // Candidates inside a remote offer could not reach transports that had no local description yet.
  if (type != SdpType::kOffer && pending_remote_description_ &&
      pending_remote_description_->GetType() == SdpType::kOffer)
    AddRemoteCandidatesFrom(pending_remote_description_.get());
  if (type == SdpType::kOffer) {
    // An offer or a provisional answer stays pending; the current descriptions go on describing
    // the session until a final answer arrives.
    pending_local_description_ = std::move(desc);
    ChangeSignalingState(kHaveLocalOffer);
  } else if (type == SdpType::kPrAnswer) {
    pending_local_description_ = std::move(desc);
    ChangeSignalingState(kHaveLocalPrAnswer);
  } else {
    // A final answer completes the exchange: it becomes the current local description, and the
    // remote offer it answers moves from pending to current. Both current descriptions then belong
    // to the same exchange, which UpdateMediaChannels depends on.
    current_local_description_ = std::move(desc);
    pending_local_description_.reset();
    if (pending_remote_description_) current_remote_description_ = std::move(pending_remote_description_);
    // The completed exchange has carried any restart that was asked for, so later offers keep
    // their credentials again.
    ice_restart_pending_ = false;
    ChangeSignalingState(kStable);
  }
  // A final or provisional answer that rejects the data section ends data transport: the mid is
  // forgotten and the channels are cut off from the SCTP transport. An offer alone does not decide
  // that.
  if (data && data->rejected && sctp_mid_ && *sctp_mid_ == data->name && type != SdpType::kOffer) {
    sctp_mid_.reset();
    data_channels_->Detach();
  }
  MaybeStartSctp();
  // Gathering starts after the description is stored, since OnIceCandidatesGathered looks up the
  // m-line there and drops candidates whose mid it does not find.
  transport_controller_->MaybeStartGathering();
  // Channels need both sides' final parameters, so they are not touched while an offer is
  // outstanding or an answer is provisional.
  if (signaling_state_ == kStable) UpdateMediaChannels();
  if (signaling_state_ == kStable) MaybeFireNegotiationNeeded();
  return RTCError::OK();
}

void PeerConnection::CopyCandidatesFromPreviousLocal(SessionDescriptionInterface* desc) {
  // Transports that keep their credentials keep their candidates; the new description lists them too.
  const SessionDescriptionInterface* old = local_description();
  // The first local description has no predecessor to copy from.
  if (!old) return;
  const auto& contents = desc->description()->contents();
  const auto& old_contents = old->description()->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    // Sections are matched by mid, not by index, and the copy is filed under the new index i. The
    // extra bound guards the candidate lookup by j, which counts media sections and not contents.
    for (size_t j = 0; j < old_contents.size() && j < old->number_of_mediasections(); ++j) {
      if (old_contents[j].name != contents[i].name) continue;
      const cricket::TransportInfo* now = desc->description()->GetTransportInfoByName(contents[i].name);
      const cricket::TransportInfo* before = old->description()->GetTransportInfoByName(contents[i].name);
      // A changed ufrag means an ICE restart, whose old candidates are no longer valid for the
      // transport. Equal ufrags mean the transport goes on and will not report those candidates
      // again.
      if (!now || !before || now->description.ice_ufrag != before->description.ice_ufrag) continue;
      const IceCandidateCollection* candidates = old->candidates(j);
      for (size_t k = 0; candidates && k < candidates->count(); ++k) {
        std::unique_ptr<IceCandidateInterface> copy =
            CreateIceCandidate(contents[i].name, static_cast<int>(i), candidates->at(k)->candidate());
        desc->AddCandidate(copy.get());
      }
    }
  }
}

// Gives each live media section of a remote offer a transceiver before the transceivers are
// updated, and notes the data mid. A section whose mid is already known keeps its transceiver, so
// a re-offer creates nothing for it.
RTCError PeerConnection::AssociateTransceiversWithRemoteOffer(const cricket::SessionDescription* desc) {
  size_t index = 0;
  for (const cricket::ContentInfo& content : desc->contents()) {
    // The index counts data and rejected sections too, because it is the position of the m-line in
    // the SDP.
    const size_t mline = index++;
    if (content.type == cricket::MediaProtocolType::kSctp) {
      if (!content.rejected && (!sctp_mid_ || *sctp_mid_ != content.name)) {
        // The remote's mid for the data section replaces any that we had planned, so the answer
        // uses the offerer's name.
        sctp_mid_ = content.name;
        pending_sctp_mid_.reset();
      }
      continue;
    }
    const cricket::MediaContentDescription* media = content.media_description();
    const cricket::MediaType type = media->type();
    if (type != cricket::MEDIA_TYPE_AUDIO && type != cricket::MEDIA_TYPE_VIDEO) continue;
    auto t = FindTransceiverByMid(content.name);
    // The kind of a transceiver is fixed when it is made, so a known mid cannot turn from audio
    // into video.
    if (t && t->media_type() != type)
      return RTCError(RTCErrorType::INVALID_PARAMETER, "The offer changes the media type of mid " + content.name);
    if (!t && !content.rejected) {
      // A transceiver added by AddTrack without an m-line yet takes the section of its kind.
      for (const auto& candidate : transceivers_)
        if (!candidate->mid() && !candidate->stopped() && candidate->media_type() == type &&
            candidate->created_by_addtrack()) {
          t = candidate;
          break;
        }
      if (!t) {
        // No local transceiver fits, so one is made that receives only. A later AddTrack of the
        // same kind may pick it up for sending, as it has no track and never sent.
        RtpTransceiverInit init;
        init.direction = RtpTransceiverDirection::kRecvOnly;
        t = CreateTransceiver(type, nullptr, init);
        transceivers_.push_back(t);
      }
      t->set_mid(content.name);
    }
    // A rejected section without a transceiver gets none, hence the test.
    if (t) t->set_mline_index(mline);
  }
  return RTCError::OK();
}

// The remote counterpart of ApplyLocalDescription. For an offer, the transceivers are matched to
// its sections before the update, which finds them by mid; an answer's sections already have
// theirs from our offer.
RTCError PeerConnection::ApplyRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc) {
  const SdpType type = desc->GetType();
  if (type == SdpType::kOffer) {
    // The offerer controls ICE unless it is a lite agent; the controller follows the first description.
  }
  RTCError error = transport_controller_->SetRemoteDescription(type, desc->description());
  if (!error.ok()) return error;
  if (type == SdpType::kOffer) {
    error = AssociateTransceiversWithRemoteOffer(desc->description());
    if (!error.ok()) return error;
  }
  // This already tells the observer about added and removed tracks, before the description is
  // stored and the state changes. A callback that reads the connection's state from there sees the
  // state before this description.
  UpdateTransceiversFromRemote(desc->description(), type);
  // Moving the unique_ptr transfers ownership but not the object, so this pointer remains usable
  // after desc is empty.
  const SessionDescriptionInterface* applied = desc.get();
  if (type == SdpType::kOffer) {
    pending_remote_description_ = std::move(desc);
    ChangeSignalingState(kHaveRemoteOffer);
  } else if (type == SdpType::kPrAnswer) {
    pending_remote_description_ = std::move(desc);
    ChangeSignalingState(kHaveRemotePrAnswer);
  } else {
    // The mirror of the local case: the remote answer becomes current together with the local
    // offer it answers.
    current_remote_description_ = std::move(desc);
    pending_remote_description_.reset();
    if (pending_local_description_) current_local_description_ = std::move(pending_local_description_);
    ice_restart_pending_ = false;
    ChangeSignalingState(kStable);
  }
  // Candidates that came inside the description are fed in after it is stored. For an offer, whose
  // transports may not be ready to take them, ApplyLocalDescription offers them again with our
  // answer.
  AddRemoteCandidatesFrom(applied);
  const cricket::ContentInfo* data =
      applied->description()->FirstContentByType(cricket::MediaProtocolType::kSctp);
  if (data && data->rejected && sctp_mid_ && *sctp_mid_ == data->name && type != SdpType::kOffer) {
    sctp_mid_.reset();
    data_channels_->Detach();
  }
  MaybeStartSctp();
  if (signaling_state_ == kStable) UpdateMediaChannels();
  if (signaling_state_ == kStable) MaybeFireNegotiationNeeded();
  return RTCError::OK();
}

// Carries what a local description settles over to the transceivers: the m-line index, the
// sender's SSRCs and, with an answer, the direction in force or the end of the transceiver.
void PeerConnection::UpdateTransceiversFromLocal(const cricket::SessionDescription* desc, SdpType type) {
  size_t index = 0;
  for (const cricket::ContentInfo& content : desc->contents()) {
    const size_t mline = index++;
    if (content.type == cricket::MediaProtocolType::kSctp) continue;
    auto t = FindTransceiverByMid(content.name);
    if (!t) continue;
    t->set_mline_index(mline);
    const cricket::MediaContentDescription* media = content.media_description();
    // Streams are found by sender id, the name given in AddSenderOptions. A transceiver that does
    // not send has no stream, and its sender is left as it was.
    if (const cricket::StreamParams* stream = FindStreamById(media->streams(), t->sender()->id())) {
      // Simulcast streams have rids but no SSRCs in the description, so the layer SSRCs are filled
      // in first. UpdateVideoChannel calls the same function and so gets the same numbers.
      const cricket::StreamParams with_ssrcs = WithLayerSsrcs(*stream);
      const std::vector<uint32_t> primaries = PrimarySsrcs(with_ssrcs);
      std::vector<uint32_t> rtx_ssrcs;
      for (uint32_t ssrc : primaries) {
        // Starting from 0 marks a primary without a retransmission SSRC. The two lists stay
        // parallel: entry i of rtx_ssrcs belongs to entry i of primaries.
        uint32_t rtx = 0;
        with_ssrcs.GetFidSsrc(ssrc, &rtx);
        rtx_ssrcs.push_back(rtx);
      }
      t->internal_sender()->SetNegotiated(content.name, primaries, with_ssrcs.cname, rtx_ssrcs);
    }
    // An offer is a proposal, so neither direction nor rejection takes effect before an answer.
    // The direction of our own description is already seen from our side and needs no reversal.
    if (type != SdpType::kOffer) {
      if (content.rejected)
        t->StopInternal();
      else
        t->set_current_direction(media->direction());
    }
  }
}

// Carries the remote's view over to the receivers and reports tracks that appear or disappear. It
// runs for offers as well, so the application learns of an incoming track before it has answered.
void PeerConnection::UpdateTransceiversFromRemote(const cricket::SessionDescription* desc, SdpType type) {
  for (const cricket::ContentInfo& content : desc->contents()) {
    if (content.type == cricket::MediaProtocolType::kSctp) continue;
    auto t = FindTransceiverByMid(content.name);
    if (!t) continue;
    const cricket::MediaContentDescription* media = content.media_description();
    // The remote turned the section down or ended it, so the transceiver stops; nothing below
    // applies to it.
    if (content.rejected) {
      if (type != SdpType::kOffer || !t->stopped()) t->StopInternal();
      continue;
    }
    // The remote's streams and SSRCs describe what our receiver gets.
    std::vector<std::string> stream_ids;
    // The parameters are built anew each time, so SSRCs that the remote dropped vanish from the
    // receiver.
    RtpParameters parameters;
    parameters.mid = content.name;
    for (const cricket::StreamParams& stream : media->streams()) {
      // Several streams of a section may name the same media stream id; the search keeps each id
      // once, in order of first appearance.
      for (const std::string& id : stream.stream_ids())
        if (std::find(stream_ids.begin(), stream_ids.end(), id) == stream_ids.end()) stream_ids.push_back(id);
      for (uint32_t ssrc : PrimarySsrcs(stream)) {
        RtpEncodingParameters encoding;
        encoding.ssrc = ssrc;
        parameters.encodings.push_back(encoding);
      }
      // The first non-empty CNAME stands for the whole receiver.
      if (parameters.rtcp.cname.empty()) parameters.rtcp.cname = stream.cname;
    }
    t->internal_receiver()->SetRemoteParameters(parameters);
    t->internal_receiver()->SetStreams(stream_ids);
    const bool remote_sends = RtpTransceiverDirectionHasSend(media->direction());
    // The remote describes the direction from its own side: its sendonly is our recvonly. As on
    // the local side, an offer does not set it yet.
    if (type != SdpType::kOffer)
      t->set_current_direction(RtpTransceiverDirectionReversed(media->direction()));
    // The flag makes the notice fire once per appearance. A re-offer that still sends is silent;
    // when the remote stops sending the removal is reported and the flag is cleared, so a later
    // return is announced again.
    if (remote_sends && RtpTransceiverDirectionHasRecv(t->direction()) && !t->fired_receive()) {
      t->set_fired_receive(true);
      observer_->OnTrack(t);
      observer_->OnAddTrack(t->receiver(), t->receiver()->streams());
    } else if (!remote_sends && t->fired_receive()) {
      t->set_fired_receive(false);
      observer_->OnRemoveTrack(t->receiver());
    }
  }
}

// Brings the media channels in line with the two current descriptions: missing ones are created,
// existing ones get new contents, and those of stopped or rejected sections are destroyed. It may
// be repeated at will, since it works from the descriptions and not from what changed.
void PeerConnection::UpdateMediaChannels() {
  if (IsClosed() || !current_local_description_ || !current_remote_description_) return;
  const cricket::SessionDescription* local = current_local_description_->description();
  const cricket::SessionDescription* remote = current_remote_description_->description();
  for (const auto& t : transceivers_) {
    const cricket::MediaType type = t->media_type();
    if ((type != cricket::MEDIA_TYPE_VIDEO && type != cricket::MEDIA_TYPE_AUDIO) || !t->mid()) continue;
    const std::string mid = *t->mid();
    const cricket::ContentInfo* lc = local->GetContentByName(mid);
    const cricket::ContentInfo* rc = remote->GetContentByName(mid);
    // A section that is absent or rejected on one side becomes null here, and SetUpMediaChannel
    // takes a null side as the order to tear the channel down.
    const cricket::MediaContentDescription* lm =
        lc && !lc->rejected && lc->media_description() ? lc->media_description() : nullptr;
    const cricket::MediaContentDescription* rm =
        rc && !rc->rejected && rc->media_description() ? rc->media_description() : nullptr;
    if (type == cricket::MEDIA_TYPE_VIDEO)
      UpdateVideoChannel(t, mid, lm ? lm->as_video() : nullptr, rm ? rm->as_video() : nullptr,
                         current_remote_description_->sync_flag());
    else
      UpdateVoiceChannel(t, mid, lm ? lm->as_audio() : nullptr, rm ? rm->as_audio() : nullptr);
  }
}

// The call is made with the first media channel, so a connection that carries data alone never has
// one through this path. It returns the same call for all channels, which share one bandwidth
// estimate.
Call* PeerConnection::EnsureCall() {
  if (!call_) {
    factory_->worker_thread()->Invoke<void>(RTC_FROM_HERE, [this] {
      Call::Config call_config;
      call_config.bitrate_config.min_bitrate_bps = kCallMinBitrateBps;
      call_config.bitrate_config.start_bitrate_bps = kCallStartBitrateBps;
      // -1 means no upper limit.
      call_config.bitrate_config.max_bitrate_bps = -1;
      call_ = factory_->CreateCall_w(call_config);
      // The allocator may be absent, in which case network changes are simply not reported. The
      // destructor takes this registration back before it destroys the call.
      if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator())
        allocator->SetMediaNetworkObserver(this);
      call_->SignalChannelNetworkState(MediaType::AUDIO, kNetworkUp);
      call_->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);
      // NotifyRoomUserChange may have come before there was a call; the stored count is handed
      // over now. Zero stands for a count that was not given.
      if (room_user_count_ > 0) call_->SetUserCount(CallUserCount(room_user_count_));
    });
    // Stored after the call is fully set up, because from this moment the packet handlers on other
    // threads begin to use it.
    call_ptr_.store(call_.get());
  }
  return call_.get();
}

// Finds or makes the channel of a mid and gives it the latest transport and contents; the audio
// and video paths share it. make_media runs just when a channel has to be made, so a renegotiation
// keeps the media channel and its streams. A null result means the channel is gone and the caller
// must not install handlers.
template <typename ChannelT, typename ContentT, typename MakeMediaT>
ChannelT* PeerConnection::SetUpMediaChannel(std::map<std::string, std::unique_ptr<ChannelT>>* channels,
                                            const std::string& mid, bool stopped, const ContentT* local,
                                            const ContentT* remote, MakeMediaT make_media,
                                            const std::function<void(ChannelT*)>& prepare) {
  if (stopped || !local || !remote) {
    DestroyMediaChannel(mid);
    return nullptr;
  }
  ChannelT* channel = nullptr;
  {
    // The lock covers the map lookup alone. The pointer stays good afterwards because channels are
    // added and removed on the signaling thread, where this runs.
    std::lock_guard<std::mutex> lock(channels_mutex_);
    auto it = channels->find(mid);
    if (it != channels->end()) channel = it->second.get();
  }
  if (!channel) {
    // Built without holding the lock, since making the media side may wait for the worker thread
    // and OnTransportChanged must not be blocked for that time.
    auto owned = std::make_unique<ChannelT>(factory_->worker_thread(), network_thread_, mid, make_media());
    channel = owned.get();
    std::lock_guard<std::mutex> lock(channels_mutex_);
    (*channels)[mid] = std::move(owned);
  }
  // Repeated on each update, as bundling may have moved the mid to another transport since the
  // last one.
  channel->SetRtpTransport(transport_controller_->GetRtpTransport(mid));
  // prepare runs before the contents are set, so the streams that SetContents creates already see
  // what it configured.
  if (prepare) prepare(channel);
  std::string error;
  // Refused contents are logged and the channel is kept and returned; the negotiation itself does
  // not fail for it.
  if (!channel->SetContents(local, remote, &error)) RTC_LOG(LS_WARNING) << error;
  return channel;
}

// Tells the receiver its first SSRC, or 0 when the remote announced none, and connects first-frame
// reports to the transceiver. The SSRC is set in any case; the callbacks depend on a process-wide
// switch.
template <typename ChannelT>
void PeerConnection::RegisterFirstFrameReceived(ChannelT* channel, const rtc::scoped_refptr<RtpTransceiver>& t,
                                                const std::vector<uint32_t>& recv_ssrcs) {
  t->internal_receiver()->SetSsrc(recv_ssrcs.empty() ? 0 : recv_ssrcs.front());
  if (!ZRtcGlobalConfig::Instance()->support_first_frame_callback) return;
  // The signaling thread is passed along so the transceiver can be told there. Both directions are
  // registered, first frame received and first frame sent.
  channel->SetFirstFrameReceivedCallbacks(signaling_thread_, t.get(), t.get());
  channel->SetFirstFrameSentCallbacks(signaling_thread_, t.get(), t.get());
}

// Adds SSRCs to a simulcast stream that is described by rids alone and returns other streams
// unchanged. The choice is stored by stream id, so the sender and the video channel get the same
// numbers and a renegotiation keeps the streams running.
cricket::StreamParams PeerConnection::WithLayerSsrcs(const cricket::StreamParams& stream) {
  if (!stream.has_rids() || stream.has_ssrcs()) return stream;
  cricket::StreamParams& kept = rid_layer_ssrcs_[stream.id];
  std::vector<uint32_t> primaries;
  kept.GetPrimarySsrcs(&primaries);
  // Three rids on first use find nothing that fits, so three media SSRCs and three for
  // retransmission are drawn. On the next call three primaries meet three rids and the stored set
  // is used again; a changed number of layers draws a fresh set.
  if (primaries.size() != stream.rids().size()) {
    // A media and an RTX SSRC per layer, whether RTX is negotiated or not (as a SIM group, for the channel).
    kept = cricket::StreamParams();
    kept.GenerateSsrcs(static_cast<int>(stream.rids().size()), /*generate_fid=*/true, /*generate_fec_fr=*/false,
                       &ssrc_generator_);
  }
  // The copy keeps the rids and names of the given stream and takes just the SSRCs and their
  // groups from the store.
  cricket::StreamParams out = stream;
  out.ssrcs = kept.ssrcs;
  out.ssrc_groups = kept.ssrc_groups;
  return out;
}

// Builds or updates the video channel and ties the transceiver's sender and receiver to it. The
// handlers hold a raw pointer to the media channel and copies of the SSRCs, so they are installed
// again on each update and cleared in DestroyMediaChannel.
void PeerConnection::UpdateVideoChannel(const rtc::scoped_refptr<RtpTransceiver>& t, const std::string& mid,
                                        const cricket::VideoContentDescription* lv,
                                        const cricket::VideoContentDescription* rv, bool need_sync) {
  // The channel sends each rid layer on the SSRCs chosen for it; the description does not carry them.
  std::optional<cricket::VideoContentDescription> local_with_ssrcs;
  if (lv) {
    // The description is shared and const, so the SSRCs go into a private copy. lv then points
    // into that copy, which lives until the end of this function.
    local_with_ssrcs.emplace(*lv);
    cricket::StreamParamsVec streams;
    for (const cricket::StreamParams& stream : lv->streams()) streams.push_back(WithLayerSsrcs(stream));
    local_with_ssrcs->SetStreams(streams);
    lv = &*local_with_ssrcs;
  }
  cricket::VideoChannel* channel = SetUpMediaChannel(&video_channels_, mid, t->stopped(), lv, rv, [this, &mid] {
    cricket::WebRtcVideoChannel::Config config;
    // This is where a connection gets its call, on the first channel of either kind.
    config.call = EnsureCall();
    config.clock = Clock::GetRealTimeClock();
    config.encoder_factory = factory_->video_encoder_factory();
    config.decoder_factory = factory_->video_decoder_factory();
    config.cname = rtcp_cname_;
    config.mid = mid;
    return std::make_unique<cricket::WebRtcVideoChannel>(config);
  }, std::function<void(cricket::VideoChannel*)>([need_sync](cricket::VideoChannel* channel) {
    // Set in the prepare step, so receive streams are created with the synchronisation wish of the
    // remote description already known.
    channel->media_channel()->SetRecvStreamsNeedSync(need_sync);
  }));
  if (!channel) return;
  cricket::WebRtcVideoChannel* media = channel->media_channel();
  // The receiver and sender outlive the channel; the handlers that point into it go before it does.
  RtpReceiver* receiver = t->internal_receiver();
  // A snapshot: the lambdas below keep this list, and a renegotiation that changes the SSRCs
  // replaces them with ones holding the new list.
  const std::vector<uint32_t> recv_ssrcs = media->recv_ssrcs();
  RegisterFirstFrameReceived(channel, t, recv_ssrcs);
  for (uint32_t ssrc : recv_ssrcs) {
    // Decoded frames go to the receiver's own sink and so to its track. Each announced SSRC gets
    // the same sink and the same observer.
    media->SetSink(ssrc, receiver->video_sink());
    media->SetReceiveStreamObserver(ssrc, receiver);
  }
  receiver->SetFrameTransformerHandler([media, recv_ssrcs](rtc::scoped_refptr<FrameTransformerInterface> transformer) {
    for (uint32_t ssrc : recv_ssrcs) media->SetDepacketizerToDecoderFrameTransformer(ssrc, transformer);
  });
  receiver->SetKeyFrameRequestHandler([media, recv_ssrcs] {
    for (uint32_t ssrc : recv_ssrcs) media->RequestKeyFrame(ssrc);
  });
  RtpReceiver::MediaQueries queries;
  // Questions that need one answer go to the first SSRC. Without any SSRC the queries stay empty,
  // and setting them below also removes those of an earlier negotiation.
  if (!recv_ssrcs.empty()) {
    const uint32_t ssrc = recv_ssrcs.front();
    queries.e2e_delay = [media, ssrc] { return media->GetE2EDelay(ssrc); };
    queries.stream_id = [media, ssrc](const std::string& id) { media->SetStreamId(ssrc, id); };
    queries.consumer_pause = [media, ssrc](bool pause) { media->ConsumerPauseOrResume(ssrc, pause); };
    queries.consumer_is_screen = [media, ssrc] { media->SetConsumerIsScreen(ssrc); };
    queries.change_layer = [media, ssrc](int layer) { media->ChangeLayer(ssrc, layer); };
  }
  receiver->SetMediaQueries(std::move(queries));
  RtpSender* sender = t->internal_sender();
  // The SSRC was given to the sender by UpdateTransceiversFromLocal, which ran before this; the
  // handlers below address the send stream by it.
  const uint32_t send_ssrc = sender->ssrc();
  media->SetSendStreamObserver(send_ssrc, sender);
  // The encodings first: the source's first frame already meets them.
  sender->SetParametersHandler([media, send_ssrc](const RtpParameters& parameters) {
    media->SetRtpSendParameters(send_ssrc, parameters);
  });
  // A null track, or one that is not video, gives a null source, which takes the source off the
  // send stream without removing the stream.
  sender->SetTrackHandler([media, send_ssrc](MediaStreamTrackInterface* track) {
    rtc::VideoSourceInterface<VideoFrame>* source =
        track && track->kind() == MediaStreamTrackInterface::kVideoKind ? static_cast<VideoTrackInterface*>(track)
                                                                        : nullptr;
    media->SetVideoSend(send_ssrc, source);
  });
  sender->SetFrameTransformerHandler([media, send_ssrc](rtc::scoped_refptr<FrameTransformerInterface> transformer) {
    media->SetEncoderToPacketizerFrameTransformer(send_ssrc, transformer);
  });
  // Lets the sender push frames that are already encoded straight to the send stream; the result
  // of the media channel is handed back to the caller.
  sender->SetEncodedImageHandler([media, send_ssrc](const EncodedImage& image, const CodecSpecificInfo* info,
                                                    const RTPFragmentationHeader* fragmentation) {
    return media->SendEncodedImage(send_ssrc, image, info, fragmentation);
  });
}

// The audio counterpart of UpdateVideoChannel, with the same lifetime rule for handlers. Audio
// needs no filled-in layer SSRCs and no prepare step, as it has a single encoding.
void PeerConnection::UpdateVoiceChannel(const rtc::scoped_refptr<RtpTransceiver>& t, const std::string& mid,
                                        const cricket::AudioContentDescription* la,
                                        const cricket::AudioContentDescription* ra) {
  cricket::VoiceChannel* channel = SetUpMediaChannel(&voice_channels_, mid, t->stopped(), la, ra, [this] {
    cricket::WebRtcVoiceMediaChannel::Config config;
    config.call = EnsureCall();
    config.clock = Clock::GetRealTimeClock();
    config.audio_state = factory_->audio_state();
    config.encoder_factory = factory_->audio_encoder_factory();
    config.decoder_factory = factory_->audio_decoder_factory();
    config.cname = rtcp_cname_;
    return std::make_unique<cricket::WebRtcVoiceMediaChannel>(config);
  });
  if (!channel) return;
  cricket::WebRtcVoiceMediaChannel* media = channel->media_channel();
  RtpReceiver* receiver = t->internal_receiver();
  const std::vector<uint32_t> recv_ssrcs = media->recv_ssrcs();
  RegisterFirstFrameReceived(channel, t, recv_ssrcs);
  for (uint32_t ssrc : recv_ssrcs) {
    media->SetReceiveStreamObserver(ssrc, receiver);
    // Raw audio of each receive stream goes to the receiver's sink, in parallel to what the shared
    // audio state plays out.
    media->SetRawAudioSink(ssrc, receiver->audio_sink());
  }
  // The volume applies to all SSRCs of the section, whereas the queries below read just the first.
  receiver->SetVolumeHandler([media, recv_ssrcs](double volume) {
    for (uint32_t ssrc : recv_ssrcs) media->SetOutputVolume(ssrc, volume);
  });
  // The receive stream answers the receiver's level, delay and stream id.
  RtpReceiver::MediaQueries queries;
  if (!recv_ssrcs.empty()) {
    const uint32_t ssrc = recv_ssrcs.front();
    // The flag tells which side is meant: false asks for the level of a received stream, while the
    // sender's query further down passes true for the sent one.
    queries.audio_level = [media, ssrc] { return media->GetAudioLevelBySSrc(ssrc, false); };
    queries.e2e_delay = [media, ssrc] { return media->GetE2EDelay(ssrc); };
    queries.stream_id = [media, ssrc](const std::string& id) { media->SetStreamId(ssrc, id); };
  }
  receiver->SetMediaQueries(std::move(queries));
  const uint32_t send_ssrc = t->internal_sender()->ssrc();
  media->SetSendStreamObserver(send_ssrc, t->internal_sender());
  t->internal_sender()->SetAudioLevelQuery(
      [media, send_ssrc] { return media->GetAudioLevelBySSrc(send_ssrc, true); });
  // The device's capture is what every audio sender carries; a sender without an audio track, or with a
  // disabled one, sends silence.
  PeerConnectionFactory* factory = factory_.get();
  // The factory is captured as a plain pointer; this connection holds a reference to it, and the
  // handler is cleared with the channel. There is no source to attach here, since capture comes
  // from the device through the audio state.
  t->internal_sender()->SetTrackHandler([media, send_ssrc, factory](MediaStreamTrackInterface* track) {
    const bool audio = track && track->kind() == MediaStreamTrackInterface::kAudioKind;
    // Both conditions must hold to send sound. The enabled flag is read when the handler runs, so
    // it reflects the track at that moment.
    media->SetAudioSend(send_ssrc, audio && track->enabled());
    // The processing follows the options of the track that is sent.
    if (audio) {
      // A track without a source falls back to default options. Removing the track leaves the
      // options as they are, since this part runs for audio tracks alone.
      AudioSourceInterface* source = static_cast<AudioTrackInterface*>(track)->GetSource();
      factory->SetAudioTrackOptions(source ? source->options() : cricket::AudioOptions());
    }
  });
}

namespace {

// The channel of `mid`, out of `channels`; null when there is none.
template <typename ChannelT>
std::unique_ptr<ChannelT> TakeChannel(std::map<std::string, std::unique_ptr<ChannelT>>* channels,
                                      const std::string& mid) {
  auto it = channels->find(mid);
  if (it == channels->end()) return nullptr;
  // The channel is moved out before the entry is erased, so erasing destroys an empty pointer and
  // the caller decides when the channel itself goes.
  std::unique_ptr<ChannelT> channel = std::move(it->second);
  channels->erase(it);
  return channel;
}

}  // namespace

// Takes the channel of a mid out of the maps, clears the handlers that point into it and then lets
// it be destroyed. A mid without a channel is ignored, so callers need not check first.
void PeerConnection::DestroyMediaChannel(const std::string& mid) {
  std::unique_ptr<cricket::VideoChannel> video;
  std::unique_ptr<cricket::VoiceChannel> voice;
  {
    // The lock is dropped before the channels are destroyed at the end of the function.
    // Destruction may take time or need another thread, and OnTransportChanged on the network
    // thread waits for the same lock.
    std::lock_guard<std::mutex> lock(channels_mutex_);
    video = TakeChannel(&video_channels_, mid);
    voice = TakeChannel(&voice_channels_, mid);
  }
  if (!video && !voice) return;
  // The handlers point into the channel: they go before the channel does.
  if (auto t = FindTransceiverByMid(mid)) {
    // All handlers are cleared whichever kind the channel was, which is harmless for those never
    // set. A handler left behind would use freed memory the next time the application touched the
    // sender or receiver.
    RtpSender* sender = t->internal_sender();
    sender->SetTrackHandler(nullptr);
    sender->SetParametersHandler(nullptr);
    sender->SetFrameTransformerHandler(nullptr);
    sender->SetEncodedImageHandler(nullptr);
    sender->SetAudioLevelQuery(nullptr);
    RtpReceiver* receiver = t->internal_receiver();
    receiver->SetFrameTransformerHandler(nullptr);
    receiver->SetKeyFrameRequestHandler(nullptr);
    receiver->SetVolumeHandler(nullptr);
    // An empty set of queries replaces the lambdas, so none with the old media pointer remains.
    receiver->SetMediaQueries({});
  }
}

void PeerConnection::DestroyMediaChannels() {
  // The mids are copied first because DestroyMediaChannel takes the same non-recursive lock and
  // erases from the maps being walked.
  std::vector<std::string> mids;
  {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    for (const auto& [mid, channel] : video_channels_) mids.push_back(mid);
    for (const auto& [mid, channel] : voice_channels_) mids.push_back(mid);
  }
  for (const std::string& mid : mids) DestroyMediaChannel(mid);
}

namespace {

// What the media channel of the channel of `mid` in `channels` reports; the caller holds their lock.
template <typename StatsT, typename ChannelT>
std::optional<StatsT> MediaChannelStatsOf(const std::map<std::string, std::unique_ptr<ChannelT>>& channels,
                                          const std::string& mid) {
  // Having no channel is told apart from a channel without streams: the first gives nullopt, the
  // second an empty set of figures with the two flags.
  auto it = channels.find(mid);
  if (it == channels.end()) return std::nullopt;
  const auto* media = it->second->media_channel();
  StatsT stats;
  // An SSRC whose stream has no figures to give is left out, so the result may have fewer entries
  // than there are SSRCs.
  for (uint32_t ssrc : media->send_ssrcs())
    if (auto s = media->GetSendStats(ssrc)) stats.send.push_back(*s);
  for (uint32_t ssrc : media->recv_ssrcs())
    if (auto r = media->GetReceiveStats(ssrc)) stats.receive.push_back(*r);
  stats.sending = media->sending();
  stats.receiving = media->receiving();
  return stats;
}

}  // namespace

std::optional<PeerConnection::VoiceChannelStats> PeerConnection::GetVoiceChannelStats(const std::string& mid) {
  // Answers on the signaling thread and holds the lock throughout, so the channel can be neither
  // removed nor rebound while it is read.
  return RunOn(signaling_thread_, [&] {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    return MediaChannelStatsOf<VoiceChannelStats>(voice_channels_, mid);
  });
}

std::optional<PeerConnection::VideoChannelStats> PeerConnection::GetVideoChannelStats(const std::string& mid) {
  // Same as for voice, read from the video channels.
  return RunOn(signaling_thread_, [&] {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    return MediaChannelStatsOf<VideoChannelStats>(video_channels_, mid);
  });
}

// Hands the candidates written into a description to the transports, one section at a time.
// Rejected and empty sections are skipped, and a refusal is logged without failing the description
// or the other sections.
void PeerConnection::AddRemoteCandidatesFrom(const SessionDescriptionInterface* desc) {
  const auto& contents = desc->description()->contents();
  // Both bounds are needed: candidates are counted by media section and names come from the
  // contents, and the loop must not run past either.
  for (size_t i = 0; i < desc->number_of_mediasections() && i < contents.size(); ++i) {
    const IceCandidateCollection* candidates = desc->candidates(i);
    if (!candidates || candidates->count() == 0 || contents[i].rejected) continue;
    std::vector<cricket::Candidate> list;
    for (size_t j = 0; j < candidates->count(); ++j) list.push_back(candidates->at(j)->candidate());
    RTCError error = transport_controller_->AddRemoteCandidates(contents[i].name, list);
    if (!error.ok()) RTC_LOG(LS_WARNING) << "Remote candidates of mid " << contents[i].name << ": " << error;
  }
}

// Takes one trickled candidate: finds its section, checks that it belongs to the present ICE
// credentials, records it in the remote description and passes it to the transport. False means it
// was not taken, and the reasons after the first check are logged.
bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
  return RunOn(signaling_thread_, [&] {
    if (!candidate || IsClosed()) return false;
    // Candidates belong to the newest description, so a pending offer or answer is preferred over
    // the current one.
    SessionDescriptionInterface* remote =
        pending_remote_description_ ? pending_remote_description_.get() : current_remote_description_.get();
    if (!remote) {
      RTC_LOG(LS_WARNING) << "AddIceCandidate before a remote description";
      return false;
    }
    const auto& contents = remote->description()->contents();
    const cricket::ContentInfo* content = nullptr;
    // A given mid decides alone; if it is unknown the index is not tried instead. The index serves
    // when the mid is empty, and must be within 0 and the number of sections minus 1.
    if (!candidate->sdp_mid().empty()) {
      content = remote->description()->GetContentByName(candidate->sdp_mid());
    } else if (candidate->sdp_mline_index() >= 0 &&
               static_cast<size_t>(candidate->sdp_mline_index()) < contents.size()) {
      content = &contents[candidate->sdp_mline_index()];
    }
    if (!content) {
      RTC_LOG(LS_WARNING) << "AddIceCandidate for an unknown m-line (mid \"" << candidate->sdp_mid() << "\")";
      return false;
    }
    // A candidate for a rejected section is reported as success although nothing is done with it,
    // because a peer may well send some before it learns of the rejection.
    if (content->rejected) return true;
    cricket::Candidate c = candidate->candidate();
    const cricket::TransportInfo* info = remote->description()->GetTransportInfoByName(content->name);
    // After an ICE restart late candidates of the old generation can still arrive, and their ufrag
    // gives them away. A candidate without a ufrag cannot be checked and is accepted.
    if (info && !c.username().empty() && c.username() != info->description.ice_ufrag) {
      RTC_LOG(LS_WARNING) << "AddIceCandidate: the candidate's ufrag is not the remote description's";
      return false;
    }
    std::unique_ptr<IceCandidateInterface> copy = CreateIceCandidate(content->name, 0, c);
    // Recording it in the description as well means that ApplyLocalDescription can hand it over
    // again if the transport had no local description yet.
    remote->AddCandidate(copy.get());
    RTCError error = transport_controller_->AddRemoteCandidates(content->name, {c});
    if (!error.ok()) {
      RTC_LOG(LS_WARNING) << "AddIceCandidate: " << error;
      return false;
    }
    return true;
  });
}

// Removes the candidates from the stored description and from the transports, so that a later
// hand-over from the description does not bring them back.
bool PeerConnection::RemoveIceCandidates(const std::vector<cricket::Candidate>& candidates) {
  return RunOn(signaling_thread_, [&] {
    if (IsClosed()) return false;
    SessionDescriptionInterface* remote =
        pending_remote_description_ ? pending_remote_description_.get() : current_remote_description_.get();
    if (!remote) return false;
    remote->RemoveCandidates(candidates);
    return transport_controller_->RemoveRemoteCandidates(candidates).ok();
  });
}

// --- configuration and state ----------------------------------------------------------------------------

PeerConnectionInterface::RTCConfiguration PeerConnection::GetConfiguration() {
  // Returns a copy taken on the signaling thread; changing it has no effect until it is passed to
  // SetConfiguration.
  return RunOn(signaling_thread_, [this] { return configuration_; });
}

// Replaces the configuration when it differs from the present one in changeable parts. All checks
// come before the first change, so an error leaves the old configuration fully in force.
RTCError PeerConnection::SetConfiguration(const RTCConfiguration& configuration) {
  return RunOn(signaling_thread_, [&]() -> RTCError {
    if (IsClosed()) return RTCError(RTCErrorType::INVALID_STATE, "The peer connection is closed");
    RTCError error = ValidateConfiguration(configuration);
    if (!error.ok()) return error;
    // A reference to the member, not a copy: after the assignment further down it shows the new
    // values, so what is needed of the old ones is saved before that.
    const RTCConfiguration& c = configuration_;
    if (configuration.bundle_policy != c.bundle_policy)
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "bundle_policy cannot change");
    if (configuration.rtcp_mux_policy != c.rtcp_mux_policy)
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "rtcp_mux_policy cannot change");
    // An empty list means that the caller did not name a certificate and is accepted; a list that
    // names one must match the one given at creation.
    if (!configuration.certificates.empty() && configuration.certificates != c.certificates)
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "certificates cannot change");
    if (configuration.enable_dtls_srtp != c.enable_dtls_srtp)
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "enable_dtls_srtp cannot change");
    if (configuration.crypto_options != c.crypto_options)
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "crypto_options cannot change");
    // The transport type and the pool size may change freely until a local description exists,
    // because gathering follows from that description.
    if (configuration.type != c.type && local_description())
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "The ICE transports type cannot change once negotiating");
    if (configuration.ice_candidate_pool_size != c.ice_candidate_pool_size && local_description())
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "The candidate pool cannot change once negotiating");
    const bool servers_changed = configuration.servers != c.servers;
    const std::vector<rtc::scoped_refptr<rtc::RTCCertificate>> certificates = c.certificates;
    configuration_ = configuration;
    // Restores the saved certificates, since the new configuration may have come with an empty
    // list.
    configuration_.certificates = certificates;
    configuration_.sdp_semantics = SdpSemantics::kUnifiedPlan;
    transport_controller_->SetIceConfig(IceConfigFrom(configuration_));
    if (servers_changed) {
      // The allocator belongs to the network thread. The list is built here and captured by
      // reference, which works because Invoke waits.
      const cricket::ServerAddresses stun = StunServersFrom(configuration_.servers);
      network_thread_->Invoke<void>(RTC_FROM_HERE, [&] { port_allocator_->set_stun_servers(stun); });
    }
    return RTCError::OK();
  });
}

PeerConnectionInterface::SignalingState PeerConnection::signaling_state() {
  // Like the getters that follow, this reads on the signaling thread, where the values are
  // written, so a caller elsewhere waits for a running operation to finish.
  return RunOn(signaling_thread_, [this] { return signaling_state_; });
}
PeerConnectionInterface::IceConnectionState PeerConnection::ice_connection_state() {
  return RunOn(signaling_thread_, [this] { return ice_connection_state_; });
}
PeerConnectionInterface::IceConnectionState PeerConnection::standardized_ice_connection_state() {
  return RunOn(signaling_thread_, [this] { return standardized_ice_connection_state_; });
}
PeerConnectionInterface::PeerConnectionState PeerConnection::peer_connection_state() {
  return RunOn(signaling_thread_, [this] { return connection_state_; });
}
PeerConnectionInterface::IceGatheringState PeerConnection::ice_gathering_state() {
  return RunOn(signaling_thread_, [this] { return ice_gathering_state_; });
}

// The number is stored as given, while the controller is told just whether it is nonzero.
void PeerConnection::set_defalut_sctp_type(int type) {
  RunOn(signaling_thread_, [&] {
    sctp_type_ = type;
    if (transport_controller_) transport_controller_->SetDefaultTmxSctp(type != 0);
  });
}

// Remembers the number of users and passes it to an existing call on the worker thread, limited to
// what an int can hold: a count above INT_MAX arrives as INT_MAX.
void PeerConnection::NotifyRoomUserChange(uint64_t user_count) {
  RunOn(signaling_thread_, [&] {
    room_user_count_ = user_count;
    // The call's video send streams hand it to their encoders' quality control; a call made later is told
    // when it is made.
    if (call_) {
      factory_->worker_thread()->Invoke<void>(RTC_FROM_HERE, [&] { call_->SetUserCount(CallUserCount(user_count)); });
    }
  });
}

// The one place where the state is written during negotiation. Storing comes before the callback,
// so an observer that asks for the state gets the new one, and an unchanged state is not reported.
void PeerConnection::ChangeSignalingState(SignalingState state) {
  if (signaling_state_ == state) return;
  signaling_state_ = state;
  observer_->OnSignalingChange(state);
}

// Asks the application for a new offer. Called after each change that a description would have to
// carry, from the signaling thread.
void PeerConnection::MaybeFireNegotiationNeeded() {
  if (IsClosed()) return;
  // Told once per change, after the current exchange settles.
  if (signaling_state_ != kStable) {
    is_negotiation_needed_ = true;
    return;
  }
  is_negotiation_needed_ = false;
  // Posted and not called directly, so the change that caused it is complete when the observer
  // runs. The state is tested again then, because an offer may have been applied or the connection
  // closed in between.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [this] {
    if (!IsClosed() && signaling_state_ == kStable) observer_->OnRenegotiationNeeded();
  });
}

// Ends the session but keeps the object, so getters still work. A second call does nothing. The
// call and the transport objects themselves stay until destruction.
void PeerConnection::Close() {
  RunOn(signaling_thread_, [this] {
    if (IsClosed()) return;
    // Closed is entered first: the transport handlers and posted tasks test for it, so whatever
    // the following steps trigger is ignored. For that reason the final states are set and
    // reported by hand below.
    ChangeSignalingState(kClosed);
    // Media channels go before the transports are closed, as they are bound to them.
    DestroyMediaChannels();
    for (const auto& t : transceivers_) t->StopInternal();
    // Closing the channels tells their observers.
    data_channels_->CloseAll();
    transport_controller_->Close();
    // Each of the three states is reported just if it was not closed already, so the observer sees
    // every change to closed once.
    if (ice_connection_state_ != kIceConnectionClosed) {
      ice_connection_state_ = kIceConnectionClosed;
      observer_->OnIceConnectionChange(ice_connection_state_);
    }
    if (standardized_ice_connection_state_ != kIceConnectionClosed) {
      standardized_ice_connection_state_ = kIceConnectionClosed;
      observer_->OnStandardizedIceConnectionChange(standardized_ice_connection_state_);
    }
    if (connection_state_ != PeerConnectionState::kClosed) {
      connection_state_ = PeerConnectionState::kClosed;
      observer_->OnConnectionChange(connection_state_);
    }
  });
}

// --- transport signals ---------------------------------------------------------------------------------

void PeerConnection::OnIceConnectionState(webrtc::IceConnectionState state) {
  if (IsClosed()) return;
  // The controller and the public interface use separate enums, joined by number, so their
  // enumerators must keep the same order. The same holds for the two state handlers that follow.
  auto s = static_cast<IceConnectionState>(state);
  if (s == ice_connection_state_) return;
  ice_connection_state_ = s;
  observer_->OnIceConnectionChange(s);
}

// Kept apart from the other ICE state because the controller computes the two separately, and each
// has its own member, getter and callback.
void PeerConnection::OnStandardizedIceConnectionState(webrtc::IceConnectionState state) {
  if (IsClosed()) return;
  auto s = static_cast<IceConnectionState>(state);
  if (s == standardized_ice_connection_state_) return;
  standardized_ice_connection_state_ = s;
  observer_->OnStandardizedIceConnectionChange(s);
}

void PeerConnection::OnConnectionState(webrtc::PeerConnectionState state) {
  if (IsClosed()) return;
  // Both enums are called PeerConnectionState; the unqualified one is the interface's.
  auto s = static_cast<PeerConnectionState>(state);
  if (s == connection_state_) return;
  connection_state_ = s;
  observer_->OnConnectionChange(s);
}

void PeerConnection::OnIceGatheringState(cricket::IceGatheringState state) {
  if (IsClosed()) return;
  auto s = static_cast<IceGatheringState>(state);
  // Repeated reports of the same state stop here, so the observer hears of changes alone.
  if (s == ice_gathering_state_) return;
  ice_gathering_state_ = s;
  observer_->OnIceGatheringChange(s);
}

// Records new local candidates in the newest local description and passes them to the application,
// which sends them to the peer. Candidates whose mid is in no section are dropped as a batch.
void PeerConnection::OnIceCandidatesGathered(const std::string& mid,
                                             const std::vector<cricket::Candidate>& candidates) {
  if (IsClosed()) return;
  SessionDescriptionInterface* local =
      pending_local_description_ ? pending_local_description_.get() : current_local_description_.get();
  // Stays -1 when there is no description or no section with this mid. Mids are unique, so the
  // loop needs no early exit.
  int mline_index = -1;
  if (local) {
    const auto& contents = local->description()->contents();
    for (size_t i = 0; i < contents.size(); ++i)
      if (contents[i].name == mid) mline_index = static_cast<int>(i);
  }
  if (mline_index < 0) return;
  for (const cricket::Candidate& c : candidates) {
    std::unique_ptr<IceCandidateInterface> candidate = CreateIceCandidate(mid, mline_index, c);
    // Added to the description before the callback, so an observer that reads the local
    // description there finds the candidate. The object passed to the observer dies at the end of
    // this round, so the observer must copy what it keeps.
    local->AddCandidate(candidate.get());
    observer_->OnIceCandidate(candidate.get());
  }
}

void PeerConnection::OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) {
  if (IsClosed()) return;
  // The description is corrected first, so it no longer lists candidates that the application is
  // about to be told are gone. The observer is told even without a local description.
  if (SessionDescriptionInterface* local = pending_local_description_ ? pending_local_description_.get()
                                                                      : current_local_description_.get())
    local->RemoveCandidates(candidates);
  observer_->OnIceCandidatesRemoved(candidates);
}

void PeerConnection::OnIceCandidatePairChanged(const cricket::CandidatePairChangeEvent& event) {
  if (IsClosed()) return;
  observer_->OnIceSelectedCandidatePairChanged(event);
}

// Just logs; the resulting failure reaches the application through the connection state handlers.
void PeerConnection::OnDtlsHandshakeError(const std::string& transport_name) {
  RTC_LOG(LS_ERROR) << "DTLS failed on transport " << transport_name;
}

// --- observer hand-over --------------------------------------------------------------------------------

void PeerConnection::PostCreateFailure(CreateSessionDescriptionObserver* observer, RTCError error) {
  // The reference keeps the observer alive until the task has run, even if the caller drops its
  // own. If the connection is destroyed first, the task is discarded and the observer gets no
  // answer.
  rtc::scoped_refptr<CreateSessionDescriptionObserver> ref(observer);
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [ref, error] { ref->OnFailure(error); });
}

void PeerConnection::PostCreateSuccess(CreateSessionDescriptionObserver* observer,
                                       std::unique_ptr<SessionDescriptionInterface> desc) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> ref(observer);
  // release hands the description over to the observer, which then owns it. While the task waits
  // the unique_ptr owns it, so a discarded task frees it; mutable is needed because releasing
  // changes the captured pointer.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_,
                             [ref, d = std::move(desc)]() mutable { ref->OnSuccess(d.release()); });
}

void PeerConnection::PostSetFailure(SetSessionDescriptionObserver* observer, RTCError error) {
  // As with the create observers, the result comes in its own task, after the method that caused
  // it has returned to the signaling thread's loop.
  rtc::scoped_refptr<SetSessionDescriptionObserver> ref(observer);
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [ref, error] { ref->OnFailure(error); });
}

void PeerConnection::PostSetSuccess(SetSessionDescriptionObserver* observer) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> ref(observer);
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [ref] { ref->OnSuccess(); });
}

// --- statistics ------------------------------------------------------------------------------------------

int PeerConnection::AttachmentId(const void* object) {
  // Gives an object a small number that stays the same between reports, so its statistics can be
  // compared over time. The address serves as the key and is never dereferenced.
  auto it = attachment_ids_.find(object);
  if (it != attachment_ids_.end()) return it->second;
  const int id = next_attachment_id_++;
  attachment_ids_[object] = id;
  return id;
}

// Gathers everything a report is made of, on the signaling thread, at the collector's request. The
// collector works from this copy and does not touch the connection's live objects.
RTCStatsSnapshot PeerConnection::TakeStatsSnapshot() {
  RTCStatsSnapshot snapshot;
  for (const std::string& name : transport_controller_->transport_names()) {
    cricket::TransportStats stats;
    // A transport that cannot give its figures is left out, and the bandwidth figures further down
    // are then not given for it either.
    if (transport_controller_->GetStats(name, &stats)) snapshot.transports.push_back(stats);
  }
  for (const auto& channel : data_channels_->channels()) {
    snapshot.data_channels.push_back(DataChannelStatsInfo::FromChannel(*channel, AttachmentId(channel.get())));
    const auto state = channel->state();
    // A closed channel counts as opened too. With one channel connecting, one open and one closed,
    // opened is 2 and closed is 1.
    if (state != DataChannelInterface::kConnecting) ++snapshot.data_channels_opened;
    if (state == DataChannelInterface::kClosed) ++snapshot.data_channels_closed;
  }
  for (const auto& t : transceivers_) {
    // Without a mid the transceiver was never part of an offer, so it has no transport and no
    // streams to report.
    if (!t->mid()) continue;
    RtpTransceiverStatsInfo info;
    info.kind = cricket::MediaTypeToString(t->media_type());
    info.mid = *t->mid();
    // With bundling several mids give the same transport name; if the controller knows none, the
    // mid itself is used.
    info.transport_name = transport_controller_->GetTransportName(info.mid).value_or(info.mid);
    RtpSenderStatsInfo sender;
    sender.attachment_id = AttachmentId(t->sender().get());
    if (auto track = t->sender()->track()) sender.track_id = track->id();
    sender.stream_ids = t->sender()->stream_ids();
    sender.ssrc = t->sender()->ssrc();
    // The sender's ssrc above is a single number, whereas this list has one for each simulcast
    // layer that already has its SSRC.
    for (const RtpEncodingParameters& encoding : t->internal_sender()->CurrentParameters().encodings)
      if (encoding.ssrc) sender.ssrcs.push_back(*encoding.ssrc);
    info.senders.push_back(sender);
    RtpReceiverStatsInfo receiver;
    receiver.attachment_id = AttachmentId(t->receiver().get());
    receiver.track_id = t->receiver()->track()->id();
    receiver.stream_ids = t->receiver()->stream_ids();
    const auto encodings = t->receiver()->GetParameters().encodings;
    // The receiver has SSRCs when the remote description announced them; otherwise the field stays
    // unset.
    if (!encodings.empty() && encodings[0].ssrc) receiver.ssrc = *encodings[0].ssrc;
    info.receivers.push_back(receiver);
    {
      // The streams' own figures; the lock keeps the channels while the network thread may rebind them.
      std::lock_guard<std::mutex> lock(channels_mutex_);
      auto video = video_channels_.find(info.mid);
      // The report's call, as the voice streams take theirs: each video stream logs its "[QOE]" lines.
      if (video != video_channels_.end())
        video->second->media_channel()->GetStats(&info.video_media_info.emplace(), /*log=*/true);
      // At most one of the two lookups finds anything, since a mid belongs to a section of one
      // kind. Without a channel the media figures stay unset, which differs from figures of zero.
      auto voice = voice_channels_.find(info.mid);
      if (voice != voice_channels_.end()) voice->second->media_channel()->GetStats(&info.voice_media_info.emplace());
    }
    snapshot.transceivers.push_back(std::move(info));
  }
  // The call's estimates: what the connection may send, and what the far end may send it.
  if (Call* call = call_ptr_.load()) {
    const Call::Stats call_stats = call->GetStats();
    // The estimate is for the whole call, so each transport is given the same numbers. A value of
    // zero or less means no estimate yet and leaves the field unset, so it is not reported as a
    // bandwidth of 0.
    for (const cricket::TransportStats& transport : snapshot.transports) {
      TransportBandwidthInfo& bandwidth = snapshot.transport_bandwidth[transport.transport_name];
      if (call_stats.send_bandwidth_bps > 0) {
        bandwidth.available_outgoing_bitrate = static_cast<uint64_t>(call_stats.send_bandwidth_bps);
        bandwidth.transport_estimate_bandwidth = static_cast<uint64_t>(call_stats.send_bandwidth_bps);
      }
      if (call_stats.recv_bandwidth_bps > 0)
        bandwidth.available_incoming_bitrate = static_cast<uint64_t>(call_stats.recv_bandwidth_bps);
      // The cast to unsigned would turn a negative value into a huge one, so it is raised to 0
      // first.
      bandwidth.padding_bitrate = static_cast<uint64_t>(std::max(0, call_stats.max_padding_bitrate_bps));
    }
    snapshot.av_syncs = call_stats.av_sync_stats;
  }
  return snapshot;
}

void PeerConnection::GetStats(RTCStatsCollectorCallback* callback) {
  // Takes a reference before hopping threads, so the callback lives until the report has been
  // delivered.
  rtc::scoped_refptr<RTCStatsCollectorCallback> ref(callback);
  RunOn(signaling_thread_, [&] {
    if (!ref) return;
    // Delivered later, never from inside the call: a caller may hold a lock it also takes in the callback.
    auto report = stats_collector_->GetStatsReport();
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_, [ref, report] { ref->OnStatsDelivered(report); });
  });
}

void PeerConnection::GetStats(rtc::scoped_refptr<RtpSenderInterface> selector,
                              rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  RunOn(signaling_thread_, [&] {
    // No callback means no one to deliver to, so the cost of a report is spared.
    if (!callback) return;
    // A sender of another connection selects nothing: an empty report.
    const int id = selector && FindTransceiverBySender(selector.get()) ? AttachmentId(selector.get()) : -1;
    // The id is the one that TakeStatsSnapshot also gives to this sender through AttachmentId,
    // which is how the collector finds it in the snapshot.
    auto report = stats_collector_->GetSenderStatsReport(id);
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_,
                               [callback, report] { callback->OnStatsDelivered(report); });
  });
}

void PeerConnection::GetStats(rtc::scoped_refptr<RtpReceiverInterface> selector,
                              rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  RunOn(signaling_thread_, [&] {
    if (!callback) return;
    bool known = false;
    // Walks all transceivers, stopped ones included. A null selector is caught by the test that
    // follows.
    for (const auto& t : transceivers_) known = known || t->receiver().get() == selector.get();
    const int id = selector && known ? AttachmentId(selector.get()) : -1;
    auto report = stats_collector_->GetReceiverStatsReport(id);
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_,
                               [callback, report] { callback->OnStatsDelivered(report); });
  });
}

// --- names -----------------------------------------------------------------------------------------------

const char* PeerConnectionInterface::AsString(SignalingState state) {
  // There is no default case, so a compiler that checks enum switches can point out a state added
  // later. A value outside the enum gives an empty string; the three functions below do the same.
  switch (state) {
    case kStable:
      return "stable";
    case kHaveLocalOffer:
      return "have-local-offer";
    case kHaveLocalPrAnswer:
      return "have-local-pranswer";
    case kHaveRemoteOffer:
      return "have-remote-offer";
    case kHaveRemotePrAnswer:
      return "have-remote-pranswer";
    case kClosed:
      return "closed";
  }
  return "";
}

const char* PeerConnectionInterface::AsString(IceGatheringState state) {
  // These names follow the WebRTC specification's spelling, so they can be shown or compared with
  // what a browser reports.
  switch (state) {
    case kIceGatheringNew:
      return "new";
    case kIceGatheringGathering:
      return "gathering";
    case kIceGatheringComplete:
      return "complete";
  }
  return "";
}

const char* PeerConnectionInterface::AsString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::kNew:
      return "new";
    case PeerConnectionState::kConnecting:
      return "connecting";
    case PeerConnectionState::kConnected:
      return "connected";
    case PeerConnectionState::kDisconnected:
      return "disconnected";
    case PeerConnectionState::kFailed:
      return "failed";
    case PeerConnectionState::kClosed:
      return "closed";
  }
  return "";
}

const char* PeerConnectionInterface::AsString(IceConnectionState state) {
  switch (state) {
    case kIceConnectionNew:
      return "new";
    case kIceConnectionChecking:
      return "checking";
    case kIceConnectionConnected:
      return "connected";
    case kIceConnectionCompleted:
      return "completed";
    case kIceConnectionFailed:
      return "failed";
    case kIceConnectionDisconnected:
      return "disconnected";
    case kIceConnectionClosed:
      return "closed";
    // This enumerator names no state of its own, so it ends in the empty string like an unknown
    // value.
    case kIceConnectionMax:
      break;
  }
  return "";
}

// --- configuration values ------------------------------------------------------------------------------

PeerConnectionInterface::IceServer::IceServer() = default;
PeerConnectionInterface::IceServer::IceServer(const IceServer&) = default;
PeerConnectionInterface::IceServer& PeerConnectionInterface::IceServer::operator=(const IceServer&) = default;
PeerConnectionInterface::IceServer::~IceServer() = default;
// Compares every field that is listed here, credentials included, so SetConfiguration sees a
// changed password as changed servers and sets the STUN list again.
bool PeerConnectionInterface::IceServer::operator==(const IceServer& o) const {
  return uri == o.uri && urls == o.urls && username == o.username && password == o.password &&
         tls_cert_policy == o.tls_cert_policy && hostname == o.hostname;
}

PeerConnectionInterface::RTCConfiguration::RTCConfiguration() = default;
PeerConnectionInterface::RTCConfiguration::RTCConfiguration(const RTCConfiguration&) = default;
PeerConnectionInterface::RTCConfiguration& PeerConnectionInterface::RTCConfiguration::operator=(
    const RTCConfiguration&) = default;
PeerConnectionInterface::RTCConfiguration::RTCConfiguration(RTCConfigurationType type) {
  // Overrides two ICE timings for quicker reactions; another type leaves all members at their
  // defaults. Both values are nonnegative and so pass ValidateConfiguration.
  if (type == RTCConfigurationType::kAggressive) {
    ice_check_min_interval = 10;
    ice_connection_receiving_timeout = 2500;
  }
}
PeerConnectionInterface::RTCConfiguration::~RTCConfiguration() = default;
// Compares field by field, so a field added to the structure must be added here too, or two
// configurations that differ in it would count as equal. Certificates are compared by pointer: two
// objects with the same content are different.
bool PeerConnectionInterface::RTCConfiguration::operator==(const RTCConfiguration& o) const {
  return pc_kind == o.pc_kind && servers == o.servers && type == o.type && bundle_policy == o.bundle_policy &&
         rtcp_mux_policy == o.rtcp_mux_policy && tcp_candidate_policy == o.tcp_candidate_policy &&
         continual_gathering_policy == o.continual_gathering_policy && certificates == o.certificates &&
         ice_candidate_pool_size == o.ice_candidate_pool_size && enable_dtls_srtp == o.enable_dtls_srtp &&
         crypto_options == o.crypto_options && sdp_semantics == o.sdp_semantics &&
         use_standard_sctp == o.use_standard_sctp &&
         ice_connection_receiving_timeout == o.ice_connection_receiving_timeout &&
         ice_backup_candidate_pair_ping_interval == o.ice_backup_candidate_pair_ping_interval &&
         ice_check_interval_strong_connectivity == o.ice_check_interval_strong_connectivity &&
         ice_check_interval_weak_connectivity == o.ice_check_interval_weak_connectivity &&
         ice_check_min_interval == o.ice_check_min_interval && ice_unwritable_timeout == o.ice_unwritable_timeout &&
         ice_unwritable_min_checks == o.ice_unwritable_min_checks && ice_inactive_timeout == o.ice_inactive_timeout &&
         stable_writable_connection_ping_interval_ms == o.stable_writable_connection_ping_interval_ms &&
         disable_ipv6 == o.disable_ipv6 && disable_link_local_networks == o.disable_link_local_networks &&
         enable_ice_renomination == o.enable_ice_renomination &&
         offer_extmap_allow_mixed == o.offer_extmap_allow_mixed && max_message_size == o.max_message_size;
}

}  // namespace webrtc
