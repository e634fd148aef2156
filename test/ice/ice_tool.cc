// Our ICE transport channel as a command-line peer for the Node suites: prints its credentials, candidates
// and events as JSON lines, and takes remote parameters, candidates and data on standard input:
//   remote <ufrag> <pwd> | cand <ip> <port> <priority> | send <text> | audio on|off
//   | pc <kind> <ip> <port> <ufrag> <pwd> | quit
// Only loopback networks are used, or with --interfaces A,B the named interfaces of a test namespace.
// --kind N gives the channel's transport kind, --config KEY=VALUE the tuning configuration (repeatable).
// "audio on" sends an audio RTP-sized packet "a<seq>" every 20 ms; every selection change is an event "pair",
// and with --interfaces every event report one "report", every change of a channel's weakness one "weak" and
// every switch acknowledgement taken one "switch-acked".
// "pc" adds a peer connection of that transport kind
// on the channel's network thread (so its channels can follow ours) against an ICE-lite counterpart; its
// observer's reports are events "pc-pair", "pc-adapter" and "pc-adapters", and the adapter types handed to
// its call "adapter-type".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/ice/json_lines.h"

#include <algorithm>
#include <map>

namespace {

using ice_tools::Emit;
using ice_tools::Json;

// The host's real interfaces, loopback v4 only.
class LoopbackOnlyNetworkManager : public rtc::BasicNetworkManager {
 protected:
  bool CreateNetworks(bool include_ignored, std::vector<std::unique_ptr<rtc::Network>>* networks) const override {
    std::vector<std::unique_ptr<rtc::Network>> all;
    if (!BasicNetworkManager::CreateNetworks(include_ignored, &all)) return false;
    for (auto& n : all) {
      rtc::IPAddress ip = n->GetBestIP();
      if (ip.family() == AF_INET && rtc::IPIsLoopback(ip)) networks->push_back(std::move(n));
    }
    return true;
  }
};

// The named interfaces of a test namespace (typed by their names: wlan0 Wi-Fi, rmnet0 cellular).
class NamedNetworkManager : public rtc::BasicNetworkManager {
 public:
  explicit NamedNetworkManager(std::vector<std::string> names) : names_(std::move(names)) {}

 protected:
  bool CreateNetworks(bool include_ignored, std::vector<std::unique_ptr<rtc::Network>>* networks) const override {
    std::vector<std::unique_ptr<rtc::Network>> all;
    if (!BasicNetworkManager::CreateNetworks(include_ignored, &all)) return false;
    for (auto& n : all) {
      if (std::find(names_.begin(), names_.end(), n->name()) != names_.end() && n->GetBestIP().family() == AF_INET)
        networks->push_back(std::move(n));
    }
    return true;
  }

 private:
  std::vector<std::string> names_;
};

// The answer of an ICE-lite counterpart without DTLS to our offer: its credentials and one host candidate,
// receiving our audio in the offer's first section with its Opus format.
std::string CounterpartAnswer(const std::string& offer, const std::string& ip, int port, const std::string& ufrag,
                              const std::string& pwd) {
  std::istringstream lines(offer);
  std::string mid, proto = "RTP/AVPF", opus;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string head;
    words >> head;
    if (head == "m=audio") {
      std::string port_field;
      words >> port_field >> proto;
    } else if (head.rfind("a=mid:", 0) == 0 && mid.empty()) {
      mid = head.substr(6);
    } else if (head.rfind("a=rtpmap:", 0) == 0 && opus.empty() && line.find(" opus/48000/2") != std::string::npos) {
      opus = head.substr(9);
    }
  }
  if (mid.empty()) mid = "0";
  std::ostringstream sdp;
  sdp << "v=0\r\no=- 1 1 IN IP4 " << ip << "\r\ns=-\r\nt=0 0\r\na=ice-lite\r\na=group:BUNDLE " << mid << "\r\n"
      << "m=audio 9 " << proto << " " << opus << "\r\nc=IN IP4 0.0.0.0\r\na=mid:" << mid << "\r\n"
      << "a=ice-ufrag:" << ufrag << "\r\na=ice-pwd:" << pwd << "\r\na=rtcp-mux\r\na=recvonly\r\n"
      << "a=rtpmap:" << opus << " opus/48000/2\r\n"
      << "a=candidate:1 1 udp 2130706431 " << ip << " " << port << " typ host\r\n";
  return sdp.str();
}

