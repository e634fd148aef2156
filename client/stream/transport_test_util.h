// Real transports of the media transport client for the record and registry tests: the server's parameters
// (a loopback candidate nothing answers), one subscription offer, and a room listener that accepts.
#ifndef CLIENT_STREAM_TRANSPORT_TEST_UTIL_H_
#define CLIENT_STREAM_TRANSPORT_TEST_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "client/stream/stream_test_util.h"

namespace zrtc {
namespace testing_util {

inline const nlohmann::json& RouterCaps() {
  static const nlohmann::json caps = nlohmann::json::parse(R"({"codecs":[
    {"kind":"audio","mimeType":"audio/opus","preferredPayloadType":100,"clockRate":48000,"channels":2,
     "parameters":{},"rtcpFeedback":[]},
    {"kind":"video","mimeType":"video/VP8","preferredPayloadType":101,"clockRate":90000,"parameters":{},
     "rtcpFeedback":[]}],"headerExtensions":[]})");
  return caps;
}

constexpr char kFingerprint[] =
    "AF:1E:5C:0B:23:9A:77:10:4E:C2:68:3D:91:0F:AA:5B:C4:12:E9:70:3B:8D:26:51:9C:07:E8:4A:B3:6F:D1:02";

struct ServerTransport {
  nlohmann::json ice = {{"usernameFragment", "srvufrag1"}, {"password", "srvpassword0123456789abcd"}, {"iceLite", true}};
  // Port 9 on loopback: negotiation needs a candidate; nothing has to answer it.
  nlohmann::json candidates = nlohmann::json::parse(
      R"([{"foundation":"1","priority":2113937151,"ip":"127.0.0.1","protocol":"udp","port":9,"type":"host"}])");
  nlohmann::json dtls = {{"role", "auto"},
                         {"fingerprints", nlohmann::json::array({{{"algorithm", "sha-256"}, {"value", kFingerprint}}})}};
  nlohmann::json sctp = nlohmann::json::parse(R"({"port":5000,"OS":1024,"MIS":1024,"maxMessageSize":262144})");
};

// The server's answer to a transport's creation request.
inline nlohmann::json ServerTransportDescription(const std::string& id) {
  ServerTransport server;
  return {{"id", id},
          {"iceParameters", server.ice},
          {"iceCandidates", server.candidates},
          {"dtlsParameters", server.dtls},
          {"sctpParameters", server.sctp}};
}

// The server's SDP offer of one video subscription on a stream transport.
inline std::string SubscriptionOffer() {
  return std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\na=group:BUNDLE 0\r\n"
                     "m=video 9 UDP/TLS/RTP/SAVPF 101\r\nc=IN IP4 127.0.0.1\r\na=mid:0\r\na=sendonly\r\n"
                     "a=rtcp-mux\r\na=rtpmap:101 VP8/90000\r\na=ice-ufrag:srvufrag1\r\n"
                     "a=ice-pwd:srvpassword0123456789abcd\r\na=fingerprint:sha-256 ") +
         kFingerprint +
         "\r\na=setup:actpass\r\na=ssrc:5001 cname:remote\r\n"
         "a=candidate:1 1 udp 2113937151 127.0.0.1 9 typ host\r\n";
}

// The room client as the transports see it: accepts every connect and produce, records transport closes.
struct TransportRoom : HandleRecorder, sfuclient::SendTransport::Listener {
  bool OnConnect(sfuclient::Transport*, const nlohmann::json&, const nlohmann::json&) override { return true; }
  void OnConnectionStateChange(sfuclient::Transport*, const std::string&) override {}
  void OnSelectAdapterChange(sfuclient::Transport*, rtc::AdapterInfo) override {}
  void OnAdapterInfo(sfuclient::Transport*, const std::vector<rtc::NetWorkInfo>&) override {}
  void OnMediaNetWorkChange(sfuclient::Transport*, bool) override {}
  std::string OnProduce(sfuclient::SendTransport*, const std::string& kind, nlohmann::json,
                        const nlohmann::json&) override {
    return "srv-" + kind + std::to_string(++produced);
  }
  std::string OnProduceData(sfuclient::SendTransport*, const nlohmann::json&, const std::string& label,
                            const std::string&, const nlohmann::json&) override {
    return "srv-data-" + label;
  }
  void OnTransportClose(sfuclient::Producer* p) override { events.push_back("transportclose " + p->GetId()); }
  void OnTransportClose(sfuclient::Consumer* c) override { events.push_back("transportclose " + c->GetId()); }
  void OnTransportClose(sfuclient::DataProducer* d) override { events.push_back("transportclose " + d->GetId()); }
  void OnTransportClose(sfuclient::DataConsumer* d) override { events.push_back("transportclose " + d->GetId()); }

  int produced = 0;
};

}  // namespace testing_util
}  // namespace zrtc

#endif  // CLIENT_STREAM_TRANSPORT_TEST_UTIL_H_
