// Our JsepTransportController as a command-line answerer for the werift interop suite. It reads the peer's
// offer (ICE parameters, fingerprint, setup, candidates and m= sections) as one JSON line, applies it and its
// own answer (one BUNDLE transport), prints its ICE parameters, candidates and fingerprint, and reports the
// aggregated states, the DTLS result, the SCTP association and the SRTP packets it decrypts. Loopback only.
//
//   jsep_transport_peer
//
// Input lines: {"cmd":"offer","ufrag":..,"pwd":..,"fingerprint":"sha-256 AB:..","setup":"actpass","lite":bool,
//               "candidates":[..],"sections":[{"kind":"audio","mid":"0"},..]}
//              {"cmd":"stats"}  {"cmd":"quit"}
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/jsep.h"
#include "media/sctp/sctp_transport.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/transport_description_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/jsep_transport_controller.h"
#include "pc/session_description.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"

namespace {

using nlohmann::json;
using webrtc::JsepTransportController;

void Emit(const json& j) { std::cout << j.dump() << std::endl; }

std::vector<std::string> NonLoopbackInterfaces() {
  std::vector<std::string> names;
  struct if_nameindex* list = if_nameindex();
  if (!list) return names;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
    if (std::string(i->if_name) != "lo") names.push_back(i->if_name);
  }
  if_freenameindex(list);
  return names;
}

class Peer : public sigslot::has_slots<> {
 public:
  Peer() : socket_factory_(&pss_), allocator_(&network_manager_, &socket_factory_) {}

