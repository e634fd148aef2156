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
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/sctp/sctp_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_fingerprint.h"
#include "test/support/jsep_answerer.h"

namespace {

using brisvel_test::Emit;
using brisvel_test::json;

// Turns the controller's signals into JSON events and the input commands into calls on the
// answerer. ApplyOffer records the mids, and the later handlers find their transports through
// them. Reaching the connected state starts SCTP, whose readiness PollSctp then reports.
class Peer : public sigslot::has_slots<> {
 public:
  // The controller is fetched only after the answerer has started, and a failed start leaves no
  // signal connected.
  bool Start() {
    if (!answerer_.Start()) return false;
    webrtc::JsepTransportController* controller = answerer_.controller();
    controller->SignalConnectionState.connect(this, &Peer::OnConnectionState);
    controller->SignalStandardizedIceConnectionState.connect(this, &Peer::OnIceState);
    controller->SignalDtlsHandshakeError.connect(this, &Peer::OnDtlsError);
    // The event is taken by value, so the transport names are added to a copy before it is
    // printed.
    answerer_.set_on_gathered([this](json local) {
      local["transports"] = answerer_.controller()->transport_names();
      Emit(local);
    });
    return true;
  }

  // SCTP readiness is polled rather than signalled here, so PollSctp goes along as a second
  // callback. The answerer stops only after the loop has returned.
  void Run() {
    brisvel_test::RunJsonLines(
        answerer_.thread(), [this](const std::string& cmd, const json& line) { return HandleCommand(cmd, line); },
        [this] { PollSctp(); });
    answerer_.Stop();
  }

 private:
  // Only "quit" returns false and so ends the loop; an unknown command is reported and reading
  // goes on.
  bool HandleCommand(const std::string& cmd, const json& j) {
    if (cmd == "quit") return false;
    if (cmd == "offer") {
      ApplyOffer(j);
    } else if (cmd == "stats") {
      EmitStats();
    } else {
      brisvel_test::EmitError("unknown command " + cmd);
    }
    return true;
  }

  // Any kind but "application" counts as audio, and a later section of the same kind replaces the
  // earlier mid. Sections audio "0" and application "1" leave audio_mid_ "0" and data_mid_ "1".
  void ApplyOffer(const json& j) {
    std::vector<brisvel_test::JsepAnswerer::Section> sections;
    for (const json& s : j.value("sections", json::array())) {
      const std::string kind = s.value("kind", ""), mid = s.value("mid", "");
      const bool data = kind == "application";
      sections.push_back({data ? brisvel_test::JsepAnswerer::Kind::kData : brisvel_test::JsepAnswerer::Kind::kAudio, mid});
      (data ? data_mid_ : audio_mid_) = mid;
    }
    // A refused offer ends here, before any RTP handler is connected. Without an RTP transport for
    // the audio mid, packets are simply not counted.
    if (!answerer_.Answer(j, sections)) return;
    if (webrtc::RtpTransport* rtp = controller()->GetRtpTransport(audio_mid_))
      rtp->SignalRtpPacketReceived.connect(this, &Peer::OnRtp);
  }

  webrtc::JsepTransportController* controller() { return answerer_.controller(); }

  void OnIceState(webrtc::IceConnectionState state) {
    Emit({{"event", "ice"}, {"state", webrtc::IceConnectionStateToString(state)}});
  }

  void OnConnectionState(webrtc::PeerConnectionState state) {
    json j = {{"event", "connection"}, {"state", webrtc::PeerConnectionStateToString(state)}};
    // The details below exist only once DTLS is done; each one that cannot be read is left out of
    // the event.
    if (state == webrtc::PeerConnectionState::kConnected) {
      cricket::DtlsTransport* dtls = controller()->GetDtlsTransport(audio_mid_);
      int suite = 0;
      if (dtls && dtls->GetSrtpCryptoSuite(&suite)) j["srtpSuite"] = rtc::SrtpCryptoSuiteToName(suite);
      if (auto role = controller()->GetDtlsRole(audio_mid_)) j["dtlsRole"] = *role == rtc::SSL_CLIENT ? "client" : "server";
      // Comparing the pointers shows whether audio and data share one bundled DTLS transport.
      j["sameDtls"] = dtls == controller()->GetDtlsTransport(data_mid_);
      if (auto chain = controller()->GetRemoteSSLCertChain(audio_mid_)) {
        // The fingerprint is computed from the certificate the peer presented in the handshake,
        // not copied from its offer, so the other side can compare the two.
        if (auto fp = rtc::SSLFingerprint::Create("sha-256", chain->Get(0))) j["remoteFingerprint"] = fp->ToString();
      }
      StartSctp();
    }
    Emit(j);
  }

  void OnDtlsError(const std::string& name) { Emit({{"event", "dtls-error"}, {"transport", name}}); }

  void StartSctp() {
    // Null when no data section was negotiated; sctp_ then stays null and PollSctp does nothing.
    sctp_ = controller()->GetSctpTransport(data_mid_);
    if (!sctp_) return;
    // Connected before Start, so that no early message is missed.
    sctp_->SignalDataReceived.connect(this, &Peer::OnSctpData);
    sctp_->Start(cricket::kSctpDefaultPort, cricket::kSctpDefaultPort, cricket::kSctpDefaultMaxMessageSize);
  }

  void PollSctp() {
    // sctp_up_ latches, so "up" is reported once however often this is polled.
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
    // The second RTP byte holds the marker in its top bit and the payload type in the low seven:
    // 0xEF gives 0x6F, type 111. The size check guards that byte.
    if (packet->size() > 1) payload_types_.insert(packet->cdata()[1] & 0x7F);
    // Reports packets 1, 10, 50, 100, 150 and so on, to keep a steady stream from flooding the
    // output.
    if (rtp_ == 1 || rtp_ == 10 || rtp_ % 50 == 0) Emit({{"event", "rtp"}, {"count", rtp_}, {"payloadTypes", payload_types_}});
  }

  void EmitStats() {
    cricket::TransportStats stats;
    json j = {{"event", "stats"}};
    // GetStats can succeed with no channels, so both are checked before the first element is read.
    if (!controller()->GetStats(audio_mid_, &stats) || stats.channel_stats.empty()) {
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

  brisvel_test::JsepAnswerer answerer_;
  std::string audio_mid_, data_mid_;
  cricket::SctpTransportInternal* sctp_ = nullptr;
  bool sctp_up_ = false;
  int rtp_ = 0;
  // A set, so each payload type is listed once and in ascending order.
  std::set<int> payload_types_;
};

}  // namespace

int main(int argc, char** argv) { return brisvel_test::PeerMain<Peer>(argc, argv); }