// A peer connection of one transport kind whose observer's reports become events; the observer is called on
// the signaling thread.
class KindPeer : public webrtc::test::TestPeer {
 public:
  KindPeer(webrtc::PeerConnectionFactoryInterface* factory, int kind)
      : TestPeer(factory, ConfigOf(kind)), kind_(kind) {}

  void OnSelectAdapterChange(rtc::AdapterInfo info) override {
    Emit("{\"ev\":\"pc-adapter\",\"kind\":" + std::to_string(kind_) + ",\"type\":" +
         std::to_string(static_cast<int>(info.type)) + ",\"ip\":" + Json(info.ip) + "}");
  }
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) override {
    std::string entries;
    for (const rtc::NetWorkInfo& n : list) {
      entries += std::string(entries.empty() ? "" : ",") + "{\"type\":" + std::to_string(static_cast<int>(n.type)) +
                 ",\"ip\":" + Json(n.ip) + ",\"selected\":" + (n.isSelect ? "true" : "false") + "}";
    }
    Emit("{\"ev\":\"pc-adapters\",\"kind\":" + std::to_string(kind_) + ",\"list\":[" + entries + "]}");
  }
  void OnIceSelectedCandidatePairChanged(const cricket::CandidatePairChangeEvent& e) override {
    Emit("{\"ev\":\"pc-pair\",\"kind\":" + std::to_string(kind_) + ",\"reason\":" + Json(e.reason) +
         ",\"local\":" + Json(e.selected_candidate_pair.local_candidate().address().ToString()) + "}");
  }

 private:
  static webrtc::PeerConnectionInterface::RTCConfiguration ConfigOf(int kind) {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.pc_kind = kind;
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    return config;
  }
  const int kind_;
};

// Facts the engine only logs, as events: the adapter types the call's send-side controller is given
// ("adapter-type"), the channels' changes of weakness ("weak", with whether the channel is the main one) and
// the switch acknowledgements a connection takes ("switch-acked", with the acknowledged id); called on the
// thread that logs.
class LogEvents : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    static const std::string kAdapterType = "RtpTransportControllerSend OnAdapterType type:";
    static const std::string kWeak = ": Weak network changed from ";
    static const std::string kAcked = "Recv Switch Response :";
    size_t at = message.find(kAcked);
    if (at != std::string::npos) {
      const unsigned long id = std::strtoul(message.c_str() + at + kAcked.size(), nullptr, 10);
      Emit("{\"ev\":\"switch-acked\",\"id\":" + std::to_string(id) + "}");
      return;
    }
    at = message.find(kAdapterType);
    if (at != std::string::npos) {
      const int type = std::atoi(message.c_str() + at + kAdapterType.size());
      Emit("{\"ev\":\"adapter-type\",\"type\":" + std::to_string(type) + "}");
      return;
    }
    at = message.find(kWeak);
    if (at != std::string::npos) {
      const bool weak = message.compare(at + kWeak.size() + 1, 5, " to 1") == 0;
      const bool main = message.find("|M|") < at;
      Emit(std::string("{\"ev\":\"weak\",\"weak\":") + (weak ? "true" : "false") +
           ",\"main\":" + (main ? "true" : "false") + "}");
    }
  }
};

// The peer connections of "pc" lines; made and closed on the command reader, whose calls wait on the
// engine's threads (the network thread among them).
class Peers {
 public:
  explicit Peers(rtc::Thread* network_thread) : network_thread_(network_thread) {}
  ~Peers() { Stop(); }

