/*
 * Answers a peer's ICE and DTLS offer with one bundled transport on the loopback interface. Start
 * builds the certificate and the controller that Answer needs, so it comes first. Answer turns the
 * offer's JSON into an offer and an answer description, applies both and begins gathering;
 * candidates then pile up until gathering completes and go out once, with the local parameters,
 * through a callback. AnsweringPeer puts a JSON command loop around this, on the same thread that
 * drives the transports.
 */
#include "test/support/jsep_answerer.h"

#include <utility>

#include "api/jsep.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"

namespace brisvel_test {

using webrtc::JsepTransportController;

JsepAnswerer::JsepAnswerer() : socket_factory_(&pss_), allocator_(&network_manager_, &socket_factory_) {}

// Members are destroyed in reverse order of declaration, so without this call the descriptions and
// strings declared after the controller would be gone before it.
JsepAnswerer::~JsepAnswerer() { Stop(); }

bool JsepAnswerer::Start() {
  // The controller gets this one thread for both of its thread arguments, so its signals and the
  // tool's commands run on the caller's thread.
  thread_.WrapCurrent();
  UseLoopbackOnly(&network_manager_, &allocator_);
  JsepTransportController::Config config;
  config.bundle_policy = JsepTransportController::BundlePolicy::kBundlePolicyMaxBundle;
  controller_ = std::make_unique<JsepTransportController>(&thread_, &thread_, &allocator_, config);
  certificate_ = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("brisvel", rtc::KT_ECDSA));
  if (!certificate_ || !controller_->SetLocalCertificate(certificate_)) return false;
  // Both settings have to be in place before Answer calls CreateAnswer, which puts the
  // certificate's fingerprint into the local description.
  tdf_.set_secure(cricket::SEC_REQUIRED);
  tdf_.set_certificate(certificate_);
  // Connected here because Answer starts the gathering that fires these signals.
  controller_->SignalIceCandidatesGathered.connect(this, &JsepAnswerer::OnCandidates);
  controller_->SignalIceGatheringState.connect(this, &JsepAnswerer::OnGathering);
  return true;
}

bool JsepAnswerer::Answer(const json& offer, const std::vector<Section>& sections) {
  const std::string ufrag = offer.value("ufrag", ""), pwd = offer.value("pwd", "");
  std::unique_ptr<rtc::SSLFingerprint> fp = FingerprintFromText(offer.value("fingerprint", ""));
  // The preset role stays when the text names no known role, as the result of the conversion is
  // not checked.
  cricket::ConnectionRole setup = cricket::CONNECTIONROLE_ACTPASS;
  cricket::StringToConnectionRole(offer.value("setup", "actpass"), &setup);
  const cricket::IceMode mode = offer.value("lite", false) ? cricket::ICEMODE_LITE : cricket::ICEMODE_FULL;
  cricket::TransportDescription remote_td({}, ufrag, pwd, mode, setup, fp.get());
  std::unique_ptr<cricket::TransportDescription> local_td =
      tdf_.CreateAnswer(&remote_td, cricket::TransportOptions(), true, nullptr);
  if (!local_td) {
    EmitError("cannot answer the offer's transport");
    return false;
  }
  offer_ = std::make_unique<cricket::SessionDescription>();
  answer_ = std::make_unique<cricket::SessionDescription>();
  cricket::ContentGroup group(cricket::GROUP_TYPE_BUNDLE);
  for (const Section& section : sections) {
    const bool data = section.kind == Kind::kData;
    // Both descriptions list the same mids in the same order and differ only in the transport: the
    // offer carries the peer's parameters, the answer ours.
    for (cricket::SessionDescription* d : {offer_.get(), answer_.get()}) {
      std::unique_ptr<cricket::MediaContentDescription> media;
      if (data) {
        media = std::make_unique<cricket::SctpDataContentDescription>();
      } else if (section.kind == Kind::kVideo) {
        media = std::make_unique<cricket::VideoContentDescription>();
      } else {
        media = std::make_unique<cricket::AudioContentDescription>();
      }
      // RTCP shares the RTP transport, which BUNDLE requires; an SCTP section has no RTCP.
      if (!data) media->set_rtcp_mux(true);
      d->AddContent(section.mid, data ? cricket::MediaProtocolType::kSctp : cricket::MediaProtocolType::kRtp,
                    std::move(media));
      d->AddTransportInfo(cricket::TransportInfo(section.mid, d == offer_.get() ? remote_td : *local_td));
    }
    group.AddContentName(section.mid);
  }
  offer_->AddGroup(group);
  answer_->AddGroup(group);
  // An answer is only valid against a pending offer, so the remote offer is applied first.
  webrtc::RTCError error = controller_->SetRemoteDescription(webrtc::SdpType::kOffer, offer_.get());
  if (error.ok()) error = controller_->SetLocalDescription(webrtc::SdpType::kAnswer, answer_.get());
  if (!error.ok()) {
    EmitError(error.message());
    return false;
  }
  // Kept before gathering starts, because OnGathering reads them for the "local" event.
  ufrag_ = local_td->ice_ufrag;
  pwd_ = local_td->ice_pwd;
  // The answer takes the side the offer leaves open: an offer of "active" gives "passive" here,
  // and one of "passive" gives "active".
  setup_ = local_td->connection_role == cricket::CONNECTIONROLE_ACTIVE ? "active" : "passive";
  const std::string first = sections.empty() ? "" : sections.front().mid;
  error = controller_->AddRemoteCandidates(first, CandidatesFromJson(offer, ufrag, pwd));
  // Refused candidates are reported, but the answer stands and gathering still starts.
  if (!error.ok()) EmitError(error.message());
  controller_->MaybeStartGathering();
  return true;
}

