// One UDP port and one connection to a media server, as a command-line peer for the Node suites: the
// connection's checks, their tagged values and the server's answers, the clock offset, the second socket and
// the ICMP probes. Events are JSON lines on standard output; commands come one a line on standard input:
//   ping | role controlling|controlled | nominate N | switch ID | inactive MS | rtxcount 0|1 | ids UPPER LOWER
//   second | send TEXT | gateway | probe IP | unprobe | state | quit
// Arguments: --local IP (default 127.0.0.1) --prefix BITS --remote IP:PORT --ufrag U --pwd P (the server's),
// --config KEY=VALUE for the tuning configuration (repeatable).
// Events: ready, writable, switched, exit, interrupt, data, sent, second, icmp, report (the event-report
// callable's strings), state.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>
#include <sstream>
#include <string>

#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"
#include "test/ice/json_lines.h"

namespace {

using ice_tools::Emit;
using ice_tools::Json;

// Turns text commands into calls on one UDP port and one connection, and turns their callbacks
// into printed events. main parses the arguments, installs the global configuration getter and
// report callback, builds the port and its single connection by hand on the wrapped main thread,
// then passes input lines to Command. Tool hooks itself to both objects in its constructor and
// only borrows them, so main declares it after the port and it is destroyed first. No transport
// channel sits above the connection, so checks are asked for by command.
class Tool : public sigslot::has_slots<>, public cricket::ConnectionObserver,
             public cricket::ConnectionExitAddressObserver {
 public:
  Tool(cricket::UDPPort* port, cricket::Connection* conn) : port_(port), conn_(conn) {
    conn_->set_connection_observer(this);
    conn_->set_exit_address_observer(this);
    conn_->SignalReadPacket.connect(this, &Tool::OnRead);
    conn_->SignalStateChange.connect(this, &Tool::OnStateChange);
    port_->SignalIcmpPingResult.connect(this, &Tool::OnIcmp);
  }

  // Only the address part of the sender is printed, since ICMP has no ports.
  void OnIcmp(cricket::Port*, bool gateway, const rtc::SocketAddress& from, float rtt, float loss) {
    std::ostringstream ss;
    ss << "{\"ev\":\"icmp\",\"gateway\":" << (gateway ? "true" : "false") << ",\"from\":"
       << Json(from.ipaddr().ToString()) << ",\"rtt\":" << rtt << ",\"loss\":" << loss << "}";
    Emit(ss.str());
  }

  // The observer methods ignore their connection argument: main makes a single connection, which
  // is conn_.
  void OnConnectionSwitchSuccess(cricket::Connection*) override {
    Emit("{\"ev\":\"switched\",\"id\":" + std::to_string(conn_->switch_id()) + "}");
  }
  // Hands out the value last stored by "ids", the same on each call, so a test decides exactly
  // what is used; it is 0 until then.
  uint64_t NextSecondSocketIds(cricket::Connection*) override { return second_ids_; }
  cricket::IceTransportInternal* GetTransportChannel() override { return nullptr; }
  void OnConnectionNetworkInterrupt(cricket::Connection*) override { Emit("{\"ev\":\"interrupt\"}"); }
  void OnConnectionExitAddressChange(cricket::Connection*) override {
    Emit("{\"ev\":\"exit\",\"path\":" + std::to_string(conn_->path_id()) + "}");
  }

  // The text is built from pointer and size, so a payload needs no terminator and may hold zero
  // bytes.
  void OnRead(cricket::Connection*, const char* data, size_t size, int64_t) {
    Emit("{\"ev\":\"data\",\"text\":" + Json(std::string(data, size)) + "}");
  }
  void OnStateChange(cricket::Connection* c) {
    // The signal can fire for changes other than writability, so the last reported value is
    // compared and only a flip is printed. As writable_ starts false, the first such event says
    // true.
    if (c->writable() != writable_) {
      writable_ = c->writable();
      Emit(std::string("{\"ev\":\"writable\",\"writable\":") + (writable_ ? "true" : "false") + "}");
    }
  }

  std::string State() {
    std::ostringstream ss;
    // The pair holds a validity flag and the offset; the offset is printed even when the flag is
    // false, so readers must check ptpValid first.
    auto ptp = rtc::PtpTimer::Instance()->offset();
    ss << "{\"ev\":\"state\",\"rtt\":" << conn_->rtt() << ",\"writable\":" << (conn_->writable() ? "true" : "false")
       << ",\"switchPending\":" << (conn_->switch_pending() ? "true" : "false")
       << ",\"ackedNomination\":" << conn_->acked_nomination()
       << ",\"ptpValid\":" << (ptp.first ? "true" : "false") << ",\"ptpOffset\":" << ptp.second
       << ",\"local\":" << Json(port_->GetLocalAddress().ToString())
       << ",\"secondIds\":" << (conn_->second_socket_ids() ? "true" : "false")
       << ",\"pings\":" << conn_->num_pings_sent()
       << ",\"secondSocket\":" << (port_->has_second_socket() ? "true" : "false")
       << ",\"gateway\":" << Json(port_->gateway_address().IsNil() ? "" : port_->gateway_address().ToString())
       << ",\"gatewayStarted\":" << (port_->gateway_probing_started() ? "true" : "false")
       << ",\"icmpSocket\":" << (port_->has_icmp_socket() ? "true" : "false")
       << ",\"icmpDropped\":" << port_->icmp_dropped() << "}";
    return ss.str();
  }

  // One input line; false on "quit".
  bool Command(const std::string& line) {
    // Operands are read with stream extraction into variables set to 0, so a missing or
    // non-numeric number acts as 0. An empty line or unknown word matches no branch and is skipped
    // without an event.
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "ping") {
      conn_->Ping(rtc::TimeMillis());
    } else if (cmd == "role") {
      std::string role;
      in >> role;
      // Any word but "controlled", or none at all, selects the controlling role.
      port_->SetIceRole(role == "controlled" ? cricket::ICEROLE_CONTROLLED : cricket::ICEROLE_CONTROLLING);
    } else if (cmd == "nominate") {
      uint32_t n = 0;
      in >> n;
      conn_->set_nomination(n);
    } else if (cmd == "switch") {
      uint32_t id = 0;
      in >> id;
      conn_->StartRequestSwitch(id);
    } else if (cmd == "inactive") {
      int ms = 0;
      in >> ms;
      conn_->set_inactive_timeout(ms);
    } else if (cmd == "rtxcount") {
      int on = 0;
      in >> on;
      port_->set_send_retransmit_count_attribute(on != 0);
    } else if (cmd == "ids") {
      uint32_t upper = 0, lower = 0;
      in >> upper >> lower;
      // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
      // undefined. "ids 1 2" stores 4294967298, that is 1 * 2^32 + 2.
      second_ids_ = (uint64_t{upper} << 32) | lower;
    } else if (cmd == "second") {
      Emit(std::string("{\"ev\":\"second\",\"created\":") + (port_->CreateSecondSocket() ? "true" : "false") + "}");
    } else if (cmd == "send") {
      // The text is cut from the raw line, not the stream, so its spaces survive: "send a  b"
      // drops the five characters "send " and sends "a  b". A bare "send" is four long and gives
      // an empty text.
      std::string text = line.size() > 5 ? line.substr(5) : "";
      int sent = conn_->Send(text.data(), text.size(), rtc::PacketOptions());
      Emit("{\"ev\":\"sent\",\"result\":" + std::to_string(sent) + "}");
    } else if (cmd == "gateway") {
      port_->PingGateWay();
    } else if (cmd == "probe") {
      std::string ip;
      in >> ip;
      rtc::IPAddress addr;
      // An address that does not parse starts no probe and prints nothing.
      if (rtc::IPFromString(ip, &addr)) port_->StartDetectRemoteOnWeak(addr);
    } else if (cmd == "unprobe") {
      port_->StopDetectRemoteOnWeak();
    } else if (cmd == "state") {
      Emit(State());
    } else if (cmd == "quit") {
      return false;
    }
    return true;
  }

