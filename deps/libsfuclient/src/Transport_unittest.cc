// Transports over the engine's real peer connection, with a scripted room-client listener: the order of
// listener calls in Produce, what each failure leaves behind, closing, data channels, consumer checks and
// the lifetime rules between transports and the objects they made.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Device.h"
#include "Logger.h"
#include "api/audio_options.h"
#include "pc/audio_track.h"
#include "pc/video_track.h"

namespace sfuclient {
// Its own LogCapture would clash with the shared one in the suite's unity batch.
namespace transport_unittest {
namespace {

using json = nlohmann::json;

// Builds one entry of the router's codec list, with the payload type under the capability name
// preferredPayloadType. Audio gets two channels because the validator in ortc.cc would fill in 1
// for a missing count, and codecsMatch compares the counts, so this Opus would not pair with the
// engine's two-channel Opus.
json Codec(const std::string& kind, const std::string& mime, int pt, int clockRate, json parameters = json::object()) {
  json c = {{"kind", kind},           {"mimeType", mime},         {"preferredPayloadType", pt},
            {"clockRate", clockRate}, {"parameters", parameters}, {"rtcpFeedback", json::array()}};
  if (kind == "audio") c["channels"] = 2;
  return c;
}

// One codec per kind, with no RTX, feedback or header extensions. Payload types 100 and 101 must
// agree with those in ConsumerRtp and SubscriptionOffer below, since ortc::canReceive looks for
// the first codec's payload type among the remote ones.
const json kRouterCaps = {
    {"codecs", json::array({Codec("audio", "audio/opus", 100, 48000), Codec("video", "video/VP8", 101, 90000)})},
    {"headerExtensions", json::array()}};
// ICE asks for a fragment of at least 4 characters and a password of at least 22; these have 9 and
// 25. SubscriptionOffer repeats both as SDP lines.
const json kIceParameters = {{"usernameFragment", "srvufrag1"}, {"password", "srvpassword0123456789abcd"}, {"iceLite", true}};
// Port 9 (discard) on loopback: negotiation needs a candidate, nothing has to answer it.
// Parsed from text, as the server's JSON is (positive numbers are unsigned).
const json kIceCandidates = json::parse(
    R"([{"foundation":"1","priority":2113937151,"ip":"127.0.0.1","protocol":"udp","port":9,"type":"host"}])");
// The value has 32 hex pairs, the length of a SHA-256 digest. Its shape is what matters, as no
// server answers with a certificate to compare.
const json kDtlsParameters = {
    {"role", "auto"},
    {"fingerprints",
     json::array({{{"algorithm", "sha-256"},
                   {"value", "AF:1E:5C:0B:23:9A:77:10:4E:C2:68:3D:91:0F:AA:5B:C4:12:E9:70:3B:8D:26:51:9C:07:E8:4A:"
                             "B3:6F:D1:02"}}})}};
const json kSctpParameters = json::parse(R"({"port":5000,"OS":1024,"MIS":1024,"maxMessageSize":262144})");

// The room client as the transports see it. Engine-thread callbacks only count.
struct ScriptedRoom : SendTransport::Listener,
                      Producer::Listener,
                      Consumer::Listener,
                      DataProducer::Listener,
                      DataConsumer::Listener {
  // The entry goes into the log before the answer, so a refused connect still shows up as a call.
  // The DTLS parameters are copied because the tests look at the role and fingerprints after the
  // call has returned.
  bool OnConnect(Transport*, const json& dtls, const json&) override {
    log.push_back("connect");
    connectDtls = dtls;
    return connectAnswer;
  }
  // log has no lock, so overrides that the engine may call from its own threads leave it alone.
  void OnConnectionStateChange(Transport*, const std::string&) override {}
  void OnSelectAdapterChange(Transport*, rtc::AdapterInfo) override {}
  void OnAdapterInfo(Transport*, const std::vector<rtc::NetWorkInfo>&) override {}
  void OnMediaNetWorkChange(Transport*, bool) override {}
  std::string OnProduce(SendTransport*, const std::string& kind, json rtpParameters, const json&) override {
    log.push_back("produce " + kind);
    producedParameters = rtpParameters;
    // Thrown after the entry and the parameters are stored, so a failed call leaves the same trace
    // as a successful one.
    if (produceThrows) throw SfuClientError("server refused");
    return produceAnswer;
  }
  std::string OnProduceData(SendTransport*, const json& sctp, const std::string& label, const std::string&,
                            const json&) override {
    log.push_back("producedata " + label);
    dataParameters = sctp;
    return dataAnswer;
  }

  // Asks the producer for its id, which touches the object: a transport that told a destroyed
  // producer would show up here under ASan. The close callbacks of the other three kinds work the
  // same way.
  void OnTransportClose(Producer* p) override { log.push_back("producer transportclose " + p->GetId()); }
  void OnSceneChanged(Producer*, int, bool) override {}
  void OnKeyFrameRequested(Producer*) override {}
  void OnTargetBitrateUpdated(Producer*, unsigned int) override {}

  void OnTransportClose(Consumer* c) override { log.push_back("consumer transportclose " + c->GetId()); }
  void OnFirstPacketReceived(Consumer*) override {}
  void OnFirstFrameDecoded(Consumer*) override {}
  void OnSEIMessageReceived(Consumer*, const std::string&) override {}

  void OnOpen(DataProducer*) override {}
  void OnClose(DataProducer*) override {}
  void OnBufferedAmountChange(DataProducer*, uint64_t) override {}
  void OnTransportClose(DataProducer* d) override { log.push_back("dataproducer transportclose " + d->GetId()); }

  void OnConnecting(DataConsumer*) override {}
  void OnOpen(DataConsumer*) override {}
  void OnClosing(DataConsumer*) override {}
  void OnClose(DataConsumer*) override {}
  void OnMessage(DataConsumer*, const webrtc::DataBuffer&) override {}
  void OnTransportClose(DataConsumer* d) override { log.push_back("dataconsumer transportclose " + d->GetId()); }

  // One list for the five listener roles, since the tests pass the same room everywhere; comparing
  // it whole proves order, number and absence of calls together.
  std::vector<std::string> log;
  bool connectAnswer = true;
  bool produceThrows = false;
  std::string produceAnswer = "p1";
  std::string dataAnswer = "dp1";
  // These start as null, and nlohmann's value() throws on a non-object, so reading one before its
  // callback has run fails the test rather than giving a default.
  json connectDtls, producedParameters, dataParameters;
};

// Collects the gated lines.
struct LogCapture : Logger::LogHandlerInterface {
  // Takes the lock because the engine's threads may log while the test thread is searching. The
  // text is built from pointer and length, without relying on a closing zero.
  void OnLog(Logger::LogLevel, const char* payload, size_t len) override {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(payload, len);
  }
  // Looks for a piece of text in the lines gathered so far. They pile up over loops, so a check
  // that a line is missing has to clear them first.
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// Loads a device with kRouterCaps for each test and hands out transports on it. Objects made in a
// test body are destroyed when the body ends, before TearDown and before the members below, so
// device, room and options outlive the transports.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::SetHandler(&logs);
    Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
    device.Load(kRouterCaps, &options, true);
  }
  void TearDown() override {
    // The capture prints nothing by itself; setting SFU_TEST_LOGS shows the lines of a failed
    // test.
    if (HasFailure() && getenv("SFU_TEST_LOGS"))
      for (const auto& l : logs.lines) fprintf(stderr, "%s\n", l.c_str());
    // The logger is shared by the whole process while logs dies with the fixture, so the handler
    // has to be taken out before that.
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(Logger::LogLevel::LOG_WARN);
  }
  std::unique_ptr<SendTransport> MakeSend() {
    return std::unique_ptr<SendTransport>(device.CreateSendTransport(
        &room, "st1", kIceParameters, kIceCandidates, kDtlsParameters, json(), kSctpParameters, &options));
  }
  std::unique_ptr<RecvTransport> MakeRecv() {
    return std::unique_ptr<RecvTransport>(device.CreateRecvTransport(
        &room, "rt1", kIceParameters, kIceCandidates, kDtlsParameters, json(), kSctpParameters, &options));
  }
  // A local audio source needs no capture device, so the track works without sound hardware.
  // Produce gets the bare pointer, and the tests hold the reference while they compare the track.
  rtc::scoped_refptr<webrtc::AudioTrack> Mic(const std::string& id = "mic") {
    return webrtc::AudioTrack::Create(id, webrtc::LocalAudioSource::Create(cricket::AudioOptions()));
  }