void JsepAnswerer::OnCandidates(const std::string&, const std::vector<cricket::Candidate>& candidates) {
  for (const cricket::Candidate& c : candidates) AppendLoopbackCandidate(c, &candidates_);
}

void JsepAnswerer::EmitLinkEvents() {
  controller_->SignalConnectionState.connect(this, &JsepAnswerer::OnConnectionState);
  controller_->SignalDtlsHandshakeError.connect(this, &JsepAnswerer::OnDtlsError);
}

void JsepAnswerer::OnConnectionState(webrtc::PeerConnectionState state) {
  Emit({{"event", "connection"}, {"state", webrtc::PeerConnectionStateToString(state)}});
}

void JsepAnswerer::OnDtlsError(const std::string& name) { Emit({{"event", "dtls-error"}, {"transport", name}}); }

void JsepAnswerer::OnGathering(cricket::IceGatheringState state) {
  // Intermediate states are ignored, and the flag keeps a second completion from sending the
  // parameters again.
  if (state != cricket::kIceGatheringComplete || gathered_) return;
  gathered_ = true;
  std::unique_ptr<rtc::SSLFingerprint> fp = rtc::SSLFingerprint::CreateFromCertificate(*certificate_);
  json local = {{"event", "local"}, {"ufrag", ufrag_}, {"pwd", pwd_}, {"setup", setup_},
                {"fingerprint", fp ? fp->ToString() : std::string()}, {"candidates", candidates_}};
  if (on_gathered_) on_gathered_(std::move(local));
}

bool AnsweringPeer::Start() {
  if (!answerer_.Start()) return false;
  answerer_.EmitLinkEvents();
  answerer_.set_on_gathered([this](json local) {
    AddToLocal(&local);
    Emit(local);
  });
  return true;
}

void AnsweringPeer::Run() {
  // The loop also ends when stdin closes, so the cleanup below runs with or without a "quit",
  // which never reaches HandleCommand.
  RunJsonLines(answerer_.thread(), [this](const std::string& cmd, const json& line) {
    return cmd != "quit" && HandleCommand(cmd, line);
  });
  StopCall();
  answerer_.Stop();
}

}  // namespace brisvel_test
