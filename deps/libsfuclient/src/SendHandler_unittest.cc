/*
 * Runs the sending handler against a real peer connection engine and a test transport that counts
 * its connects and keeps the DTLS parameters it was handed. A typical test builds a handler from
 * the fixture's capabilities, sends a track or data channel, then compares the returned parameters
 * with the engine's local and remote descriptions and with the handler's own map from mid to
 * transceiver. The first send has to come before checks on the connect count or the descriptions,
 * since it is what negotiates. Failure tests also look at the state left behind and then send
 * again on the same handler.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Handler.h"
#include "HandlerTestSupport.h"
#include "Redact.h"
#include "src/sdp/Utils.h"
#include "system_wrappers/include/field_trial.h"

namespace sfuclient {
namespace {

using nlohmann::json;
using testing_support::HandlerTest;
using testing_support::LogCapture;
using testing_support::Media;
using testing_support::SendHandlerForTest;
using testing_support::ServerCandidates;
using testing_support::ServerDtls;
using testing_support::ServerIce;
using testing_support::ServerSctp;
using Direction = webrtc::RtpTransceiverDirection;

class SendHandlerTest : public HandlerTest {
 protected:
  // The base part is set up first; `extended` must be filled before the test body runs, because
  // MakeHandler() without arguments passes it on.
  void SetUp() override {
    HandlerTest::SetUp();
    extended = ExtendedCaps();
  }
  // The handler receives plain pointers to the fixture's transport and options, so it must not
  // outlive the fixture. The tests hold it in a local variable, which is destroyed before the
  // fixture is.
  std::unique_ptr<SendHandlerForTest> MakeHandler(const json& caps) {
    return std::make_unique<SendHandlerForTest>(&transport, ServerIce(), ServerCandidates(), ServerDtls(), json(),
                                                ServerSctp(), &options, caps);
  }
  std::unique_ptr<SendHandlerForTest> MakeHandler() { return MakeHandler(extended); }

  // The transceiver of the engine that bears `mid`.
  static rtc::scoped_refptr<webrtc::RtpTransceiverInterface> Transceiver(SendHandlerForTest& handler,
                                                                         const std::string& mid) {
    // The mid of a transceiver is optional, so it is tested before it is dereferenced. With no
    // match the result is null, and the callers dereference it unchecked: pass only a mid that a
    // send has returned.
    for (const auto& t : handler.pc->GetTransceivers())
      if (t->mid() && *t->mid() == mid) return t;
    return nullptr;
  }

  json extended;
};

TEST_F(SendHandlerTest, FirstAudioSendNegotiatesAndConnectsTheTransport) {
  auto handler = MakeHandler();
  auto track = AudioTrack();
  // The two null arguments mean no encoding list and no codec options. The local reference keeps
  // the track alive while Send works with the raw pointer.
  const SendHandler::SendData data = handler->Send(track.get(), nullptr, nullptr);

  EXPECT_EQ(data.localId, "0");
  ASSERT_NE(data.rtpSender, nullptr);
  EXPECT_EQ(data.rtpSender->track().get(), track.get());
  EXPECT_EQ(handler->mapMidTransceiver.size(), 1u);

  // The transport learnt the local DTLS parameters once, as the DTLS server.
  EXPECT_EQ(transport.connects, 1);
  EXPECT_TRUE(handler->transportReady);
  EXPECT_EQ(transport.dtls["role"], "server");
  ASSERT_FALSE(transport.dtls["fingerprints"].empty());

  // Sending parameters: what the offer says.
  const json local = Media(handler->pc->GetLocalDescription());
  // The size is asserted before indexing, because reading a missing element of a const json array
  // is undefined behaviour rather than a test failure.
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0]["direction"], "sendonly");
  EXPECT_EQ(data.rtpParameters["mid"], "0");
  EXPECT_EQ(data.rtpParameters["rtcp"]["cname"], Sdp::Utils::getCname(local[0]));
  ASSERT_EQ(data.rtpParameters["encodings"].size(), 1u);
  // With one plain stream, the encoding's ssrc must be the first one listed in the offer's
  // section.
  EXPECT_EQ(data.rtpParameters["encodings"][0]["ssrc"], local[0]["ssrcs"][0]["id"]);
  EXPECT_EQ(data.rtpParameters["codecs"][0]["mimeType"], "audio/opus");

  // The answer applied is the server's: its ICE, its fingerprint, the DTLS client role, receiving only.
  const std::string remote = handler->pc->GetRemoteDescription();
  const json remoteMedia = Media(remote);
  ASSERT_EQ(remoteMedia.size(), 1u);
  EXPECT_EQ(remoteMedia[0]["mid"], "0");
  EXPECT_EQ(remoteMedia[0]["direction"], "recvonly");
  // "active" on the remote side means that the server opens the DTLS handshake, which fits the
  // "server" role handed to the transport above. The two must stay opposite, or neither or both
  // ends would start it.
  EXPECT_EQ(remoteMedia[0]["setup"], "active");
  EXPECT_NE(remote.find("a=ice-ufrag:srvufrag0123"), std::string::npos);
  EXPECT_NE(remote.find("a=fingerprint:sha-256 5F:7A"), std::string::npos);
  EXPECT_NE(remote.find("127.0.0.1 40000"), std::string::npos);
  // The engine sets the current direction only once an offer and its answer are both applied, so
  // this shows a completed negotiation and not merely a requested direction.
  EXPECT_EQ(Transceiver(*handler, "0")->current_direction(), Direction::kSendOnly);
}

TEST_F(SendHandlerTest, TwoSendsGiveTwoLocalIdsAndOneConnect) {
  auto handler = MakeHandler();
  auto audio = AudioTrack();
  auto video = VideoTrack();
  const auto first = handler->Send(audio.get(), nullptr, nullptr);
  const auto second = handler->Send(video.get(), nullptr, nullptr);
  EXPECT_NE(first.localId, second.localId);
  EXPECT_EQ(handler->mapMidTransceiver.size(), 2u);
  // The second send negotiates again and adds a section, but the transport is connected by the
  // first one only.
  EXPECT_EQ(transport.connects, 1);
  // Only the six characters "video/" are compared, so the test does not depend on which video
  // codec comes first.
  EXPECT_EQ(second.rtpParameters["codecs"][0]["mimeType"].get<std::string>().substr(0, 6), "video/");
  EXPECT_EQ(Media(handler->pc->GetRemoteDescription()).size(), 2u);
}

TEST_F(SendHandlerTest, StopSendingClosesTheSectionAndALaterSendTakesItOver) {
  auto handler = MakeHandler();
  auto audio = AudioTrack();
  auto video = VideoTrack();
  auto video2 = VideoTrack("cam2");
  handler->Send(audio.get(), nullptr, nullptr);
  const auto sent = handler->Send(video.get(), nullptr, nullptr);

  // The local id is the mid, and the video was sent second, so its section is at index 1 below.
  handler->StopSending(sent.localId);
  EXPECT_EQ(handler->mapMidTransceiver.count(sent.localId), 0u);
  // Port 0 is how SDP marks a section as rejected or closed. The section keeps its place in the
  // list, which is what allows a later send to take it over.
  EXPECT_EQ(Media(handler->pc->GetRemoteDescription())[1]["port"], 0);
  // The map entry is already gone, so stopping the same id twice raises an error instead of being
  // ignored.
  EXPECT_THROW(handler->StopSending(sent.localId), SfuClientError);

  const auto again = handler->Send(video2.get(), nullptr, nullptr);
  // The closed second section was reused: still two sections on both sides.
  EXPECT_EQ(Media(handler->pc->GetRemoteDescription()).size(), 2u);
  EXPECT_EQ(Media(handler->pc->GetLocalDescription()).size(), 2u);
  EXPECT_EQ(handler->mapMidTransceiver.size(), 2u);
  // The lookup uses the id returned by the new send, not the one that was stopped.
  EXPECT_EQ(Transceiver(*handler, again.localId)->current_direction(), Direction::kSendOnly);
}

// Send takes one of two forms depending on the length of the list. With no list or one encoding,
// the stream is identified by ssrc and has no rid; from two on, each encoding is identified by rid
// and has no ssrc. The table covers 0, 1 and 3.
TEST_F(SendHandlerTest, EncodingsTable) {
  struct Case {
    const char* name;
    bool audio;
    const char* preferCodec;  // nullptr: the first negotiated codec
    size_t encodings;         // 0: no list
    bool expectS1T3;
  };
  const Case cases[] = {
      {"no list", false, nullptr, 0, false},
      {"one encoding", false, nullptr, 1, false},
      {"three H264", false, "H264", 3, true},
      {"three VP8", false, "VP8", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = MakeHandler();
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    if (c.audio)
      track = AudioTrack();
    else
      track = VideoTrack();
    // Send writes into this list: the rids checked further down are read back from it. It
    // therefore has to stay alive after the call and is built afresh for each case.
    std::vector<webrtc::RtpEncodingParameters> encodings(c.encodings);
    for (auto& e : encodings) e.max_bitrate_bps = 500000;
    json codecOptions = json::object();
    if (c.preferCodec) codecOptions["preferCodec"] = c.preferCodec;
    // A count of 0 is passed as a null pointer, not as a pointer to an empty list.
    const auto data = handler->Send(track.get(), c.encodings ? &encodings : nullptr, &codecOptions);
    const json& out = data.rtpParameters["encodings"];
    if (c.preferCodec) {
      EXPECT_EQ(data.rtpParameters["codecs"][0]["mimeType"], std::string("video/") + c.preferCodec);
    }
    if (c.encodings < 2) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_TRUE(out[0].contains("ssrc"));
      EXPECT_FALSE(out[0].contains("rid"));
      EXPECT_FALSE(out[0].contains("scalabilityMode"));
      if (c.encodings == 1) {
        EXPECT_EQ(out[0]["maxBitrate"], 500000);
        EXPECT_EQ(out[0]["active"], true);
      } else {
        // Without a list the caller has set no bitrate limit, so the key must be absent rather
        // than zero.
        EXPECT_FALSE(out[0].contains("maxBitrate"));
      }
      // The offer's RTX stream was read along with the media stream.
      EXPECT_TRUE(out[0].contains("rtx"));
    } else {
      ASSERT_EQ(out.size(), c.encodings);
      for (size_t i = 0; i < out.size(); ++i) {
        // The rids are numbered by position, so three encodings become r0, r1 and r2, both in the
        // caller's list and in the parameters returned.
        EXPECT_EQ(encodings[i].rid, "r" + std::to_string(i));
        EXPECT_EQ(out[i]["rid"], "r" + std::to_string(i));
        EXPECT_FALSE(out[i].contains("ssrc"));
        EXPECT_TRUE(out[i].contains("active"));
        EXPECT_TRUE(out[i].contains("networkPriority"));
        EXPECT_EQ(out[i]["maxBitrate"], 500000);
        // The presence of the key is compared with the flag, so a case expecting no mode would
        // fail if one were written.
        EXPECT_EQ(out[i].contains("scalabilityMode"), c.expectS1T3);
        if (c.expectS1T3) {
          EXPECT_EQ(out[i]["scalabilityMode"], "S1T3");
        }
      }
    }
  }
}

TEST_F(SendHandlerTest, PreferCodecOnAudioHasNoEffect) {
  auto handler = MakeHandler();
  auto track = AudioTrack();
  // The preference names a video codec, so the audio section must keep opus first and the send
  // must not fail.
  const json codecOptions = {{"preferCodec", "H264"}};
  const auto data = handler->Send(track.get(), nullptr, &codecOptions);
  EXPECT_EQ(data.rtpParameters["codecs"][0]["mimeType"], "audio/opus");
}

TEST_F(SendHandlerTest, FillJsonEncodingWritesOnlyWhatIsSet) {
  webrtc::RtpEncodingParameters e;
  // The object already holds an ssrc, which must survive: the method adds keys to what it is
  // given. A default encoding still yields two keys, active and networkPriority, as neither is an
  // optional field.
  json out = {{"ssrc", 1234}};
  SendHandler::fillJsonRtpEncodingParameters(out, e);
  EXPECT_EQ(out, json::parse(R"({"ssrc": 1234, "active": true, "networkPriority": 1.0})"));

  e.active = false;
  e.rid = "r1";
  e.max_bitrate_bps = 300000;
  e.max_framerate = 15.0;
  e.scale_framerate_down_by = 2.0;
  e.scale_resolution_down_by = 4.0;
  e.dtx = webrtc::DtxStatus::ENABLED;
  e.network_priority = webrtc::Priority::kHigh;
  e.num_temporal_layers = 2;
  // This starts as a json null and turns into an object when the first key is written.
  json full;
  SendHandler::fillJsonRtpEncodingParameters(full, e);
  // The json library compares integers and floating point numbers by value, so 15 here equals the
  // 15.0 set above. The high priority is written as the number 4.0, against 1.0 for the default.
  EXPECT_EQ(full, json::parse(R"({"active": false, "rid": "r1", "maxBitrate": 300000, "maxFramerate": 15,
      "scaleFramerateDownBy": 2.0, "scaleResolutionDownBy": 4.0, "dtx": true, "networkPriority": 4.0,
      "numTemporalLayers": 2})"));

  // Disabled DTX is expressed by leaving the key out, not by writing false.
  e.dtx = webrtc::DtxStatus::DISABLED;
  json noDtx;
  SendHandler::fillJsonRtpEncodingParameters(noDtx, e);
  EXPECT_FALSE(noDtx.contains("dtx"));
}

TEST_F(SendHandlerTest, FailureBeforeTheAnswerUndoesTheTransceiver) {
  auto handler = MakeHandler();
  auto track = AudioTrack();
  // The hook throws while the transport is being connected, when the transceiver already exists
  // but no answer has been applied.
  transport.onConnect = [] { throw std::runtime_error("server refused"); };
  try {
    handler->Send(track.get(), nullptr, nullptr);
    FAIL() << "Send went through";
  } catch (const std::runtime_error& e) {
    // The exception reaches the caller with its own type and text, not wrapped in an
    // SfuClientError.
    EXPECT_STREQ(e.what(), "server refused");
  }
  auto transceivers = handler->pc->GetTransceivers();
  // The engine still lists the transceiver after the undo. What shows the undo is that it is
  // stopped, has no track and was never entered in the map.
  ASSERT_EQ(transceivers.size(), 1u);
  EXPECT_TRUE(transceivers[0]->stopped());
  EXPECT_EQ(transceivers[0]->sender()->track(), nullptr);
  EXPECT_TRUE(handler->mapMidTransceiver.empty());

  // The next Send works.
  transport.onConnect = nullptr;
  auto track2 = AudioTrack("mic2");
  const auto data = handler->Send(track2.get(), nullptr, nullptr);
  EXPECT_EQ(handler->mapMidTransceiver.count(data.localId), 1u);
  EXPECT_EQ(data.rtpSender->track().get(), track2.get());
}

TEST_F(SendHandlerTest, FailedEncodingPostProcessingFailsTheSendAndLeavesAStableConnection) {
  json caps = extended;
  // Tie a FlexFEC codec to the first video codec; the engine's offer carries no FlexFEC stream for it.
  for (json& codec : caps["codecs"]) {
    if (codec["kind"] == "video") {
      // Both payload types are set, on the first video codec only; the loop ends there so that
      // later codecs stay as they were.
      codec["localFlexFecPayloadType"] = 125;
      codec["remoteFlexFecPayloadType"] = 125;
      break;
    }
  }
  auto handler = MakeHandler(caps);
  // Checks the setup itself: unless these capabilities really yield a FlexFEC codec, the send
  // below would have no reason to fail and the test would prove nothing.
  const json probe = ortc::getSendingRtpParameters("video", caps, "");
  bool hasFlex = false;
  for (const json& codec : probe["codecs"])
    if (codec["mimeType"] == "video/flexfec-03") hasFlex = true;
  ASSERT_TRUE(hasFlex) << probe.dump();

  auto audio = AudioTrack();
  // An audio send goes first, so the transport is already connected and the map holds one entry
  // that the later failure must leave alone. It also puts the failing video at index 1.
  handler->Send(audio.get(), nullptr, nullptr);
  auto track = VideoTrack();
  try {
    handler->Send(track.get(), nullptr, nullptr);
    FAIL() << "Send went through";
  } catch (const SfuClientError& e) {
    EXPECT_NE(std::string(e.what()).find("post-processing"), std::string::npos) << e.what();
  }
  auto transceivers = handler->pc->GetTransceivers();
  ASSERT_EQ(transceivers.size(), 2u);
  EXPECT_EQ(transceivers[1]->sender()->track(), nullptr);
  // Unlike the failure before the answer, this one is checked by direction: the transceiver must
  // have lost its track and no longer be set to send only.
  EXPECT_NE(transceivers[1]->direction(), Direction::kSendOnly);
  EXPECT_EQ(handler->mapMidTransceiver.size(), 1u);
  // The half-done negotiation was finished with the section closed.
  const json remote = Media(handler->pc->GetRemoteDescription());
  ASSERT_EQ(remote.size(), 2u);
  EXPECT_EQ(remote[1]["port"], 0);

  // The closed section is taken by the next Send, which negotiates cleanly.
  auto again = AudioTrack("mic2");
  const auto data = handler->Send(again.get(), nullptr, nullptr);
  // Still two sections, so the audio track took over the one that the failed video had left
  // closed.
  EXPECT_EQ(Media(handler->pc->GetRemoteDescription()).size(), 2u);
  EXPECT_EQ(handler->mapMidTransceiver.count(data.localId), 1u);
}

// The FEC trials on (as the device sets them for a server with FEC codecs): the engine's offer names an FEC
// stream per sent stream, the sending parameters carry the FEC codec and that stream as "fec", and the
// server's answer keeps the codec. Off: none of it.
TEST_F(SendHandlerTest, WithTheFecTrialsTheSendingParametersCarryTheFecStream) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // The trials are set before the capabilities are read and the handler is built, since both
    // depend on them.
    webrtc::field_trial::ApplyFieldTrialString(on ? "WebRTC-RSFec/Enabled/" : "");
    webrtc::field_trial::SetAudioFecFieldTrial(on);
    // A router ties each FEC codec to the media codec it protects (ours name none).
    json local = Handler::GetNativeRtpCapabilities(&options);
    json remote = local;
    for (json& fec : remote["codecs"]) {
      const std::string mime = fec["mimeType"];
      // "/rs-fec" has 7 characters. The length is checked first because size() is unsigned: for a
      // shorter name the subtraction would wrap round and substr would throw.
      if (mime.size() < 7 || mime.substr(mime.size() - 7) != "/rs-fec") continue;
      for (const json& media : remote["codecs"]) {
        if (media["mimeType"] == "audio/opus" || media["mimeType"] == "video/VP8") {
          // The kinds must match, so audio FEC is tied to the payload type of opus and video FEC
          // to that of VP8.
          if (media["kind"] == fec["kind"]) fec["parameters"]["apt"] = media["preferredPayloadType"];
        }
      }
    }
    const json caps = ortc::getExtendedRtpCapabilities(local, remote);
    auto handler = MakeHandler(caps);
    // Cleared before the first ASSERT, which could leave the test early with the trials still on
    // for the tests that follow. The sends below still offer FEC when `on` is true, so the handler
    // has taken up the setting by now.
    webrtc::field_trial::ApplyFieldTrialString("");
    webrtc::field_trial::SetAudioFecFieldTrial(false);
    auto audio = AudioTrack();
    auto video = VideoTrack();
    // A braced list is evaluated from left to right, so audio is negotiated first. The loop relies
    // on this: index 0 is audio in both `sent` and `offer`.
    const std::vector<SendHandler::SendData> sent = {handler->Send(audio.get(), nullptr, nullptr),
                                                     handler->Send(video.get(), nullptr, nullptr)};
    const json offer = Media(handler->pc->GetLocalDescription());
    const std::string answer = handler->pc->GetRemoteDescription();
    ASSERT_EQ(offer.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const char* mime = i == 0 ? "audio/rs-fec" : "video/rs-fec";
      bool has_codec = false;
      for (const json& codec : sent[i].rtpParameters["codecs"]) has_codec = has_codec || codec["mimeType"] == mime;
      EXPECT_EQ(on, has_codec) << sent[i].rtpParameters.dump();
      const json& encoding = sent[i].rtpParameters["encodings"][0];
      ASSERT_EQ(on, encoding.contains("fec")) << encoding.dump();
      // The stream is reported under "fec" alone; these other keys must be absent in both runs.
      for (const char* key : {"rsfec", "rqfec", "flexfec"}) EXPECT_FALSE(encoding.contains(key));
      if (!on) continue;
      std::string group;
      // The default empty array covers a section without any ssrc group.
      for (const json& g : offer[i].value("ssrcGroups", json::array()))
        if (g["semantics"] == "FEC-RS") group = g["ssrcs"].get<std::string>();
      // The group lists the media ssrc first and its FEC ssrc second, separated by a space: for
      // streams 1111 and 2222 it reads "1111 2222".
      EXPECT_EQ(group, std::to_string(encoding["ssrc"].get<uint32_t>()) + " " +
                           std::to_string(encoding["fec"]["ssrc"].get<uint32_t>()));
    }
    // Counts the codec's entries in the answer, one for audio and one for video when on. The space
    // and the slash pick out the form "<payload type> rs-fec/<clock rate>". Each search resumes
    // one past the last hit, or it would find the same one forever.
    EXPECT_EQ(on ? 2u : 0u, [&] {
      size_t n = 0;
      for (size_t at = answer.find(" rs-fec/"); at != std::string::npos; at = answer.find(" rs-fec/", at + 1)) ++n;
      return n;
    }()) << answer;
  }
}

TEST_F(SendHandlerTest, MissingTrackAndUnknownLocalIdsRaise) {
  auto handler = MakeHandler();
  try {
    // The track is checked before anything is added to the engine, which is why the transceiver
    // list is still empty at the end of the test.
    handler->Send(nullptr, nullptr, nullptr);
    FAIL();
  } catch (const SfuClientError& e) {
    EXPECT_STREQ(e.what(), "missing track");
  }
  // Nothing has been sent, so "7" is unknown to the handler. Each call must fail on the lookup
  // with the same message, whatever its other argument.
  const std::vector<std::function<void()>> calls = {
      [&] { handler->StopSending("7"); },
      [&] { handler->ReplaceTrack("7", nullptr); },
      [&] { handler->SetMaxSpatialLayer("7", 1); },
      [&] { handler->UpdateTemporalLayersNumber("7", 2); },
      [&] { handler->GetSenderStats("7"); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      calls[i]();
      // Records the failure without leaving the test, so the remaining calls are still tried.
      ADD_FAILURE() << "no error";
    } catch (const SfuClientError& e) {
      EXPECT_STREQ(e.what(), "associated RtpTransceiver not found");
    }
  }
  EXPECT_TRUE(handler->pc->GetTransceivers().empty());
}

TEST_F(SendHandlerTest, ReplaceTrackSwapsTheSendersTrack) {
  auto handler = MakeHandler();
  auto a = AudioTrack("a");
  auto b = AudioTrack("b");
  const auto data = handler->Send(a.get(), nullptr, nullptr);
  handler->ReplaceTrack(data.localId, b.get());
  EXPECT_EQ(data.rtpSender->track().get(), b.get());
  // A null track is accepted and detaches the current one, while the sender itself remains.
  handler->ReplaceTrack(data.localId, nullptr);
  EXPECT_EQ(data.rtpSender->track(), nullptr);
}

TEST_F(SendHandlerTest, SpatialLayersTable) {
  auto handler = MakeHandler();
  auto track = VideoTrack();
  std::vector<webrtc::RtpEncodingParameters> encodings(3);
  const auto data = handler->Send(track.get(), &encodings, nullptr);
  struct Case {
    uint8_t layer;
    std::vector<bool> active;
  };
  // A layer n from 1 to 3 activates the first n encodings and turns the others off, so 2 gives on,
  // on, off. The rows act on the same sender in this order: 0 and 4 lie outside the range, and
  // after them the flags must still be as row 2 left them. Moving those rows would change what
  // they have to expect.
  const Case cases[] = {{1, {true, false, false}}, {3, {true, true, true}}, {2, {true, true, false}},
                        {0, {true, true, false}}, {4, {true, true, false}}};
  for (const Case& c : cases) {
    // The cast makes the trace print a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.layer));
    handler->SetMaxSpatialLayer(data.localId, c.layer);
    const auto params = data.rtpSender->GetParameters();
    ASSERT_EQ(params.encodings.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(params.encodings[i].active, c.active[i]) << i;
  }
}

TEST_F(SendHandlerTest, TemporalLayersAreSetOnceAndTheSameCountIsOnlyLogged) {
  auto handler = MakeHandler();
  auto track = VideoTrack();
  std::vector<webrtc::RtpEncodingParameters> encodings(2);
  const auto data = handler->Send(track.get(), &encodings, nullptr);
  handler->UpdateTemporalLayersNumber(data.localId, 2);
  for (const auto& e : data.rtpSender->GetParameters().encodings) EXPECT_EQ(e.num_temporal_layers, 2);

  // The capture starts after the first update, so the line found below can only come from the
  // repeated one.
  LogCapture log;
  handler->UpdateTemporalLayersNumber(data.localId, 2);
  EXPECT_TRUE(log.Contains("temporal_layers is same as current field: 2]"));
  EXPECT_FALSE(log.Contains("throwing SfuClientError"));
}

TEST_F(SendHandlerTest, DataChannelsNegotiateOnceAndStreamIdsWrap) {
  auto handler = MakeHandler();
  webrtc::DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 3;
  init.id = 77;  // replaced by the handler's own id
  const auto first = handler->SendDataChannel("chat", init);
  ASSERT_TRUE(first.dataChannel);
  EXPECT_EQ(first.localId, "");
  EXPECT_EQ(first.dataChannel->id(), 0);
  // The json library treats signed and unsigned numbers of equal value as equal, so the type is
  // checked separately on the next line.
  EXPECT_EQ(first.sctpStreamParameters["streamId"], 0u);
  EXPECT_TRUE(first.sctpStreamParameters["streamId"].is_number_unsigned());
  EXPECT_EQ(first.sctpStreamParameters["ordered"], false);
  EXPECT_EQ(first.sctpStreamParameters["maxRetransmits"], 3);
  // The init sets no packet lifetime, yet the key is written, with 0.
  EXPECT_EQ(first.sctpStreamParameters["maxPacketLifeTime"], 0);
  EXPECT_EQ(transport.connects, 1);
  EXPECT_TRUE(handler->hasDataChannelMediaSection);
  const std::string remoteAfterFirst = handler->pc->GetRemoteDescription();
  const json remoteMedia = Media(remoteAfterFirst);
  ASSERT_EQ(remoteMedia.size(), 1u);
  EXPECT_EQ(remoteMedia[0]["type"], "application");

  // The second channel opens on the association already negotiated.
  const auto second = handler->SendDataChannel("chat2", webrtc::DataChannelInit());
  ASSERT_TRUE(second.dataChannel);
  EXPECT_EQ(second.dataChannel->id(), 1);
  // An unchanged remote description shows that no second negotiation took place.
  EXPECT_EQ(handler->pc->GetRemoteDescription(), remoteAfterFirst);

  // Moves the counter to the last id. 1023 is still handed out, and the counter then returns to 0,
  // so ids run from 0 to 1023.
  handler->nextSendSctpStreamId = 1023;
  const auto last = handler->SendDataChannel("last", webrtc::DataChannelInit());
  EXPECT_EQ(last.sctpStreamParameters["streamId"], 1023u);
  EXPECT_EQ(handler->nextSendSctpStreamId, 0);
}

TEST_F(SendHandlerTest, RestartIceBeforeAndAfterTheTransportIsReady) {
  auto handler = MakeHandler();
  const json newIce = {{"usernameFragment", "newufrag9876"}, {"password", "newpassword9876543210xyz"},
                       {"iceLite", true}};
  handler->RestartIce(newIce);
  // Before the first negotiation there is nothing to restart: the new parameters are only kept,
  // and no offer is made.
  EXPECT_EQ(handler->pc->GetLocalDescription(), "");

  auto track = AudioTrack();
  handler->Send(track.get(), nullptr, nullptr);
  // The answer built by the first send uses the parameters kept earlier, not those given to the
  // constructor.
  EXPECT_NE(handler->pc->GetRemoteDescription().find("a=ice-ufrag:newufrag9876"), std::string::npos);
  const std::string ufragBefore = Media(handler->pc->GetLocalDescription())[0]["iceUfrag"];

  const json newerIce = {{"usernameFragment", "newerufrag55"}, {"password", "newerpassword9876543210"},
                         {"iceLite", true}};
  handler->RestartIce(newerIce);
  // A changed local ufrag shows that the engine made a fresh offer with new ICE credentials, and
  // not just that the remote side was rewritten.
  EXPECT_NE(Media(handler->pc->GetLocalDescription())[0]["iceUfrag"], ufragBefore);
  EXPECT_NE(handler->pc->GetRemoteDescription().find("a=ice-ufrag:newerufrag55"), std::string::npos);
}

TEST_F(SendHandlerTest, OptionsOnlyHandlerSendsAfterConnectTransport) {
  SendHandlerForTest handler(&transport, &options, extended);
  // This constructor takes no server parameters, so they have to be supplied here before the first
  // send, which needs them to build the answer.
  handler.ConnectTransport(ServerIce(), ServerCandidates(), ServerDtls(), json(), ServerSctp());
  auto track = AudioTrack();
  handler.Send(track.get(), nullptr, nullptr);
  const json remote = Media(handler.pc->GetRemoteDescription());
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0]["setup"], "active");
  EXPECT_EQ(remote[0]["iceUfrag"], "srvufrag0123");
}

TEST_F(SendHandlerTest, LogsCarryNoLocalSecret) {
  // Must exist before the handler, so that lines written during its construction are captured as
  // well.
  LogCapture log;
  auto handler = MakeHandler();
  auto track = AudioTrack();
  handler->Send(track.get(), nullptr, nullptr);
  handler->SendDataChannel("chat", webrtc::DataChannelInit());
  handler->StopSending("0");

  const json local = sdpcodec::parse(handler->pc->GetLocalDescription());
  const std::string pwd = local["media"][0]["icePwd"];
  const std::string fingerprint = transport.dtls["fingerprints"][0]["value"];
  // An empty needle is found in every string, so without these two checks the searches below would
  // fail on each line for a misleading reason.
  ASSERT_FALSE(pwd.empty());
  ASSERT_FALSE(fingerprint.empty());
  bool sawOffer = false;
  for (const std::string& line : log.Lines()) {
    // A failure prints just the first 200 characters of the line.
    EXPECT_EQ(line.find(pwd), std::string::npos) << line.substr(0, 200);
    EXPECT_EQ(line.find(fingerprint), std::string::npos) << line.substr(0, 200);
    EXPECT_EQ(line.find(ServerIce()["password"].get<std::string>()), std::string::npos) << line.substr(0, 200);
    // Guards against passing for nothing: if no line with the offer was captured, the searches
    // above would have had nothing relevant to look through.
    if (line.find("calling pc->SetLocalDescription():") != std::string::npos) sawOffer = true;
  }
  EXPECT_TRUE(sawOffer);
}

}  // namespace
}  // namespace sfuclient