 private:
  cricket::UDPPort* const port_;
  cricket::Connection* const conn_;
  uint64_t second_ids_ = 0;
  bool writable_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string local_ip = "127.0.0.1";
  int prefix = 32;
  rtc::SocketAddress remote;
  // These are this side's own credentials, fixed here and printed in the ready event; --ufrag and
  // --pwd fill the remote pair below instead.
  std::string ufrag = "toolUfrag";
  std::string pwd = "toolPassword0123456789ab";
  std::string remote_ufrag, remote_pwd;
  std::map<std::string, std::string> config;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. At the end of the
    // arguments it yields an empty string, which for --ufrag or --pwd leads to the usage message.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--local") local_ip = next();
    else if (a == "--prefix") prefix = std::atoi(next().c_str());
    else if (a == "--remote") remote.FromString(next());
    else if (a == "--ufrag") remote_ufrag = next();
    else if (a == "--pwd") remote_pwd = next();
    else if (a == "--config") {
      std::string kv = next();
      size_t eq = kv.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--config takes KEY=VALUE\n");
        return 2;
      }
      // The split is at the first '=', so "k=a=b" stores "a=b" under "k". A repeated key keeps its
      // last value.
      config[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  rtc::IPAddress ip;
  // Bad arguments exit with 2; a port or connection that cannot be made exits with 1.
  if (!rtc::IPFromString(local_ip, &ip) || remote.IsNil() || remote_ufrag.empty() || remote_pwd.empty()) {
    std::fprintf(stderr, "usage: ice_path_tool [--local IP --prefix N] --remote IP:PORT --ufrag U --pwd P\n");
    return 2;
  }

  // Read when the port and the connection are made.
  setGlobalConfigValueGetter([config](const std::string& key) {
    // The getter owns a copy of the map; a key not given on the command line reads as an empty
    // string.
    auto it = config.find(key);
    return it == config.end() ? std::string() : it->second;
  });
  setGlobalEventReportCallback([](const std::string&, int32_t, std::vector<std::string>& args) {
    std::string list;
    // The comma goes before each element except the first, when list is still empty.
    for (const std::string& a : args) list += (list.empty() ? "" : ",") + Json(a);
    Emit("{\"ev\":\"report\",\"args\":[" + list + "]}");
  });

  rtc::PhysicalSocketServer ss;
  rtc::Thread thread(&ss);
  // Makes the current thread the one the port runs on. The inner block ends before UnwrapCurrent,
  // so the tool, port, network and factory are destroyed while the thread is still wrapped.
  thread.WrapCurrent();
  {
    rtc::BasicPacketSocketFactory factory(&ss);
    rtc::Network network("tool0", "tool network", rtc::TruncateIP(ip, prefix), prefix,
                         rtc::IPIsLoopback(ip) ? rtc::ADAPTER_TYPE_LOOPBACK : rtc::ADAPTER_TYPE_ETHERNET);
    network.AddIP(ip);
    // A port range of 0 to 0 leaves the choice to the system; the ready event reports the address
    // in use.
    std::unique_ptr<cricket::UDPPort> port = cricket::UDPPort::Create(&thread, &factory, &network, 0, 0, ufrag, pwd);
    if (!port) {
      std::fprintf(stderr, "no port on %s\n", local_ip.c_str());
      return 1;
    }
    port->SetIceRole(cricket::ICEROLE_CONTROLLING);
    port->SetIceTiebreaker(0x1234567890ULL);
    // Must come before CreateConnection, which pairs the remote candidate with a local one that
    // this step provides.
    port->PrepareAddress();
    // Stands in for signalling: the server's address and credentials from the command line become
    // its host candidate.
    cricket::Candidate rc(1, cricket::UDP_PROTOCOL_NAME, remote, 0x7e7f1eff, remote_ufrag, remote_pwd,
                          cricket::LOCAL_PORT_TYPE, 0, "1");
    cricket::Connection* conn = port->CreateConnection(rc, cricket::IceCandidatePairOrigin::ORIGIN_THIS_PORT, 1);
    if (!conn) {
      std::fprintf(stderr, "no connection to %s\n", remote.ToString().c_str());
      return 1;
    }
    // An ICE-lite peer answers checks but starts none, so this side has to send them.
    conn->set_remote_ice_mode(cricket::ICEMODE_LITE);
    Tool tool(port.get(), conn);
    // Printed once the observers are attached, so a test that waits for it misses no event its
    // commands cause.
    Emit("{\"ev\":\"ready\",\"local\":" + Json(port->GetLocalAddress().ToString()) + ",\"ufrag\":" + Json(ufrag) +
         ",\"pwd\":" + Json(pwd) + "}");

    ice_tools::RunCommands(&thread, [&tool](const std::string& line) { return tool.Command(line); });
  }
  thread.UnwrapCurrent();
  return 0;
}
