/*
 * Runs receiving handlers against a real peer connection engine. The cases build a handler on the
 * fixture's transport and options, feed it server parameters, and then read back the applied
 * offer, the answer, the mid map and the number of times the transport was asked to connect.
 * Handlers built from options alone must get the server's parameters before Receive, by
 * ConnectTransport or, for the stream handler, as the server's own SDP. The last case goes further
 * and exchanges a message with a second engine peer over loopback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Handler.h"
#include "HandlerTestSupport.h"
#include "pc/peer_connection.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "src/sdp/Utils.h"
#include "system_wrappers/include/field_trial.h"

namespace sfuclient {
namespace {

using nlohmann::json;
using testing_support::HandlerTest;
using testing_support::LogCapture;
using testing_support::Media;
using testing_support::RecvHandlerForTest;
using testing_support::ServerCandidates;
using testing_support::ServerDtls;
using testing_support::ServerIce;
using testing_support::ServerSctp;
using testing_support::StreamHandlerForTest;

class RecvHandlerTest : public HandlerTest {
 protected:
  // The base fixture is set up first. Consumer() derives its codecs from extended, so a test that
  // needs other capabilities must replace it before the first Consumer() call, as the FEC test
  // does.
  void SetUp() override {
    HandlerTest::SetUp();
    extended = ExtendedCaps();
  }
  // The handler knows the server's parameters from the start, so Receive works at once; the
  // two-argument constructor used further down needs ConnectTransport first. Transport and options
  // are passed by address and belong to the fixture. The null JSON takes the place of the SRTP
  // parameters.
  std::unique_ptr<RecvHandlerForTest> MakeHandler() {
    return std::make_unique<RecvHandlerForTest>(&transport, ServerIce(), ServerCandidates(), ServerDtls(), json(),
                                                ServerSctp(), &options);
  }
  // What the server would send for a consumer of `kind`: its codecs, one stream, the producer's CNAME.
  json Consumer(const std::string& kind, uint32_t ssrc, const std::string& cname = "abc") {
    json params = ortc::getSendingRtpParameters(kind, extended, "");
    // Replaces whatever encodings the capabilities gave with exactly one stream. Consumers that
    // share a handler share one peer connection, so the tests give each of them its own SSRC.
    params["encodings"] = json::array({{{"ssrc", ssrc}}});
    params["rtcp"] = {{"cname", cname}, {"reducedSize", true}};
    return params;
  }

  json extended;
};

TEST_F(RecvHandlerTest, ReceiveAnswersTheServersOfferWithTheConsumersCodecParameters) {
  auto handler = MakeHandler();
  json params = Consumer("audio", 11111111);
  // In Opus, sprop-stereo says that the sender produces stereo, while stereo=1 in an answer says
  // that the receiver wants it. Setting the first here is what lets the test check below that the
  // answer was adapted to it.
  for (json& codec : params["codecs"])
    if (codec["mimeType"] == "audio/opus") codec["parameters"]["sprop-stereo"] = true;

  const RecvHandler::RecvData data = handler->Receive("c1", "audio", &params, true);
  EXPECT_EQ(data.localId, "0");
  ASSERT_NE(data.rtpReceiver, nullptr);
  ASSERT_NE(data.track, nullptr);
  EXPECT_EQ(data.track->kind(), "audio");
  // The returned localId is also the key under which the transceiver is stored; StopReceiving and
  // GetReceiverStats look it up by that text.
  EXPECT_EQ(handler->mapMidTransceiver.count("0"), 1u);

  // The server's offer: stream id = CNAME, track id = consumer id, its SSRC.
  const std::string remote = handler->pc->GetRemoteDescription();
  EXPECT_NE(remote.find("msid:abc c1"), std::string::npos) << remote;
  EXPECT_NE(remote.find("a=ssrc:11111111 cname:abc"), std::string::npos) << remote;
  // The answer applied is ours with stereo switched on, as the DTLS client.
  const std::string local = handler->pc->GetLocalDescription();
  EXPECT_NE(local.find("stereo=1"), std::string::npos) << local;
  EXPECT_NE(local.find("a=setup:active"), std::string::npos);
  // The transport is asked once, on the first negotiation, and is told the role that
  // a=setup:active stands for: this side opens the DTLS handshake.
  EXPECT_EQ(transport.connects, 1);
  EXPECT_EQ(transport.dtls["role"], "client");
}

// A consumer with the FEC codec and an FEC stream, received with the FEC trials on: the server's offer groups
// the stream with its FEC stream, our answer takes the codec, and the engine restores through the FEC stream
// (audio: its receive stream knows the FEC SSRC; video: an RS-FEC receive stream).
TEST_F(RecvHandlerTest, AConsumersFecStreamReachesTheEngine) {
  // The trials are on only while the capabilities are read and the handler is made. They are
  // switched off again before the first Receive, and before any check that could leave the test
  // early, so no later test inherits them.
  webrtc::field_trial::ApplyFieldTrialString("WebRTC-RSFec/Enabled/");
  webrtc::field_trial::SetAudioFecFieldTrial(true);
  json local = Handler::GetNativeRtpCapabilities(&options);
  auto handler = MakeHandler();
  webrtc::field_trial::ApplyFieldTrialString("");
  webrtc::field_trial::SetAudioFecFieldTrial(false);
  // The router's codecs, each FEC codec naming its media codec.
  json remote = local;
  for (json& fec : remote["codecs"]) {
    const std::string mime = fec["mimeType"];
    // Compares the last seven characters, the length of "/rs-fec". The size check comes first
    // because size() - 7 would wrap around on a shorter text and substr would throw.
    if (mime.size() < 7 || mime.substr(mime.size() - 7) != "/rs-fec") continue;
    // The kind has to match as well, so the audio FEC codec gets the payload type of Opus and the
    // video one that of VP8. Without the kind check the later match would overwrite the earlier
    // one and both would name the same codec.
    for (const json& media : remote["codecs"])
      if ((media["mimeType"] == "audio/opus" || media["mimeType"] == "video/VP8") && media["kind"] == fec["kind"])
        fec["parameters"]["apt"] = media["preferredPayloadType"];
  }
  // Has to come before the Consumer() calls below, which read this member; the set made in SetUp()
  // was built without these FEC entries.
  extended = ortc::getExtendedRtpCapabilities(local, remote);
  const struct {
    const char* kind;
    uint32_t ssrc;
  } kCases[] = {{"audio", 3000}, {"video", 4000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    json params = Consumer(c.kind, c.ssrc);
    // The FEC stream takes the next SSRC: audio 3000 is protected by 3001 and video 4000 by 4001,
    // so the first offer must contain "a=ssrc-group:FEC-RS 3000 3001".
    params["encodings"][0]["fec"] = {{"ssrc", c.ssrc + 1}};
    const RecvHandler::RecvData data = handler->Receive(std::string("c-") + c.kind, c.kind, &params, true);
    const std::string offer = handler->pc->GetRemoteDescription();
    EXPECT_NE(offer.find("a=ssrc-group:FEC-RS " + std::to_string(c.ssrc) + " " + std::to_string(c.ssrc + 1)),
              std::string::npos) << offer;
    // Both kinds go through the same handler, so in the second round the answer has an audio and a
    // video section. The newest section is the last one, hence back().
    const json answer = Media(handler->pc->GetLocalDescription());
    bool has_codec = false;
    for (const json& rtp : answer.back()["rtp"]) has_codec = has_codec || rtp["codec"] == "rs-fec";
    EXPECT_TRUE(has_codec) << answer.back().dump();
    // The channel statistics are read from the concrete class, not from the interface. A
    // static_cast checks nothing, so this relies on native() handing out that very class.
    auto* engine = static_cast<webrtc::PeerConnection*>(handler->pc->native());
    if (std::string(c.kind) == "audio") {
      const auto voice = engine->GetVoiceChannelStats(data.localId);
      ASSERT_TRUE(voice && voice->receive.size() == 1u);
      EXPECT_EQ(voice->receive[0].fec_type, "rsfec");
    } else {
      const auto video = engine->GetVideoChannelStats(data.localId);
      ASSERT_TRUE(video && video->receive.size() == 1u);
      EXPECT_TRUE(video->receive[0].rsfec_bitrate_bps.has_value()) << "an RS-FEC receive stream";
    }
  }
}

// Two audio consumers take the mids 0 and 1 first, so a third one without a usable mid must become
// "2". Only a non-empty text counts as given: the number 5 is not turned into "5" but treated like
// a missing mid. A fresh handler per case keeps the numbering the same.
TEST_F(RecvHandlerTest, LocalIdsTable) {
  struct Case {
    const char* name;
    json mid;  // null: no key
    const char* expected;
  };
  const Case cases[] = {
      {"given text", "3", "3"}, {"no mid", json(), "2"}, {"empty text", "", "2"}, {"a number", 5, "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = MakeHandler();
    json a = Consumer("audio", 1001), b = Consumer("audio", 1002), p = Consumer("audio", 1003);
    handler->Receive("a", "audio", &a, true);
    handler->Receive("b", "audio", &b, true);
    // A null leaves p as Consumer() built it, which tests the absent key and not a key that holds
    // null.
    if (!c.mid.is_null()) p["mid"] = c.mid;
    EXPECT_EQ(handler->Receive("p", "audio", &p, true).localId, c.expected);
    EXPECT_EQ(handler->mapMidTransceiver.size(), 3u);
  }
}

TEST_F(RecvHandlerTest, ALocalIdNeverRepeatsALiveMid) {
  auto handler = MakeHandler();
  json a = Consumer("audio", 2001), b = Consumer("audio", 2002), c = Consumer("audio", 2003),
       d = Consumer("video", 2004);
  handler->Receive("a", "audio", &a, true);
  handler->Receive("b", "audio", &b, true);
  handler->Receive("c", "audio", &c, true);
  // Stops the middle receiver of three. Its map entry goes, but an m-line cannot be taken out of a
  // negotiated session, so the section stays at index 1 and is marked as rejected with port 0.
  handler->StopReceiving("1");
  EXPECT_EQ(handler->mapMidTransceiver.count("1"), 0u);
  EXPECT_EQ(Media(handler->pc->GetRemoteDescription())[1]["port"], 0);
  // Two entries left: counting would give "2", the live third receiver's mid.
  const auto data = handler->Receive("d", "video", &d, true);
  EXPECT_NE(data.localId, "2");
  EXPECT_NE(data.localId, "0");
  EXPECT_EQ(handler->mapMidTransceiver.size(), 3u);
  // The video consumer must not have replaced the third audio receiver in the map. at() throws if
  // the entry is gone, and the kind shows whether it was overwritten.
  EXPECT_EQ(handler->mapMidTransceiver.at("2")->receiver()->track()->kind(), "audio");
  EXPECT_EQ(data.track->kind(), "video");
  // The stopped receiver's section was taken over.
  EXPECT_EQ(Media(handler->pc->GetRemoteDescription()).size(), 3u);
}

TEST_F(RecvHandlerTest, ErrorsOfUnknownIdsAndMissingParameters) {
  auto handler = MakeHandler();
  // Both operations look up an id that was never handed out and must fail with the same text.
  // ADD_FAILURE is reached only if the call returns without throwing. The names are compared as
  // std::string because == on two char pointers would compare addresses.
  for (const char* op : {"StopReceiving", "GetReceiverStats"}) {
    SCOPED_TRACE(op);
    try {
      if (std::string(op) == "StopReceiving")
        handler->StopReceiving("9");
      else
        handler->GetReceiverStats("9");
      ADD_FAILURE();
    } catch (const SfuClientError& e) {
      EXPECT_STREQ(e.what(), "associated RtpTransceiver not found");
    }
  }
  EXPECT_THROW(handler->Receive("x", "audio", nullptr, true), SfuClientError);

  // Built from options and not yet connected: an error, not a crash.
  RecvHandlerForTest early(&transport, &options);
  json params = Consumer("audio", 3001);
  EXPECT_THROW(early.Receive("x", "audio", &params, true), SfuClientError);
}

TEST_F(RecvHandlerTest, DataChannelsIgnoreTheCallersIdAndNegotiateOnce) {
  auto handler = MakeHandler();
  webrtc::DataChannelInit init;
  // This id is passed with both channels and must be ignored: the handler numbers the channels
  // itself, 0 and then 1, and reports the number as localId, as channel id and, checked on the
  // first one, as streamId.
  init.id = 300;
  const auto first = handler->ReceiveDataChannel("a", init);
  ASSERT_TRUE(first.dataChannel);
  EXPECT_EQ(first.localId, "0");
  EXPECT_EQ(first.dataChannel->id(), 0);
  EXPECT_EQ(first.sctpStreamParameters["streamId"], 0u);
  const std::string remoteAfterFirst = handler->pc->GetRemoteDescription();
  EXPECT_EQ(Media(remoteAfterFirst).at(0)["type"], "application");
  EXPECT_EQ(remoteAfterFirst.find("a=tmx-sctp"), std::string::npos);

  const auto second = handler->ReceiveDataChannel("b", init);
  EXPECT_EQ(second.localId, "1");
  EXPECT_EQ(second.dataChannel->id(), 1);
  // One application section carries all data channels of the connection, so the second channel
  // needs no new offer. The remote description must stay the same to the byte, and the transport
  // is not asked again.
  EXPECT_EQ(handler->pc->GetRemoteDescription(), remoteAfterFirst);
  EXPECT_EQ(transport.connects, 1);
}

// Switches the tmxsctp setting on for one scope. The configuration is a shared instance, so the
// getter is replaced first and the instance reset afterwards; in the other order an instance could
// still be filled from the old getter. The destructor repeats both steps in the same order to put
// the default back for later tests.
class TmxSctpConfig {
 public:
  TmxSctpConfig() {
    setGlobalConfigValueGetter([](const std::string& key) { return key == "enable_tmxsctp" ? "true" : ""; });
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  ~TmxSctpConfig() {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
};

TEST_F(RecvHandlerTest, TmxSctpTuningMarksTheServersDataOffer) {
  // Declared before the handler, so the setting is in force while the handler is made and, as
  // locals are destroyed in reverse order, until after it is gone.
  TmxSctpConfig config;
  ASSERT_TRUE(ZRtcGlobalConfig::Instance()->enable_tmxsctp);
  auto handler = MakeHandler();
  LogCapture log;
  handler->ReceiveDataChannel("a", webrtc::DataChannelInit());
  // The offer as it was handed to the engine (which keeps no unknown attribute in its own rendering).
  std::string offer;
  // Keeps the last matching line. If nothing matches, offer stays empty and the two searches below
  // fail.
  for (const std::string& line : log.Lines())
    if (line.find("calling pc->setRemoteDescription() [offer:") != std::string::npos) offer = line;
  EXPECT_NE(offer.find("a=tmx-sctp:1"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=optimize-sctp:0"), std::string::npos) << offer;
  EXPECT_TRUE(handler->hasDataChannelMediaSection);
}

TEST_F(RecvHandlerTest, RestartIceBeforeReadyChangesOnlyTheRemoteParameters) {
  auto handler = MakeHandler();
  const json ice = {{"usernameFragment", "restartufrag"}, {"password", "restartpassword0123456789"},
                    {"iceLite", true}};
  // Nothing has been negotiated yet, so the call only stores the new credentials and the remote
  // description stays empty. They first show in the offer that Receive applies.
  handler->RestartIce(ice);
  EXPECT_EQ(handler->pc->GetRemoteDescription(), "");
  json params = Consumer("audio", 4001);
  handler->Receive("a", "audio", &params, true);
  EXPECT_NE(handler->pc->GetRemoteDescription().find("a=ice-ufrag:restartufrag"), std::string::npos);

  const json again = {{"usernameFragment", "againufrag12"}, {"password", "againpassword0123456789"},
                      {"iceLite", true}};
  // Now a session exists, so the same call renegotiates at once and the new fragment is visible
  // without another Receive.
  handler->RestartIce(again);
  EXPECT_NE(handler->pc->GetRemoteDescription().find("a=ice-ufrag:againufrag12"), std::string::npos);
}

// Covers the path where the local DTLS parameters are handed to the caller before the server's are
// known. SetupTransportV2 marks the transport as ready, so the later Receive does not ask it to
// connect: connects stays 0 from start to end.
TEST_F(RecvHandlerTest, SetupTransportV2ThenConnectTransport) {
  RecvHandlerForTest handler(&transport, &options);
  json dtls, srtp;
  EXPECT_TRUE(handler.SetupTransportV2("client", dtls, srtp));
  EXPECT_TRUE(handler.transportReady);
  EXPECT_EQ(dtls["role"], "client");
  EXPECT_FALSE(dtls["fingerprints"].empty());
  // The offer was never applied and the transport was not asked.
  EXPECT_EQ(handler.pc->GetLocalDescription(), "");
  EXPECT_EQ(transport.connects, 0);

  // Must come between SetupTransportV2 and Receive. A handler made from options alone has no
  // server parameters, and Receive on it throws, as the error test shows.
  handler.ConnectTransport(ServerIce(), ServerCandidates(), ServerDtls(), json(), ServerSctp());
  json params = Consumer("audio", 5001);
  handler.Receive("a", "audio", &params, true);
  EXPECT_EQ(transport.connects, 0);
  EXPECT_NE(handler.pc->GetLocalDescription().find("a=setup:active"), std::string::npos);
  // The certificate announced before is the one in use.
  EXPECT_NE(handler.pc->GetLocalDescription().find(dtls["fingerprints"][0]["value"].get<std::string>()),
            std::string::npos);
}

TEST_F(RecvHandlerTest, StreamHandlerRunsOnACopyOfTheSharedOptions) {
  ASSERT_EQ(options.config.type, webrtc::PeerConnectionInterface::kAll);
  // The options go in by pointer, so a stream type written through that pointer would show up in
  // the fixture's options and in each transport made from them later.
  StreamHandlerForTest stream(&transport, &options);
  EXPECT_EQ(stream.pc->GetConfiguration().type, webrtc::PeerConnectionInterface::kStream);
  EXPECT_EQ(options.config.type, webrtc::PeerConnectionInterface::kAll);
  // A transport made later from the same options is not a stream transport.
  RecvHandlerForTest later(&transport, &options);
  EXPECT_EQ(later.pc->GetConfiguration().type, webrtc::PeerConnectionInterface::kAll);
}

TEST_F(RecvHandlerTest, StreamHandlerAnswersTheServersSdp) {
  StreamHandlerForTest stream(&transport, &options);
  json dtls, srtp;
  EXPECT_TRUE(stream.SetupTransport("client", dtls, srtp, json()));
  EXPECT_EQ(dtls["role"], "client");
  EXPECT_FALSE(dtls["fingerprints"].empty());
  EXPECT_EQ(transport.connects, 0);
  // Unlike SetupTransportV2 above, this call fills in the DTLS parameters and leaves the transport
  // marked as not ready.
  EXPECT_FALSE(stream.transportReady);

  // The server's SDP for one video stream, from a real peer that sends video.
  webrtc::test::TestPeer server(factory.get(), webrtc::PeerConnectionInterface::RTCConfiguration());
  webrtc::RtpTransceiverInit init;
  // A send-only offer leaves recvonly as the answer's direction for a receiver, which is checked
  // below.
  init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
  init.stream_ids = {"s"};
  ASSERT_TRUE(server.pc()->AddTransceiver(VideoTrack("remote"), init).ok());
  auto offer = server.CreateOffer();
  ASSERT_TRUE(offer.first.ok());

  const RecvHandler::RecvData data = stream.Receive("c1", "video", offer.second, true, json());
  EXPECT_EQ(data.localId, "0");
  ASSERT_NE(data.track, nullptr);
  EXPECT_EQ(data.track->kind(), "video");
  EXPECT_EQ(stream.mapMidTransceiver.size(), 1u);
  EXPECT_EQ(Media(stream.pc->GetLocalDescription())[0]["direction"], "recvonly");
  // Candidates still arrive while gathering runs; only the negotiated lines must stay the same.
  const auto withoutCandidates = [](std::string sdp) {
    // Searches from the start again after each erase, since the text has shifted. The 2 added to
    // the position of the line end removes the CRLF together with the line.
    for (size_t at; (at = sdp.find("a=candidate:")) != std::string::npos;)
      sdp.erase(at, sdp.find("\r\n", at) + 2 - at);
    return sdp;
  };
  const std::string before = withoutCandidates(stream.pc->GetLocalDescription());
  stream.StopReceiving("0");
  // Stopping on a stream handler neither renegotiates nor drops the map entry. That is why the
  // statistics of "0" can still be asked for afterwards.
  EXPECT_EQ(stream.mapMidTransceiver.size(), 1u);
  EXPECT_EQ(withoutCandidates(stream.pc->GetLocalDescription()), before);
  EXPECT_TRUE(stream.GetReceiverStats("0").is_array());
}

// The server's JSON transport parameters, read from a real peer's offer.
struct ServerParameters {
  json ice, candidates, dtls, sctp;
  // The peer's own name for its section. The answer sent back to it has to use this name and not
  // the one the handler chose.
  std::string mid;
};

// Reads only the first media section. SDP allows the ICE credentials and the fingerprint on the
// section or on the whole session, so the section's value is used if there is one and the
// session's otherwise.
ServerParameters FromOffer(const std::string& sdp) {
  const json session = sdpcodec::parse(sdp);
  const json& media = session.at("media").at(0);
  ServerParameters p;
  p.mid = testing_support::Media(sdp)[0].value("mid", std::string("0"));
  p.ice = {{"usernameFragment", media.value("iceUfrag", session.value("iceUfrag", std::string()))},
           {"password", media.value("icePwd", session.value("icePwd", std::string()))},
           {"iceLite", false}};
  p.candidates = json::array();
  for (const json& c : media.value("candidates", json::array())) {
    // Component 1 carries the media and 2 is the separate RTCP port, which is left out. A
    // candidate that names no component counts as 1.
    if (c.value("component", 1) != 1) continue;
    p.candidates.push_back({{"foundation", c["foundation"]}, {"priority", c["priority"]}, {"ip", c["ip"]},
                            {"port", c["port"]}, {"type", c["type"]}, {"protocol", c["transport"]}});
  }
  const json fingerprint = media.value("fingerprint", session.value("fingerprint", json()));
  p.dtls = {{"role", "auto"},
            {"fingerprints", json::array({{{"algorithm", fingerprint["type"]}, {"value", fingerprint["hash"]}}})}};
  p.sctp = {{"port", media.value("sctpPort", 5000)}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}};
  return p;
}

TEST_F(RecvHandlerTest, ConnectsToARealPeerOnLoopbackAndMessagesFlow) {
  // The media server stand-in: an engine peer that offers one negotiated data channel, id 0.
  webrtc::test::TestPeer server(factory.get(), webrtc::PeerConnectionInterface::RTCConfiguration());
  webrtc::DataChannelInit serverInit;
  // A negotiated channel is not announced in-band, so both ends have to open the same id by
  // themselves. The handler gives its first channel id 0, hence 0 here.
  serverInit.negotiated = true;
  serverInit.id = 0;
  auto serverChannel = server.pc()->CreateDataChannel("srv", &serverInit);
  ASSERT_TRUE(serverChannel);
  webrtc::test::ChannelRecorder serverRecorder(serverChannel);
  auto offer = server.CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  ASSERT_TRUE(server.SetLocal(webrtc::SdpType::kOffer, offer.second).ok());
  // The candidates are passed on as part of the SDP and not one by one, so they must have been
  // gathered before LocalSdp() is read.
  server.WaitForLocalCandidates();
  const ServerParameters params = FromOffer(server.LocalSdp());
  ASSERT_FALSE(params.candidates.empty());

  RecvHandlerForTest handler(&transport, params.ice, params.candidates, params.dtls, json(), params.sctp, &options);
  const auto channel = handler.ReceiveDataChannel("chat", webrtc::DataChannelInit());
  ASSERT_TRUE(channel.dataChannel);
  EXPECT_EQ(transport.connects, 1);

  // Our answer, with its candidates, goes back to the server under the server's own mid.
  std::string answer;
  // Gathering runs in the background. Polls up to 250 times with 20 ms between, about 5 seconds,
  // and stops at the first candidate, which is enough on loopback.
  for (int i = 0; i < 250; ++i) {
    answer = handler.pc->GetLocalDescription();
    if (answer.find("a=candidate") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  json answerObject = sdpcodec::parse(answer);
  const std::string ourMid = testing_support::Media(answer)[0].value("mid", std::string());
  // An engine refuses an answer whose mid differs from that of its offer. The BUNDLE group lists
  // mids too, so it has to be renamed along with the section; with a single section one name is
  // the whole list.
  answerObject["media"][0]["mid"] = params.mid;
  for (json& group : answerObject["groups"]) group["mids"] = params.mid;
  ASSERT_TRUE(server.SetRemote(webrtc::SdpType::kAnswer, sdpcodec::write(answerObject)).ok()) << ourMid;

  ASSERT_TRUE(server.WaitForIce(webrtc::PeerConnectionInterface::kIceConnectionConnected));
  ASSERT_TRUE(serverRecorder.WaitForState(webrtc::DataChannelInterface::kOpen));
  // Both ends must be open before the message is sent. The server's recorder was attached before
  // the negotiation, so its state changes and messages are observed from the beginning.
  webrtc::test::ChannelRecorder ourRecorder(channel.dataChannel);
  ASSERT_TRUE(ourRecorder.WaitForState(webrtc::DataChannelInterface::kOpen));
  ASSERT_TRUE(channel.dataChannel->Send(webrtc::DataBuffer("hello server")));
  ASSERT_TRUE(serverRecorder.WaitForMessages(1));
  EXPECT_EQ(serverRecorder.messages()[0], "hello server");

  // The engine's ICE states reached the transport through the handler.
  bool connected = false;
  // The state reaches the transport by callback and may arrive later than the server's own, so
  // this polls for up to about 5 seconds. Completed counts as well, because it follows connected.
  for (int i = 0; i < 250 && !connected; ++i) {
    for (auto s : transport.States())
      connected = connected || s == webrtc::PeerConnectionInterface::kIceConnectionConnected ||
                  s == webrtc::PeerConnectionInterface::kIceConnectionCompleted;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(handler.pc->IsConnected());
  handler.Close();
}

}  // namespace
}  // namespace sfuclient