  bool Start() {
    thread_.WrapCurrent();
    network_manager_.set_allow_loopback(true);
    network_manager_.set_network_ignore_list(NonLoopbackInterfaces());
    allocator_.set_flags(cricket::PORTALLOCATOR_ENABLE_SHARED_SOCKET | cricket::PORTALLOCATOR_DISABLE_STUN);
    JsepTransportController::Config config;
    config.bundle_policy = JsepTransportController::BundlePolicy::kBundlePolicyMaxBundle;
    controller_ = std::make_unique<JsepTransportController>(&thread_, &thread_, &allocator_, config);
    certificate_ = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("brisvel", rtc::KT_ECDSA));
    if (!certificate_ || !controller_->SetLocalCertificate(certificate_)) return false;
    tdf_.set_secure(cricket::SEC_REQUIRED);
    tdf_.set_certificate(certificate_);
    controller_->SignalIceCandidatesGathered.connect(this, &Peer::OnCandidates);
    controller_->SignalIceGatheringState.connect(this, &Peer::OnGathering);
    controller_->SignalConnectionState.connect(this, &Peer::OnConnectionState);
    controller_->SignalStandardizedIceConnectionState.connect(this, &Peer::OnIceState);
    controller_->SignalDtlsHandshakeError.connect(this, &Peer::OnDtlsError);
    return true;
  }

  void Run() {
    std::string pending;
    bool eof = false;
    while (!quit_ && !eof) {
      thread_.ProcessMessages(10);
      struct pollfd pfd = {0, POLLIN, 0};
      while (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        const ssize_t n = read(0, buf, sizeof(buf));
        if (n <= 0) {
          eof = true;
          break;
        }
        pending.append(buf, static_cast<size_t>(n));
      }
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty()) HandleLine(line);
      }
      PollSctp();
    }
    controller_.reset();
  }

 private:
  void HandleLine(const std::string& line) {
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("cmd") || !j["cmd"].is_string()) {
      Emit({{"event", "error"}, {"message", "not a command"}});
      return;
    }
    const std::string cmd = j["cmd"];
    if (cmd == "quit") {
      quit_ = true;
    } else if (cmd == "offer") {
      ApplyOffer(j);
    } else if (cmd == "stats") {
      EmitStats();
    } else {
      Emit({{"event", "error"}, {"message", "unknown command " + cmd}});
    }
  }

  void ApplyOffer(const json& j) {
    const std::string ufrag = j.value("ufrag", ""), pwd = j.value("pwd", "");
    const std::string fingerprint = j.value("fingerprint", "");
    const size_t space = fingerprint.find(' ');
    std::unique_ptr<rtc::SSLFingerprint> fp;
    if (space != std::string::npos)
      fp = rtc::SSLFingerprint::CreateUniqueFromRfc4572(fingerprint.substr(0, space), fingerprint.substr(space + 1));
    cricket::ConnectionRole setup = cricket::CONNECTIONROLE_ACTPASS;
    cricket::StringToConnectionRole(j.value("setup", "actpass"), &setup);
    cricket::TransportDescription remote_td({}, ufrag, pwd, j.value("lite", false) ? cricket::ICEMODE_LITE
                                                                                     : cricket::ICEMODE_FULL,
                                            setup, fp.get());
    offer_ = std::make_unique<cricket::SessionDescription>();
    answer_ = std::make_unique<cricket::SessionDescription>();
    cricket::ContentGroup group(cricket::GROUP_TYPE_BUNDLE);
    std::unique_ptr<cricket::TransportDescription> local_td =
        tdf_.CreateAnswer(&remote_td, cricket::TransportOptions(), true, nullptr);
    if (!local_td) {
      Emit({{"event", "error"}, {"message", "cannot answer the offer's transport"}});
      return;
    }
    for (const json& s : j.value("sections", json::array())) {
      const std::string kind = s.value("kind", ""), mid = s.value("mid", "");
      const bool data = kind == "application";
      for (cricket::SessionDescription* d : {offer_.get(), answer_.get()}) {
        std::unique_ptr<cricket::MediaContentDescription> media;
        if (data) {
          media = std::make_unique<cricket::SctpDataContentDescription>();
        } else {
          media = std::make_unique<cricket::AudioContentDescription>();
          media->set_rtcp_mux(true);
        }
        d->AddContent(mid, data ? cricket::MediaProtocolType::kSctp : cricket::MediaProtocolType::kRtp,
                      std::move(media));
        d->AddTransportInfo(cricket::TransportInfo(mid, d == offer_.get() ? remote_td : *local_td));
      }
      group.AddContentName(mid);
      (data ? data_mid_ : audio_mid_) = mid;
    }
    offer_->AddGroup(group);
    answer_->AddGroup(group);
    webrtc::RTCError error = controller_->SetRemoteDescription(webrtc::SdpType::kOffer, offer_.get());
    if (error.ok()) error = controller_->SetLocalDescription(webrtc::SdpType::kAnswer, answer_.get());
    if (!error.ok()) {
      Emit({{"event", "error"}, {"message", error.message()}});
      return;
    }
    ufrag_ = local_td->ice_ufrag;
    pwd_ = local_td->ice_pwd;
    std::vector<cricket::Candidate> candidates;
    for (const json& c : j.value("candidates", json::array())) {
      cricket::Candidate candidate;
      candidate.set_component(c.value("component", 1));
      candidate.set_protocol(c.value("protocol", "udp"));
      candidate.set_address(rtc::SocketAddress(c.value("ip", ""), c.value("port", 0)));
      candidate.set_priority(c.value("priority", 0u));
      candidate.set_foundation(c.value("foundation", "1"));
      candidate.set_type(c.value("type", "host"));
      candidate.set_username(ufrag);
      candidate.set_password(pwd);
      candidates.push_back(candidate);
    }
    const std::string first = group.content_names().empty() ? "" : group.content_names().front();
    error = controller_->AddRemoteCandidates(first, candidates);
    if (!error.ok()) Emit({{"event", "error"}, {"message", error.message()}});
    if (webrtc::RtpTransport* rtp = controller_->GetRtpTransport(audio_mid_))
      rtp->SignalRtpPacketReceived.connect(this, &Peer::OnRtp);
    controller_->MaybeStartGathering();
  }

  void OnCandidates(const std::string&, const std::vector<cricket::Candidate>& candidates) {
    for (const cricket::Candidate& c : candidates) {
      if (c.address().family() != AF_INET || !c.address().IsLoopbackIP()) continue;
      candidates_.push_back({{"foundation", c.foundation()}, {"component", c.component()},
                             {"protocol", c.protocol()}, {"priority", c.priority()},
                             {"ip", c.address().ipaddr().ToString()}, {"port", c.address().port()},
                             {"type", c.type()}});
    }
  }

  void OnGathering(cricket::IceGatheringState state) {
    if (state != cricket::kIceGatheringComplete || local_sent_) return;
    local_sent_ = true;
    std::unique_ptr<rtc::SSLFingerprint> fp = rtc::SSLFingerprint::CreateFromCertificate(*certificate_);
    Emit({{"event", "local"}, {"ufrag", ufrag_}, {"pwd", pwd_},
          {"fingerprint", fp ? fp->ToString() : std::string()}, {"candidates", candidates_},
          {"transports", controller_->transport_names()}});
  }

  void OnIceState(webrtc::IceConnectionState state) {
    Emit({{"event", "ice"}, {"state", webrtc::IceConnectionStateToString(state)}});
  }

  void OnConnectionState(webrtc::PeerConnectionState state) {
    json j = {{"event", "connection"}, {"state", webrtc::PeerConnectionStateToString(state)}};
    if (state == webrtc::PeerConnectionState::kConnected) {
      cricket::DtlsTransport* dtls = controller_->GetDtlsTransport(audio_mid_);
      int suite = 0;
      if (dtls && dtls->GetSrtpCryptoSuite(&suite)) j["srtpSuite"] = rtc::SrtpCryptoSuiteToName(suite);
      if (auto role = controller_->GetDtlsRole(audio_mid_)) j["dtlsRole"] = *role == rtc::SSL_CLIENT ? "client" : "server";
      j["sameDtls"] = dtls == controller_->GetDtlsTransport(data_mid_);
      if (auto chain = controller_->GetRemoteSSLCertChain(audio_mid_)) {
        if (auto fp = rtc::SSLFingerprint::Create("sha-256", chain->Get(0))) j["remoteFingerprint"] = fp->ToString();
      }
      StartSctp();
    }
    Emit(j);
  }

  void OnDtlsError(const std::string& name) { Emit({{"event", "dtls-error"}, {"transport", name}}); }

  void StartSctp() {
    sctp_ = controller_->GetSctpTransport(data_mid_);
    if (!sctp_) return;
    sctp_->SignalDataReceived.connect(this, &Peer::OnSctpData);
    sctp_->Start(cricket::kSctpDefaultPort, cricket::kSctpDefaultPort, cricket::kSctpDefaultMaxMessageSize);
  }

  void PollSctp() {
    if (sctp_ && !sctp_up_ && sctp_->ReadyToSendData()) {
      sctp_up_ = true;
      Emit({{"event", "sctp"}, {"state", "up"}});
    }
  }

  void OnSctpData(const cricket::ReceiveDataParams& params, const rtc::CopyOnWriteBuffer& payload) {
    Emit({{"event", "sctp-data"}, {"sid", params.sid}, {"control", params.type == cricket::DMT_CONTROL},
          {"length", payload.size()}});
  }

  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t) {
    ++rtp_;
    if (packet->size() > 1) payload_types_.insert(packet->cdata()[1] & 0x7F);
    if (rtp_ == 1 || rtp_ == 10 || rtp_ % 50 == 0) Emit({{"event", "rtp"}, {"count", rtp_}, {"payloadTypes", payload_types_}});
  }

  void EmitStats() {
    cricket::TransportStats stats;
    json j = {{"event", "stats"}};
    if (!controller_->GetStats(audio_mid_, &stats) || stats.channel_stats.empty()) {
      j["ok"] = false;
    } else {
      const cricket::TransportChannelStats& s = stats.channel_stats[0];
      j["ok"] = true;
      j["transport"] = stats.transport_name;
      j["dtlsState"] = cricket::DtlsTransportStateToString(s.dtls_state);
      j["tlsVersion"] = s.tls_version;
      j["bytesReceived"] = s.ice_transport_stats.bytes_received;
      j["pairs"] = s.ice_transport_stats.connection_infos.size();
    }
    Emit(j);
  }

  rtc::PhysicalSocketServer pss_;
  rtc::Thread thread_{&pss_};
  rtc::BasicNetworkManager network_manager_;
  rtc::BasicPacketSocketFactory socket_factory_;
  cricket::BasicPortAllocator allocator_;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
  cricket::TransportDescriptionFactory tdf_;
  std::unique_ptr<JsepTransportController> controller_;
  std::unique_ptr<cricket::SessionDescription> offer_, answer_;
  std::string audio_mid_, data_mid_, ufrag_, pwd_;
  json candidates_ = json::array();
  bool local_sent_ = false;
  bool quit_ = false;
  cricket::SctpTransport* sctp_ = nullptr;
  bool sctp_up_ = false;
  int rtp_ = 0;
  std::set<int> payload_types_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--verbose") rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  }
  Peer peer;
  if (!peer.Start()) return 1;
  peer.Run();
  return 0;
}