  // "pc <kind> <ip> <port> <ufrag> <pwd>"; false for any other line.
  bool Command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, ip, ufrag, pwd;
    int kind = 0, port = 0;
    in >> cmd;
    if (cmd != "pc") return false;
    in >> kind >> ip >> port >> ufrag >> pwd;
    const std::string error = Add(kind, ip, port, ufrag, pwd);
    if (!error.empty()) Emit("{\"ev\":\"error\",\"what\":" + Json(error) + "}");
    return true;
  }

  void Stop() {
    peers_.clear();
    factory_ = nullptr;
  }

 private:
  std::string Add(int kind, const std::string& ip, int port, const std::string& ufrag, const std::string& pwd) {
    if (!factory_) {
      webrtc::PeerConnectionFactoryDependencies deps;
      deps.network_thread = network_thread_;
      factory_ = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
      if (!factory_) return "no factory";
      // The counterpart speaks no DTLS; only the namespace's typed links (wlan0, rmnet0) are gathered.
      webrtc::PeerConnectionFactoryInterface::Options options;
      options.disable_encryption = true;
      options.network_ignore_mask =
          rtc::ADAPTER_TYPE_ETHERNET | rtc::ADAPTER_TYPE_LOOPBACK | rtc::ADAPTER_TYPE_VPN;
      factory_->SetOptions(options);
    }
    auto peer = std::make_unique<KindPeer>(factory_.get(), kind);
    if (!peer->pc() || !peer->pc()->AddTransceiver(cricket::MEDIA_TYPE_AUDIO).ok()) return "no peer connection";
    auto offer = peer->CreateOffer();
    if (!offer.first.ok()) return "offer: " + std::string(offer.first.message());
    webrtc::RTCError set = peer->SetLocal(webrtc::SdpType::kOffer, offer.second);
    if (!set.ok()) return "local offer: " + std::string(set.message());
    set = peer->SetRemote(webrtc::SdpType::kAnswer, CounterpartAnswer(offer.second, ip, port, ufrag, pwd));
    if (!set.ok()) return "answer: " + std::string(set.message());
    peers_.push_back(std::move(peer));
    return "";
  }

  rtc::Thread* const network_thread_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::vector<std::unique_ptr<KindPeer>> peers_;
};

