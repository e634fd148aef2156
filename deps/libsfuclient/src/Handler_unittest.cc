/*
 * Exercises the base Handler: its static capability queries, the DTLS role and parameters it hands
 * over when a transport is set up, the replacement of ICE servers, the forwarding of engine events
 * and its state after Close. HandlerForTest opens the protected members so that the tests can call
 * SetupTransport directly and look at pc and remoteSdp. The fixture's transport records what the
 * handler reports to it, and the tests compare those records. Because that one transport lives for
 * a whole test, its counters add up across calls and across the handlers built on it.
 */
#include "Handler.h"

#include <gtest/gtest.h>

#include "HandlerTestSupport.h"
#include "Redact.h"
#include "src/sdp/Utils.h"

namespace sfuclient {
namespace {

using nlohmann::json;
using testing_support::HandlerTest;
using testing_support::LogCapture;
using testing_support::SendHandlerForTest;

// The base class under test, with its protected operations opened.
class HandlerForTest : public Handler {
 public:
  using Handler::Handler;
  using Handler::pc;
  using Handler::remoteSdp;
  using Handler::SetupTransport;
};

// nlohmann::json compares numbers by value across signed and unsigned storage, so the equality
// check alone would also accept a signed 1024; the type is checked separately.
TEST(HandlerStaticTest, NativeSctpCapabilitiesAreUnsigned1024Streams) {
  const json caps = Handler::GetNativeSctpCapabilities();
  EXPECT_EQ(caps, json::parse(R"({"numStreams": {"MIS": 1024, "OS": 1024}})"));
  EXPECT_TRUE(caps["numStreams"]["OS"].is_number_unsigned());
  EXPECT_TRUE(caps["numStreams"]["MIS"].is_number_unsigned());
}

using HandlerBaseTest = HandlerTest;

TEST_F(HandlerBaseTest, NativeRtpCapabilitiesComeFromTheEngineOfferAndLogNoSecret) {
  // The capture must exist before the query, since the offer line is written while the
  // capabilities are being collected.
  LogCapture log;
  const json caps = Handler::GetNativeRtpCapabilities(&options);
  bool opus = false, video = false;
  for (const json& codec : caps.at("codecs")) {
    if (codec.at("mimeType") == "audio/opus") opus = true;
    if (codec.at("kind") == "video") video = true;
  }
  EXPECT_TRUE(opus);
  EXPECT_TRUE(video);
  EXPECT_FALSE(caps.at("headerExtensions").empty());

  // Without this flag the loop would also pass when no line matched the prefix.
  bool offerLogged = false;
  for (const std::string& line : log.Lines()) {
    if (line.find("[Debug SDP] got native RTP capabilities offer: ") == std::string::npos) continue;
    offerLogged = true;
    // The attribute must still be there: a masked password is expected, not a dropped line. The
    // SDP is then parsed from "v=0" on, past the log prefix.
    EXPECT_NE(line.find("a=ice-pwd:"), std::string::npos);
    // The value after each secret's attribute is masked.
    const json media = sdpcodec::parse(line.substr(line.find("v=0"))).at("media");
    for (const json& m : media) {
      // The default equals the mask, so a section without a password of its own passes, while one
      // with a password must show the mask.
      EXPECT_EQ(m.value("icePwd", std::string(kRedacted)), kRedacted);
      if (m.contains("fingerprint")) {
        EXPECT_EQ(m["fingerprint"]["hash"], kRedacted);
      }
    }
  }
  EXPECT_TRUE(offerLogged);
}

// A real offer's parse, with one audio section and one data section, as the send handler would read it.
json LocalOfferObject(PeerConnection& pc) {
  pc.AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
  webrtc::DataChannelInit init;
  pc.CreateDataChannel("probe", &init);
  return sdpcodec::parse(pc.CreateOffer(webrtc::PeerConnectionInterface::RTCOfferAnswerOptions()));
}

TEST_F(HandlerBaseTest, SetupTransportRolesTable) {
  struct Case {
    const char* localRole;
    const char* remoteSetup;  // the server's answer section: its role is the opposite one
  };
  // Setup "active" marks the side that starts the DTLS handshake, its client. A local "server"
  // therefore pairs with "active" and a local "client" with "passive"; "auto" is expected to give
  // "active" as well.
  const Case cases[] = {{"server", "active"}, {"client", "passive"}, {"auto", "active"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.localRole);
    HandlerForTest handler(&transport, testing_support::ServerIce(), testing_support::ServerCandidates(),
                           testing_support::ServerDtls(), json(), testing_support::ServerSctp(), &options);
    json offer = LocalOfferObject(*handler.pc);
    // The transport is shared by the three cases, so the count restarts here; otherwise the second
    // case would see 2.
    transport.connects = 0;
    EXPECT_TRUE(handler.SetupTransport(c.localRole, offer));
    EXPECT_EQ(transport.connects, 1);
    EXPECT_EQ(transport.dtls["role"], c.localRole);
    EXPECT_EQ(transport.dtls["fingerprints"], Sdp::Utils::extractDtlsParameters(offer)["fingerprints"]);
    // The server's answer section for the data channel carries the opposite role.
    json application;
    for (const json& m : offer["media"])
      if (m["type"] == "application") application = m;
    ASSERT_TRUE(handler.remoteSdp->SendSctpAssociation(application));
    // The handler is new in each case, so the section just added is at index 0.
    EXPECT_EQ(handler.remoteSdp->GetSdpObject()["media"][0]["setup"], c.remoteSetup);
  }
}

TEST_F(HandlerBaseTest, SetupTransportReadsTheLocalDescriptionOnlyWhenGivenNothing) {
  HandlerForTest handler(&transport, testing_support::ServerIce(), testing_support::ServerCandidates(),
                         testing_support::ServerDtls(), json(), testing_support::ServerSctp(), &options);
  // A given object wins even though the peer connection has no local description at all.
  const json given = json::parse(R"({"fingerprint": {"type": "sha-256", "hash": "AB:CD"}, "media": []})");
  handler.SetupTransport("server", given);
  EXPECT_EQ(transport.dtls["fingerprints"], json::parse(R"([{"algorithm": "sha-256", "value": "AB:CD"}])"));

  // Nothing given and no local description: empty parameters, no role anywhere, OnConnect all the same.
  transport.connectAnswer = false;
  EXPECT_FALSE(handler.SetupTransport("server"));
  // The count is 2 because the call with the given object was the first; the transport's false
  // answer comes back as SetupTransport's result.
  EXPECT_EQ(transport.connects, 2);
  EXPECT_TRUE(transport.dtls.empty() || transport.dtls.is_null());

  // With a local description and nothing given, its DTLS parameters are read.
  json offer = LocalOfferObject(*handler.pc);
  handler.pc->SetLocalDescription(PeerConnection::OFFER, sdpcodec::write(offer));
  handler.SetupTransport("client");
  EXPECT_EQ(transport.dtls["fingerprints"], Sdp::Utils::extractDtlsParameters(offer)["fingerprints"]);
  EXPECT_EQ(transport.dtls["role"], "client");
}

TEST_F(HandlerBaseTest, UpdateIceServersReplacesTheList) {
  HandlerForTest handler(&transport, &options);
  handler.UpdateIceServers(json::parse(R"(["stun:127.0.0.1:3478",
      {"urls": ["turn:127.0.0.1:3478?transport=udp"], "username": "u", "credential": "c"}])"));
  // A plain string entry arrives in uri, an object entry in urls, with its credential stored as
  // password.
  auto servers = handler.pc->GetConfiguration().servers;
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].uri, "stun:127.0.0.1:3478");
  EXPECT_EQ(servers[1].urls, std::vector<std::string>{"turn:127.0.0.1:3478?transport=udp"});
  EXPECT_EQ(servers[1].username, "u");
  EXPECT_EQ(servers[1].password, "c");

