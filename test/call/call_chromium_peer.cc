// A receive-only webrtc::Call behind our JSEP transport (ICE, DTLS-SRTP, one BUNDLE transport) as a
// JSON-lines peer for test/node/call_chromium.test.js. It takes Chromium's video offer, answers its
// transport, and feeds the decrypted RTP and RTCP into the call; the call's RTP/RTCP module sends receiver
// reports and the call's transport-wide feedback back to Chromium. Loopback only.
//
// Input lines: {"cmd":"offer","ufrag":..,"pwd":..,"fingerprint":"sha-256 AB:..","setup":"actpass",
//               "candidates":[..],"mid":"0","ssrc":N,"twccId":N}
//              {"cmd":"congest","factor":1.5}  stretch arrival times from now on: the link looks slower
//              {"cmd":"stats"}  {"cmd":"quit"}
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/call/transport.h"
#include "api/jsep.h"
#include "api/rtp_parameters.h"
#include "call/call.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/transport_description_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/jsep_transport_controller.h"
#include "pc/rtp_transport.h"
#include "pc/session_description.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"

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

// RTCP from the call's modules (any thread) to the SRTP transport (network thread).
class RtcpToNetwork : public webrtc::Transport {
 public:
  explicit RtcpToNetwork(rtc::Thread* network) : network_(network) {}
  void set_transport(webrtc::RtpTransport* transport) { transport_ = transport; }

  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    rtc::CopyOnWriteBuffer packet(data, length);
    CountFeedback(packet);
    network_->PostTask([this, packet]() mutable {
      if (transport_) transport_->SendRtcpPacket(&packet, rtc::PacketOptions(), 0);
    });
    return true;
  }

  int rtcp_packets() const { return rtcp_.load(); }
  int feedback_packets() const { return feedback_.load(); }
  int receiver_reports() const { return receiver_reports_.load(); }

 private:
  void CountFeedback(const rtc::CopyOnWriteBuffer& packet) {
    ++rtcp_;
    const uint8_t* pos = packet.cdata();
    const uint8_t* end = pos + packet.size();
    while (pos < end) {
      webrtc::rtcp::CommonHeader header;
      if (!header.Parse(pos, end - pos)) return;
      if (header.type() == 205 && header.fmt() == 15) ++feedback_;
      if (header.type() == 201) ++receiver_reports_;
      pos = header.NextPacket();
    }
  }

  rtc::Thread* const network_;
  webrtc::RtpTransport* transport_ = nullptr;
  std::atomic<int> rtcp_{0};
  std::atomic<int> feedback_{0};
  std::atomic<int> receiver_reports_{0};
};

// The receive stream: statistics for the receiver reports.
class StreamSink : public webrtc::RtpPacketSinkInterface {
 public:
  explicit StreamSink(webrtc::ReceiveStatistics* stats) : stats_(stats) {}
  void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override {
    stats_->OnRtpPacket(packet);
    ++packets_;
  }
  int packets() const { return packets_.load(); }

 private:
  webrtc::ReceiveStatistics* const stats_;
  std::atomic<int> packets_{0};
};