class Tool : public sigslot::has_slots<> {
 public:
  Tool(rtc::Thread* thread, cricket::P2PTransportChannel* channel) : thread_(thread), channel_(channel) {
    channel_->SignalCandidateGathered.connect(this, &Tool::OnCandidate);
    channel_->SignalGatheringState.connect(this, &Tool::OnGathering);
    channel_->SignalWritableState.connect(this, &Tool::OnWritable);
    channel_->SignalReadPacket.connect(this, &Tool::OnRead);
    channel_->SignalRoleConflict.connect(this, &Tool::OnRoleConflict);
    channel_->SignalIceTransportStateChanged.connect(this, &Tool::OnState);
    channel_->SignalCandidatePairChanged.connect(this, &Tool::OnPair);
  }
  void OnPair(const cricket::CandidatePairChangeEvent& e) {
    const cricket::Connection* c = channel_->selected_connection();
    std::ostringstream ss;
    ss << "{\"ev\":\"pair\",\"reason\":" << Json(e.reason)
       << ",\"local\":" << Json(e.selected_candidate_pair.local_candidate().address().ToString())
       << ",\"adapter\":" << (c && c->network() ? static_cast<int>(c->network()->type()) : 0) << "}";
    Emit(ss.str());
  }
  void SendAudio() {
    if (!audio_) return;
    // An audio RTP packet's size; the text leads so the counterpart's echo can be matched.
    std::string packet = "a" + std::to_string(audio_seq_++);
    packet.resize(160, ' ');
    rtc::PacketOptions options;
    options.traffic_type = rtc::TrafficStatistics::kAudioRtp;
    channel_->SendPacket(packet.data(), packet.size(), options);
    thread_->PostDelayedTask([this] { SendAudio(); }, 20);
  }
  void OnCandidate(cricket::IceTransportInternal*, const cricket::Candidate& c) {
    std::ostringstream ss;
    ss << "{\"ev\":\"candidate\",\"type\":" << Json(c.type()) << ",\"ip\":" << Json(c.address().ipaddr().ToString())
       << ",\"port\":" << c.address().port() << ",\"priority\":" << c.priority()
       << ",\"foundation\":" << Json(c.foundation()) << ",\"related\":" << Json(c.related_address().ToString())
       << "}";
    Emit(ss.str());
  }
  void OnGathering(cricket::IceTransportInternal* t) {
    if (t->gathering_state() == cricket::kIceGatheringComplete) Emit("{\"ev\":\"gathered\"}");
  }
  void OnWritable(rtc::PacketTransportInternal*) {
    const cricket::Connection* c = channel_->selected_connection();
    std::ostringstream ss;
    ss << "{\"ev\":\"writable\",\"writable\":" << (channel_->writable() ? "true" : "false");
    if (c) {
      ss << ",\"local\":" << Json(c->local_candidate().address().ToString())
         << ",\"remote\":" << Json(c->remote_candidate().address().ToString())
         << ",\"remoteType\":" << Json(c->remote_candidate().type())
         << ",\"nominated\":" << (c->nominated() ? "true" : "false") << ",\"rtt\":" << c->rtt();
    }
    Emit(ss.str() + "}");
    if (c && !c->nominated()) thread_->PostDelayedTask([this] { ReportNomination(); }, 20);
  }
  void ReportNomination() {
    const cricket::Connection* c = channel_->selected_connection();
    if (!c) return;
    if (!c->nominated()) {
      thread_->PostDelayedTask([this] { ReportNomination(); }, 20);
      return;
    }
    Emit("{\"ev\":\"nominated\",\"remote\":" + Json(c->remote_candidate().address().ToString()) + "}");
  }
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int) {
    Emit("{\"ev\":\"data\",\"text\":" + Json(std::string(data, size)) + "}");
  }
  void OnRoleConflict(cricket::IceTransportInternal* t) {
    t->SetIceRole(t->GetIceRole() == cricket::ICEROLE_CONTROLLING ? cricket::ICEROLE_CONTROLLED
                                                                  : cricket::ICEROLE_CONTROLLING);
    Emit("{\"ev\":\"role\",\"role\":" + std::to_string(t->GetIceRole()) + "}");
  }
  void OnState(cricket::IceTransportInternal* t) {
    Emit("{\"ev\":\"state\",\"state\":" + std::to_string(static_cast<int>(t->GetIceTransportState())) + "}");
  }

  // One input line; false on "quit".
  bool Command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "remote") {
      std::string ufrag, pwd;
      in >> ufrag >> pwd;
      channel_->SetRemoteIceParameters(cricket::IceParameters(ufrag, pwd, false));
    } else if (cmd == "cand") {
      std::string ip;
      int port = 0;
      uint32_t priority = 0;
      in >> ip >> port >> priority;
      cricket::Candidate c(1, cricket::UDP_PROTOCOL_NAME, rtc::SocketAddress(ip, port), priority, "", "",
                           cricket::LOCAL_PORT_TYPE, 0, "1");
      channel_->AddRemoteCandidate(c);
    } else if (cmd == "send") {
      std::string text = line.size() > 5 ? line.substr(5) : "";
      int sent = channel_->SendPacket(text.data(), text.size(), rtc::PacketOptions());
      Emit("{\"ev\":\"sent\",\"result\":" + std::to_string(sent) + "}");
    } else if (cmd == "audio") {
      std::string mode;
      in >> mode;
      const bool was = audio_;
      audio_ = mode == "on";
      if (audio_ && !was) SendAudio();
    } else if (cmd == "quit") {
      return false;
    }
    return true;
  }

 private:
  rtc::Thread* const thread_;
  cricket::P2PTransportChannel* const channel_;
  bool audio_ = false;
  int audio_seq_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool controlling = true;
  bool remote_lite = false;
  bool lite = false;
  bool shared_socket = true;
  uint64_t tiebreaker = 0x1234567890ULL;
  std::string ufrag = "toolUfrag";
  std::string pwd = "toolPassword0123456789ab";
  cricket::ServerAddresses stun_servers;
  std::vector<std::string> interfaces;
  int kind = 0;
  std::map<std::string, std::string> config;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--controlled") controlling = false;
    else if (a == "--controlling") controlling = true;
    else if (a == "--remote-lite") remote_lite = true;
    else if (a == "--lite") lite = true;
    else if (a == "--no-shared-socket") shared_socket = false;
    else if (a == "--tiebreaker") tiebreaker = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--ufrag") ufrag = next();
    else if (a == "--pwd") pwd = next();
    else if (a == "--kind") kind = std::atoi(next().c_str());
    else if (a == "--config") {
      const std::string kv = next();
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) config[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else if (a == "--interfaces") {
      std::istringstream list(next());
      for (std::string name; std::getline(list, name, ',');) interfaces.push_back(name);
    }
    else if (a == "--stun") {
      rtc::SocketAddress addr;
      if (!addr.FromString(next()) || !addr.ipaddr().family() || !rtc::IPIsLoopback(addr.ipaddr())) {
        std::fprintf(stderr, "--stun takes a loopback ip:port\n");
        return 2;
      }
      stun_servers.insert(addr);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  setGlobalConfigValueGetter([config](const std::string& key) {
    auto it = config.find(key);
    return it == config.end() ? std::string() : it->second;
  });
  // The suites show our standard error when ICE_TOOL_LOG is set: the engine's log goes there then (after the
  // tuning configuration, which sets the system log's echo when it is made).
  if (std::getenv("ICE_TOOL_LOG")) {
    ZRtcGlobalConfig::Instance();
    rtc::LogMessage::LogToSystemLog(true);
  }
  LogEvents log_events;
  if (!interfaces.empty()) {
    rtc::LogMessage::AddLogToStream(&log_events, rtc::LS_INFO);
    setGlobalEventReportCallback([](const std::string&, int32_t, std::vector<std::string>& args) {
      std::string list;
      for (const std::string& a : args) list += (list.empty() ? "" : ",") + Json(a);
      Emit("{\"ev\":\"report\",\"args\":[" + list + "]}");
    });
  }
  rtc::PhysicalSocketServer ss;
  rtc::Thread thread(&ss);
  thread.WrapCurrent();
  {
    rtc::BasicPacketSocketFactory factory(&ss);
    LoopbackOnlyNetworkManager loopback_networks;
    loopback_networks.set_allow_loopback(true);
    NamedNetworkManager named_networks(interfaces);
    rtc::NetworkManager* network_manager =
        interfaces.empty() ? static_cast<rtc::NetworkManager*>(&loopback_networks) : &named_networks;
    cricket::BasicPortAllocator allocator(network_manager, &factory, stun_servers);
    allocator.set_flags(shared_socket ? cricket::PORTALLOCATOR_ENABLE_SHARED_SOCKET : 0);
    cricket::P2PTransportChannel channel("data", 1, &allocator, kind);
    channel.SetIceRole(controlling ? cricket::ICEROLE_CONTROLLING : cricket::ICEROLE_CONTROLLED);
    channel.SetIceTiebreaker(tiebreaker);
    channel.SetIceParameters(cricket::IceParameters(ufrag, pwd, false));
    if (remote_lite) channel.SetRemoteIceMode(cricket::ICEMODE_LITE);
    if (lite) channel.SetLocalIceMode(cricket::ICEMODE_LITE);
    Tool tool(&thread, &channel);
    Peers peers(&thread);
    Emit("{\"ev\":\"params\",\"ufrag\":" + Json(ufrag) + ",\"pwd\":" + Json(pwd) + "}");
    channel.MaybeStartGathering();

    ice_tools::RunCommands(
        &thread, [&tool](const std::string& line) { return tool.Command(line); },
        [&peers](const std::string& line) { return peers.Command(line); }, [&peers] { peers.Stop(); });
  }
  thread.UnwrapCurrent();
  rtc::LogMessage::RemoveLogToStream(&log_events);
  return 0;
}