  // Members are destroyed from the bottom up: the device goes before the options and logs it was
  // given, so those two have to stay above it.
  LogCapture logs;
  PeerConnection::Options options;
  Device device;
  ScriptedRoom room;
};

TEST_F(TransportTest, ProduceAsksConnectOnceThenProduceAndKeepsTheProducer) {
  auto transport = MakeSend();
  auto mic = Mic();
  std::unique_ptr<Producer> first(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetId(), "p1");
  EXPECT_EQ(first->GetKind(), "audio");
  // The mid told to the server and the producer's local id must be the same text, since both sides
  // name the media section by it.
  EXPECT_EQ(room.producedParameters.value("mid", ""), first->GetLocalId());
  EXPECT_EQ(room.producedParameters["codecs"][0]["mimeType"], "audio/opus");
  // The client is the DTLS server of a send transport.
  EXPECT_EQ(room.connectDtls.value("role", ""), "server");
  EXPECT_FALSE(room.connectDtls["fingerprints"].empty());

  room.produceAnswer = "p2";
  auto mic2 = Mic("mic2");
  std::unique_ptr<Producer> second(transport->Produce(&room, mic2.get(), nullptr, nullptr, json::object()));
  ASSERT_TRUE(second);
  EXPECT_NE(second->GetLocalId(), first->GetLocalId());
  EXPECT_EQ(room.log, (std::vector<std::string>{"connect", "produce audio", "produce audio"}));
}

// What each refusal in Produce leaves: a null result, the listener calls made so far, and a handler that
// still produces the next track.
TEST_F(TransportTest, ProduceRefusals) {
  struct Case {
    const char* name;
    bool closeFirst, nullTrack, endedTrack, connectRefused, emptyId, throws;
    std::vector<std::string> calls;
  };
  // The flags follow the field order above, and calls shows how far Produce got: the first three
  // rows are refused before the room is asked, a refused connect stops before produce, and an
  // empty id is noticed after both calls.
  const Case cases[] = {
      {"closed transport", true, false, false, false, false, false, {}},
      {"missing track", false, true, false, false, false, false, {}},
      {"ended track", false, false, true, false, false, false, {}},
      {"connect refused", false, false, false, true, false, false, {"connect"}},
      {"empty producer id", false, false, false, false, true, false, {"connect", "produce video"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    room = ScriptedRoom();
    room.connectAnswer = !c.connectRefused;
    if (c.emptyId) room.produceAnswer = "";
    auto transport = MakeSend();
    if (c.closeFirst) transport->Close();
    auto source = webrtc::VideoTrackSource::Create(false, false);
    auto camera = webrtc::VideoTrack::Create("cam", source);
    // Ending the source is what ends the track built on it.
    if (c.endedTrack) source->SetState(webrtc::MediaSourceInterface::kEnded);
    webrtc::MediaStreamTrackInterface* track = c.nullTrack ? nullptr : camera.get();
    EXPECT_EQ(transport->Produce(&room, track, nullptr, nullptr, json::object()), nullptr);
    EXPECT_EQ(room.log, c.calls);
    // A closed transport stays closed, and connectAnswer is still false in the other row, so a
    // second try could not succeed in these two.
    if (c.closeFirst || c.connectRefused) continue;
    // The failed attempt left nothing in the way.
    room.produceAnswer = "p9";
    // The retry uses audio after the failed video attempt. In the rows for a missing or ended
    // track it also runs the connect step, which had not been reached before.
    auto mic = Mic();
    std::unique_ptr<Producer> next(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
    EXPECT_TRUE(next);
  }
  EXPECT_TRUE(logs.Has("throwing SfuClientTypeError: missing track"));
  EXPECT_TRUE(logs.Has("throwing SfuClientInvalidStateError: SendTransport closed"));
}

TEST_F(TransportTest, ServerErrorInOnProduceStopsTheSendingAndReachesTheCaller) {
  auto transport = MakeSend();
  room.produceThrows = true;
  auto mic = Mic();
  // Here the listener's own exception passes through Produce, whereas the refusals in the test
  // above end in a null result.
  EXPECT_THROW(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()), SfuClientError);
  room.produceThrows = false;
  // The same track goes in again, so anything the failed attempt had left attached to it would
  // show in this second run.
  std::unique_ptr<Producer> next(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->GetRtpSender()->track().get(), mic.get());
}

// Of the five fields set, the bitrate cap, the scale and the target resolution reach the sender.
// rid turns from hi into an empty text and the priority from 4.0 into the default.
TEST_F(TransportTest, ProduceHandsOnlyTheAllowedEncodingFields) {
  auto transport = MakeSend();
  auto source = webrtc::VideoTrackSource::Create(false, false);
  auto camera = webrtc::VideoTrack::Create("cam", source);
  std::vector<webrtc::RtpEncodingParameters> encodings(1);
  encodings[0].rid = "hi";
  encodings[0].bitrate_priority = 4.0;
  encodings[0].max_bitrate_bps = 900000;
  encodings[0].scale_resolution_down_by = 2.0;
  encodings[0].target_resolution = webrtc::Resolution{640, 360};
  std::unique_ptr<Producer> producer(transport->Produce(&room, camera.get(), &encodings, nullptr, json::object()));
  ASSERT_TRUE(producer);
  auto sent = producer->GetRtpSender()->init_send_encodings();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rid, "");
  EXPECT_EQ(sent[0].bitrate_priority, webrtc::kDefaultBitratePriority);
  EXPECT_EQ(sent[0].max_bitrate_bps, 900000);
  EXPECT_EQ(sent[0].scale_resolution_down_by, 2.0);
  EXPECT_EQ(sent[0].target_resolution, (webrtc::Resolution{640, 360}));
}

// The expected count of 3 is two producers and one data producer, with the second Close adding
// nothing. Which producer comes first is left open; the data producer has to be last.
TEST_F(TransportTest, CloseTellsProducersThenDataProducersOnceAndForgetsWithoutRenegotiating) {
  auto transport = MakeSend();
  auto mic = Mic();
  std::unique_ptr<Producer> a(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
  room.produceAnswer = "p2";
  auto mic2 = Mic("mic2");
  std::unique_ptr<Producer> b(transport->Produce(&room, mic2.get(), nullptr, nullptr, json::object()));
  std::unique_ptr<DataProducer> d(transport->ProduceData(&room, "chat", "", true, 0, 0, json::object()));
  ASSERT_TRUE(a && b && d);
  room.log.clear();
  transport->Close();
  transport->Close();
  ASSERT_EQ(room.log.size(), 3u);
  EXPECT_EQ(room.log[2], "dataproducer transportclose dp1");
  EXPECT_TRUE(a->IsClosed() && b->IsClosed() && d->IsClosed());
  // Closed already: these do nothing and never touch the closed handler.
  a->Close();
  d->Close();
  // A closed transport refuses before it asks the room, which the unchanged log size at the end
  // confirms.
  EXPECT_EQ(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()), nullptr);
  EXPECT_EQ(transport->ProduceData(&room, "late", "", true, 0, 0, json::object()), nullptr);
  EXPECT_EQ(room.log.size(), 3u);
}

TEST_F(TransportTest, ProducerCloseStopsItsSenderOnly) {
  auto transport = MakeSend();
  auto mic = Mic();
  auto mic2 = Mic("mic2");
  std::unique_ptr<Producer> a(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
  room.produceAnswer = "p2";
  std::unique_ptr<Producer> b(transport->Produce(&room, mic2.get(), nullptr, nullptr, json::object()));
  a->Close();
  EXPECT_EQ(a->GetRtpSender()->track(), nullptr);
  EXPECT_EQ(b->GetRtpSender()->track().get(), mic2.get());
  room.log.clear();
  transport->Close();
  // p1 is absent: a producer closed by its owner is off the transport's list and gets no notice.
  EXPECT_EQ(room.log, (std::vector<std::string>{"producer transportclose p2"}));
}

// Data producers and consumers too: one dropped before its transport's Close or destruction is not told
// again (run under ASan). Channels live in the transport's peer connection, so none outlives the transport.
TEST_F(TransportTest, DataObjectsDroppedBeforeTheirTransportAreForgotten) {
  {
    auto transport = MakeSend();
    // Declared after the transport and so destroyed before it, which keeps the rule that a channel
    // does not outlive its peer connection.
    std::unique_ptr<DataProducer> kept(transport->ProduceData(&room, "chat", "", true, 0, 0, json::object()));
    room.dataAnswer = "dp2";
    std::unique_ptr<DataProducer> early(transport->ProduceData(&room, "chat2", "", true, 0, 0, json::object()));
    ASSERT_TRUE(kept && early);
    // Frees the object while the transport still lives; a pointer kept by the transport would be
    // used after the free in Close.
    early.reset();
    room.log.clear();
    transport->Close();
    EXPECT_EQ(room.log, (std::vector<std::string>{"dataproducer transportclose dp1"}));
  }
  {
    auto transport = MakeRecv();
    std::unique_ptr<DataConsumer> kept(transport->ConsumeData(&room, "dc1", "dp1", "chat", "", json::object()));
    std::unique_ptr<DataConsumer> early(transport->ConsumeData(&room, "dc2", "dp2", "chat", "", json::object()));
    ASSERT_TRUE(kept && early);
    early.reset();
    room.log.clear();
    transport->Close();
    EXPECT_EQ(room.log, (std::vector<std::string>{"dataconsumer transportclose dc1"}));
  }
}

TEST_F(TransportTest, ProduceDataLimits) {
  struct Case {
    int maxRetransmits, maxPacketLifeTime;
    bool created;
    int retransmits, lifeTime;  // as the stream parameters report them, 0 for an unset limit
  };
  // A limit of 0 stands for unset, so 0/0 gives a channel without limits, and 5/300 is the row
  // with both set.
  const Case cases[] = {
      {5, 0, true, 5, 0},
      {0, 300, true, 0, 300},
      {0, 0, true, 0, 0},
      {5, 300, false, 0, 0},  // the engine refuses both limits
  };
  auto transport = MakeSend();
  // Holds the channels open to the end, so a later channel cannot take over a stream id that an
  // earlier one has freed.
  std::vector<std::unique_ptr<DataProducer>> keep;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxRetransmits) + "/" + std::to_string(c.maxPacketLifeTime));
    room.log.clear();
    room.dataParameters = nullptr;
    DataProducer* d = transport->ProduceData(&room, "chat", "proto", false, c.maxRetransmits, c.maxPacketLifeTime,
                                             json::object());
    EXPECT_EQ(d != nullptr, c.created);
    if (!d) {
      // The refusal comes before the room is asked, so the server is not left with a data producer
      // that has no channel.
      EXPECT_TRUE(room.log.empty());
      continue;
    }
    keep.emplace_back(d);
    const json& p = d->GetSctpStreamParameters();
    // With 0 as the fallback, a missing member and a stored 0 count as the same. For ordered
    // below, the fallback is true, the opposite of what is expected, so leaving it out fails.
    EXPECT_EQ(p.value("maxRetransmits", 0), c.retransmits) << p.dump();
    EXPECT_EQ(p.value("maxPacketLifeTime", 0), c.lifeTime) << p.dump();
    EXPECT_EQ(p.value("ordered", true), false);
  }
  EXPECT_TRUE(logs.Has("Cannot set both maxRetransmits and maxPacketLifeTime"));
  // Stream ids differ per channel.
  ASSERT_GE(keep.size(), 2u);
  EXPECT_NE(keep[0]->GetSctpStreamParameters()["streamId"], keep[1]->GetSctpStreamParameters()["streamId"]);
}

// Unlike Produce, where an empty id gives a null result, ProduceData keeps the channel and stores
// the empty id.
TEST_F(TransportTest, EmptyDataProducerIdIsAccepted) {
  auto transport = MakeSend();
  room.dataAnswer = "";
  std::unique_ptr<DataProducer> d(transport->ProduceData(&room, "chat", "", true, 0, 0, json::object()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetId(), "");
}

TEST_F(TransportTest, V2SendTransportWarnsAboutSctpEveryTimeAndGoesOn) {
  // The V2 transport is made without server parameters; its id stays empty until Connect supplies
  // them.
  std::unique_ptr<SendTransport> transport(device.CreateSendTransportV2(&room, &options));
  EXPECT_EQ(transport->GetId(), "");
  EXPECT_TRUE(transport->Connect("st2", kIceParameters, kIceCandidates, kDtlsParameters, json(), kSctpParameters));
  EXPECT_EQ(transport->GetId(), "st2");
  // SCTP parameters were given to Connect, and the warning is still expected; it does not stop the
  // channel from being made.
  std::unique_ptr<DataProducer> d(transport->ProduceData(&room, "chat", "", true, 0, 0, json::object()));
  EXPECT_TRUE(d);
  EXPECT_TRUE(logs.Has("SctpParameters are mandatory when using data producer listener"));
}

// RTP parameters as the server would send them for one stream: payloadType here, not
// preferredPayloadType, with the numbers of kRouterCaps. Consumers on one transport need different
// SSRCs, so the caller picks it. No mid is given, which validateRtpParameters allows.
json ConsumerRtp(const std::string& kind, uint32_t ssrc) {
  json codec = kind == "audio"
                   ? json{{"mimeType", "audio/opus"}, {"payloadType", 100}, {"clockRate", 48000}, {"channels", 2}}
                   : json{{"mimeType", "video/VP8"}, {"payloadType", 101}, {"clockRate", 90000}};
  codec["parameters"] = json::object();
  codec["rtcpFeedback"] = json::array();
  return {{"codecs", json::array({codec})},
          {"headerExtensions", json::array()},
          {"encodings", json::array({{{"ssrc", ssrc}}})},
          {"rtcp", {{"cname", "remote"}, {"reducedSize", true}}}};
}

TEST_F(TransportTest, ConsumeChecks) {
  struct Case {
    const char* name;
    std::string id, producerId, kind;
    bool withRtp, closeFirst, created;
    const char* logged;
  };
  // Two kinds of outcome: an empty id or producer id is logged and the consumer is made all the
  // same, while a wrong kind, missing parameters or a closed transport give null.
  const Case cases[] = {
      {"ordinary audio", "c1", "u1.s.a", "audio", true, false, true, nullptr},
      {"empty id goes on", "", "u1.s.b", "audio", true, false, true, "missing id"},
      {"empty producer id goes on", "c3", "", "audio", true, false, true, "missing producerId"},
      {"invalid kind", "c4", "u1.s.c", "data", true, false, false, "invalid kind"},
      {"no rtp parameters", "c5", "u1.s.d", "audio", false, false, false, "missing rtpParameters"},
      {"closed", "c6", "u1.s.e", "audio", true, true, false, "RecvTransport closed"},
  };
  uint32_t ssrc = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = MakeRecv();
    if (c.closeFirst) transport->Close();
    // The row with kind data gets valid audio parameters, so the kind alone is the reason for its
    // refusal.
    json rtp = ConsumerRtp(c.kind == "video" ? "video" : "audio", ++ssrc);
    std::unique_ptr<Consumer> consumer(
        transport->Consume(&room, c.id, "stream", c.producerId, c.kind, c.withRtp ? &rtp : nullptr, json::object()));
    EXPECT_EQ(consumer != nullptr, c.created);
    if (c.logged) {
      EXPECT_TRUE(logs.Has(c.logged));
    }
    if (consumer) {
      EXPECT_EQ(consumer->GetKind(), "audio");
    }
  }
}

// Counting from one, the fourth dot-separated part must be exactly 3: cam.30 fails because 30 is
// compared whole, three parts have no fourth, and a fifth part such as x changes nothing.
TEST_F(TransportTest, ScreenStreamsAreMarkedByTheFourthPartOfTheProducerId) {
  const std::pair<std::string, bool> cases[] = {
      {"user.room.cam.3", true}, {"user.room.cam.30", false}, {"user.room.cam", false}, {"a.b.c.3.x", true}};
  auto transport = MakeRecv();
  std::vector<std::unique_ptr<Consumer>> keep;
  uint32_t ssrc = 2000;
  int n = 0;
  for (const auto& c : cases) {
    json rtp = ConsumerRtp("video", ++ssrc);
    std::unique_ptr<Consumer> consumer(
        transport->Consume(&room, "v" + std::to_string(++n), "stream", c.first, "video", &rtp, json::object()));
    ASSERT_TRUE(consumer) << c.first;
    EXPECT_EQ(consumer->GetRtpReceiver()->consumer_is_screen(), c.second) << c.first;
    keep.push_back(std::move(consumer));
  }
}

TEST_F(TransportTest, RecvCloseTellsConsumersAndDataConsumers) {
  auto transport = MakeRecv();
  json rtp = ConsumerRtp("audio", 3001);
  std::unique_ptr<Consumer> c(transport->Consume(&room, "c1", "s", "p1", "audio", &rtp, json::object()));
  std::unique_ptr<DataConsumer> d(transport->ConsumeData(&room, "dc1", "dp1", "chat", "", json::object()));
  ASSERT_TRUE(c && d);
  // The roles mirror the sending side, where the client announced itself as server.
  EXPECT_EQ(room.connectDtls.value("role", ""), "client");
  room.log.clear();
  transport->Close();
  EXPECT_EQ(room.log, (std::vector<std::string>{"consumer transportclose c1", "dataconsumer transportclose dc1"}));
  EXPECT_EQ(transport->ConsumeData(&room, "dc2", "dp2", "chat", "", json::object()), nullptr);
}

TEST_F(TransportTest, V2RecvTransportHasLocalParametersAndTakesDataWithoutSctpMessage) {
  std::unique_ptr<RecvTransport> transport(device.CreateRecvTransportV2(&room, &options));
  EXPECT_EQ(transport->GetLocalDtlsParameters().value("role", ""), "client");
  EXPECT_FALSE(transport->GetLocalDtlsParameters()["fingerprints"].empty());
  transport->Connect("rt2", kIceParameters, kIceCandidates, kDtlsParameters, json(), kSctpParameters);
  // The absence check below is about ConsumeData, so lines from creation and Connect must not
  // count.
  logs.lines.clear();
  std::unique_ptr<DataConsumer> d(transport->ConsumeData(&room, "dc1", "dp1", "chat", "", json::object()));
  EXPECT_TRUE(d);
  EXPECT_FALSE(logs.Has("SctpParameters are not set"));
}

// Objects outlive their transport or die before it; neither way reaches freed memory (run under ASan).
TEST_F(TransportTest, ObjectsAndTransportsDieInEitherOrder) {
  auto mic = Mic();
  // Declared outside the block so that it outlives the transport, whose destruction then has to
  // close it.
  std::unique_ptr<Producer> survivor;
  {
    auto transport = MakeSend();
    survivor.reset(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
    room.produceAnswer = "p2";
    std::unique_ptr<Producer> early(transport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
    ASSERT_TRUE(survivor && early);
    early.reset();  // dies first: the transport forgets it
  }
  EXPECT_TRUE(survivor->IsClosed());
  EXPECT_TRUE(survivor->GetStats().is_null());
  // The temporary track lives until the end of this statement; a closed producer must take the
  // call without reaching for its old handler.
  survivor->ReplaceTrack(Mic("other").get());
  survivor->Close();

  std::unique_ptr<Consumer> consumer;
  {
    auto transport = MakeRecv();
    json rtp = ConsumerRtp("audio", 4001);
    consumer.reset(transport->Consume(&room, "c1", "s", "p1", "audio", &rtp, json::object()));
    ASSERT_TRUE(consumer);
    transport->Close();
  }
  EXPECT_TRUE(consumer->GetStats().is_null());
  consumer->Close();
}

TEST_F(TransportTest, StreamTransportLeavesTheSharedOptionsAlone) {
  // A known value to compare against: the policy must read the same after either kind of transport
  // has been created from these shared options.
  options.config.type = webrtc::PeerConnectionInterface::kAll;
  std::shared_ptr<StreamTransport> stream = device.CreateStreamTransport("rt1", &room, &options);
  EXPECT_EQ(options.config.type, webrtc::PeerConnectionInterface::kAll);
  EXPECT_FALSE(stream->GetLocalDtlsParameters()["fingerprints"].empty());
  auto transport = MakeRecv();
  EXPECT_EQ(options.config.type, webrtc::PeerConnectionInterface::kAll);
}

// The server's SDP for one video subscription.
std::string SubscriptionOffer() {
  return "v=0\r\n"
         "o=- 1 1 IN IP4 127.0.0.1\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=ice-lite\r\n"
         "a=group:BUNDLE 0\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 101\r\n"
         "c=IN IP4 127.0.0.1\r\n"
         "a=mid:0\r\n"
         "a=sendonly\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:101 VP8/90000\r\n"
         "a=ice-ufrag:srvufrag1\r\n"
         "a=ice-pwd:srvpassword0123456789abcd\r\n"
         "a=fingerprint:sha-256 " +
         kDtlsParameters["fingerprints"][0]["value"].get<std::string>() +
         "\r\n"
         "a=setup:actpass\r\n"
         "a=ssrc:5001 cname:remote\r\n"
         "a=candidate:1 1 udp 2113937151 127.0.0.1 9 typ host\r\n";
}

TEST_F(TransportTest, StreamTransportConsumesTheServersOfferAndTellsItsConsumersWhenDestroyed) {
  std::shared_ptr<StreamTransport> stream = device.CreateStreamTransport("rt1", &room, &options);
  // Without an SDP there is nothing to negotiate, so the result is null; the next call shows that
  // the transport can still be used.
  EXPECT_EQ(stream->Consume(&room, "c0", "p0", "u.r.cam.1", "video", "", json::object()), nullptr);
  std::unique_ptr<Consumer> consumer(
      stream->Consume(&room, "c1", "p1", "u.r.cam.3", "video", SubscriptionOffer(), json::object()));
  ASSERT_TRUE(consumer);
  EXPECT_EQ(consumer->GetLocalId(), "0");
  EXPECT_TRUE(consumer->GetRtpReceiver()->consumer_is_screen());
  room.log.clear();
  stream.reset();  // last owner gone, no Close
  EXPECT_EQ(room.log, (std::vector<std::string>{"consumer transportclose c1"}));
  EXPECT_TRUE(consumer->IsClosed());
  EXPECT_TRUE(consumer->GetStats().is_null());
  consumer->Close();
}

// Both characters of the second argument separate. Empty parts are kept, even at the ends, so
// .a..b. gives five, yet an empty text gives no part.
TEST(SplitStringTest, Parts) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a.b.c.3", {"a", "b", "c", "3"}},
      {".a..b.", {"", "a", "", "b", ""}},
      {"a,b.c", {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitString(c.first, ".,"), c.second) << c.first;
}

}  // namespace
}  // namespace transport_unittest
}  // namespace sfuclient