class Peer : public sigslot::has_slots<> {
 public:
  Peer() : socket_factory_(&pss_), allocator_(&network_manager_, &socket_factory_), rtcp_out_(&thread_) {}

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
    }
    StopCall();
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
    } else if (cmd == "congest") {
      congest_factor_ = j.value("factor", 1.0);
      congest_start_us_ = rtc::TimeMicros();
      congest_origin_us_ = last_arrival_us_ > 0 ? last_arrival_us_ : congest_start_us_;
      Emit({{"event", "congest"}, {"factor", congest_factor_}});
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
    cricket::TransportDescription remote_td({}, ufrag, pwd, cricket::ICEMODE_FULL, setup, fp.get());
    std::unique_ptr<cricket::TransportDescription> local_td =
        tdf_.CreateAnswer(&remote_td, cricket::TransportOptions(), true, nullptr);
    if (!local_td) {
      Emit({{"event", "error"}, {"message", "cannot answer the offer's transport"}});
      return;
    }
    mid_ = j.value("mid", "0");
    offer_ = std::make_unique<cricket::SessionDescription>();
    answer_ = std::make_unique<cricket::SessionDescription>();
    cricket::ContentGroup group(cricket::GROUP_TYPE_BUNDLE);
    for (cricket::SessionDescription* d : {offer_.get(), answer_.get()}) {
      auto media = std::make_unique<cricket::VideoContentDescription>();
      media->set_rtcp_mux(true);
      d->AddContent(mid_, cricket::MediaProtocolType::kRtp, std::move(media));
      d->AddTransportInfo(cricket::TransportInfo(mid_, d == offer_.get() ? remote_td : *local_td));
    }
    group.AddContentName(mid_);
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
    setup_ = local_td->connection_role == cricket::CONNECTIONROLE_ACTIVE ? "active" : "passive";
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
    error = controller_->AddRemoteCandidates(mid_, candidates);
    if (!error.ok()) Emit({{"event", "error"}, {"message", error.message()}});
    StartCall(j.value("ssrc", 0u), j.value("rtxSsrc", 0u), j.value("twccId", 0));
    if (webrtc::RtpTransport* rtp = controller_->GetRtpTransport(mid_)) {
      rtcp_out_.set_transport(rtp);
      rtp->SignalRtpPacketReceived.connect(this, &Peer::OnRtp);
      rtp->SignalRtcpPacketReceived.connect(this, &Peer::OnRtcp);
    }
    controller_->MaybeStartGathering();
  }

  void StartCall(uint32_t remote_ssrc, uint32_t rtx_ssrc, int twcc_id) {
    clock_ = webrtc::Clock::GetRealTimeClock();
    call_.reset(webrtc::Call::Create(webrtc::Call::Config()));
    receive_statistics_ = webrtc::ReceiveStatistics::Create(clock_);
    webrtc::RtpRtcp::Configuration config;
    config.receiver_only = true;
    config.clock = clock_;
    config.receive_statistics = receive_statistics_.get();
    config.outgoing_transport = &rtcp_out_;
    config.local_media_ssrc = 0x2FACE01u;
    config.rtcp_report_interval_ms = 500;
    rtp_rtcp_ = webrtc::RtpRtcp::Create(config);
    rtp_rtcp_->SetRTCPStatus(webrtc::RtcpMode::kCompound);
    rtp_rtcp_->SetRemoteSSRC(remote_ssrc);
    call_->GetModuleProcessThread()->RegisterModule(rtp_rtcp_.get(), RTC_FROM_HERE);
    sink_ = std::make_unique<StreamSink>(receive_statistics_.get());
    webrtc::Call::ReceiveStreamConfig stream;
    stream.media_type = webrtc::MediaType::VIDEO;
    stream.remote_ssrc = remote_ssrc;
    if (twcc_id > 0) stream.extensions.emplace_back(webrtc::RtpExtension::kTransportSequenceNumberUri, twcc_id);
    stream.transport_cc = twcc_id > 0;
    stream.rtp_sink = sink_.get();
    stream.rtp_rtcp = rtp_rtcp_.get();
    receive_stream_ = call_->CreateReceiveStream(stream);
    if (!receive_stream_) Emit({{"event", "error"}, {"message", "receive stream refused"}});
    // Chromium probes with padding on its RTX stream; those packets count for the feedback too.
    if (rtx_ssrc != 0) {
      rtx_sink_ = std::make_unique<StreamSink>(receive_statistics_.get());
      stream.remote_ssrc = rtx_ssrc;
      stream.rtp_sink = rtx_sink_.get();
      stream.rtp_rtcp = nullptr;
      rtx_stream_ = call_->CreateReceiveStream(stream);
    }
    call_->SignalChannelNetworkState(webrtc::MediaType::VIDEO, webrtc::kNetworkUp);
  }

  void StopCall() {
    if (!call_) return;
    call_->GetModuleProcessThread()->DeRegisterModule(rtp_rtcp_.get());
    call_->DestroyReceiveStream(receive_stream_);
    call_->DestroyReceiveStream(rtx_stream_);
    call_.reset();
    rtcp_out_.set_transport(nullptr);
  }

  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtp_;
    int64_t arrival_us = packet_time_us >= 0 ? packet_time_us : rtc::TimeMicros();
    last_arrival_us_ = arrival_us;
    if (congest_factor_ > 1.0) {
      // As if a bottleneck queued every packet: arrival spacing grows by the factor.
      arrival_us = congest_origin_us_ + static_cast<int64_t>((arrival_us - congest_origin_us_) * congest_factor_);
    }
    if (call_) call_->Receiver()->DeliverPacket(webrtc::MediaType::VIDEO, *packet, arrival_us);
  }

  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtcp_in_;
    if (call_) call_->Receiver()->DeliverPacket(webrtc::MediaType::VIDEO, *packet, packet_time_us);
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
    Emit({{"event", "local"}, {"ufrag", ufrag_}, {"pwd", pwd_}, {"setup", setup_},
          {"fingerprint", fp ? fp->ToString() : std::string()}, {"candidates", candidates_}});
  }

  void OnConnectionState(webrtc::PeerConnectionState state) {
    Emit({{"event", "connection"}, {"state", webrtc::PeerConnectionStateToString(state)}});
  }

  void OnDtlsError(const std::string& name) { Emit({{"event", "dtls-error"}, {"transport", name}}); }

  void EmitStats() {
    json j = {{"event", "stats"}, {"rtp", rtp_}, {"rtcpIn", rtcp_in_}, {"rtcpOut", rtcp_out_.rtcp_packets()},
              {"feedback", rtcp_out_.feedback_packets()}, {"receiverReports", rtcp_out_.receiver_reports()},
              {"delivered", sink_ ? sink_->packets() : 0}, {"rtxDelivered", rtx_sink_ ? rtx_sink_->packets() : 0}};
    if (call_) {
      webrtc::Call::Stats stats = call_->GetStats();
      j["malformed"] = stats.malformed_packets;
      j["unknownSsrc"] = stats.unknown_ssrc_packets;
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
  std::string mid_, ufrag_, pwd_, setup_;
  json candidates_ = json::array();
  bool local_sent_ = false;
  bool quit_ = false;

  webrtc::Clock* clock_ = nullptr;
  RtcpToNetwork rtcp_out_;
  std::unique_ptr<webrtc::ReceiveStatistics> receive_statistics_;
  std::unique_ptr<webrtc::RtpRtcp> rtp_rtcp_;
  std::unique_ptr<StreamSink> sink_;
  std::unique_ptr<StreamSink> rtx_sink_;
  std::unique_ptr<webrtc::Call> call_;
  webrtc::Call::ReceiveStream* receive_stream_ = nullptr;
  webrtc::Call::ReceiveStream* rtx_stream_ = nullptr;
  int rtp_ = 0;
  int rtcp_in_ = 0;
  double congest_factor_ = 1.0;
  int64_t congest_start_us_ = 0;
  int64_t congest_origin_us_ = 0;
  int64_t last_arrival_us_ = 0;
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