  // An empty list is applied too and clears the two servers set above.
  handler.UpdateIceServers(json::array());
  EXPECT_TRUE(handler.pc->GetConfiguration().servers.empty());
}

TEST_F(HandlerBaseTest, EngineEventsReachTheTransportUnchanged) {
  HandlerForTest handler(&transport, &options);
  using State = webrtc::PeerConnectionInterface::IceConnectionState;
  for (State s : {State::kIceConnectionChecking, State::kIceConnectionConnected, State::kIceConnectionFailed})
    handler.OnIceConnectionChange(s);
  EXPECT_EQ(transport.States(), (std::vector<State>{State::kIceConnectionChecking, State::kIceConnectionConnected,
                                                    State::kIceConnectionFailed}));
  handler.OnMediaNetWorkChange(false);
  handler.OnMediaNetWorkChange(true);
  EXPECT_EQ(transport.mediaNetwork, (std::vector<bool>{false, true}));
  rtc::AdapterInfo info;
  info.name = "lo";
  handler.OnSelectAdapterChange(info);
  handler.OnAdapterInfo(std::vector<rtc::NetWorkInfo>(3));
  EXPECT_EQ(transport.adapters, std::vector<std::string>{"lo"});
  EXPECT_EQ(transport.adapterLists, std::vector<size_t>{3});
}

TEST_F(HandlerBaseTest, CloseLeavesTheHandlerQueryable) {
  HandlerForTest handler(&transport, &options);
  handler.Close();
  // Only the type of the result is checked, so an empty statistics array passes.
  EXPECT_TRUE(handler.GetTransportStats().is_array());
  EXPECT_TRUE(handler.startRtcEventLog("/dev/null"));
}

}  // namespace
}  // namespace sfuclient
