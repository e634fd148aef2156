// Messages, custom signals, moderation, mixing and pause/resume over a scripted signalling client: the
// request bodies, what each answer leads to, the notices the local side obeys, and the pause code table.
// Producer and consumer records are made by real transports of the media transport client and set into
// the room client's registry. The same traffic against the local service is in test/room/.
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio_options.h"
#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_test_util.h"
#include "client/stream/transport_test_util.h"
#include "pc/audio_track.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace room {
namespace messages_unittest {

using json = nlohmann::json;
using stream::ConsumerWrapper;
using stream::DataProducerWrapper;
using stream::ProducerWrapper;
using stream::StreamConsumerInfo;
using stream::StreamProducerInfo;
using stream::StreamType;
using testing_util::RecordingListener;
using testing_util::ScriptedReply;
using testing_util::SignalScript;

// Allocated once and not freed, so the getter can still read it while static objects are being
// destroyed. It is handed out by reference, which lets a test replace the whole table by
// assignment.
std::map<std::string, std::string>& Tuning() {
  static auto* values = new std::map<std::string, std::string>();
  return *values;
}

// The request id differs from one request to the next, so it is taken out before bodies are
// compared. The argument is a copy; the recorded call keeps its id.
json WithoutRequestId(json body) {
  body.erase("requestId");
  return body;
}

// Checks the version 4 layout: the third group starts with 4, the fourth with 8, 9, a or b, and
// the hex digits are in lower case. The expression is compiled once and kept.
bool IsUuid4(const std::string& id) {
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, kUuid);
}

// The joined room's factory as the room client sees it: a loopback factory that also records what the
// adaptive subscription is told, and whether the watched consumer was paused at that moment.
class RecordingFactory : public webrtc::PeerConnectionFactoryInterface {
 public:
  // consumerPaused is the state at the moment of the call, not at the end of the test; that is
  // what lets a test prove the order of two steps.
  struct Call {
    bool pause;
    uint32_t ssrc;
    bool consumerPaused;
  };
  // Real work goes to the inner loopback factory; the overrides below forward to it, apart from
  // the two stream notices, which are recorded and not passed on.
  RecordingFactory() : inner_(webrtc::test::CreateLoopbackFactory()) {}

  void SetOptions(const Options& options) override { inner_->SetOptions(options); }
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::RTCConfiguration& config,
      webrtc::PeerConnectionDependencies deps) override {
    // The dependencies hold move-only pointers, so they must be moved on to the inner factory.
    return inner_->CreatePeerConnection(config, std::move(deps));
  }
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::RTCConfiguration& config, std::unique_ptr<cricket::PortAllocator> a,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> g, webrtc::PeerConnectionObserver* o) override {
    return inner_->CreatePeerConnection(config, std::move(a), std::move(g), o);
  }
  rtc::scoped_refptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(const std::string& id) override {
    return inner_->CreateLocalMediaStream(id);
  }
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(const cricket::AudioOptions& o) override {
    return inner_->CreateAudioSource(o);
  }
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CreateVideoSource(bool screen) override {
    return inner_->CreateVideoSource(screen);
  }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                                   webrtc::AudioSourceInterface* s) override {
    return inner_->CreateAudioTrack(label, s);
  }
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                                   webrtc::VideoTrackSourceInterface* s) override {
    return inner_->CreateVideoTrack(label, s);
  }
  // Pause and resume land in one list, so their order relative to each other is kept.
  void OnUserPauseRemoteStream(uint32_t ssrc) override { record(true, ssrc); }
  void OnUserResumeRemoteStream(uint32_t ssrc) override { record(false, ssrc); }

  // The consumer is not owned: it must stay alive while notices can still come in, since record()
  // asks it for its state.
  void watch(sfuclient::Consumer* consumer) {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_ = consumer;
  }
  // Returns a copy made under the lock, so a test can walk it while the room thread might still
  // add calls.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // Runs on the thread that gives the notice, while the test reads from its own; hence the lock.
  // With no watched consumer the state is noted as not paused.
  void record(bool pause, uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({pause, ssrc, watched_ && watched_->IsPaused()});
  }

  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> inner_;
  std::mutex mutex_;
  sfuclient::Consumer* watched_ = nullptr;
  std::vector<Call> calls_;
};

class RecordingMessageListener : public ListenerZRTCMessage {
 public:
  // Codes are kept in order of arrival, so a listener told twice shows up as two entries.
  void onFailure(int code) override { failures.push_back(code); }
  void onSuccess() override { ++successes; }
  // Only touched on RoomClientThread, read after a flush.
  std::vector<int> failures;
  int successes = 0;
};

// Receive parameters with one codec and one encoding per SSRC: {1111} gives encodings
// [{"ssrc":1111}]. A kind other than "audio" gets the VP8 codec.
json ConsumerRtp(const std::string& kind, const std::vector<uint32_t>& ssrcs) {
  json codec = kind == "audio"
                   ? json{{"mimeType", "audio/opus"}, {"payloadType", 100}, {"clockRate", 48000}, {"channels", 2}}
                   : json{{"mimeType", "video/VP8"}, {"payloadType", 101}, {"clockRate", 90000}};
  codec["parameters"] = json::object();
  codec["rtcpFeedback"] = json::array();
  json encodings = json::array();
  for (uint32_t ssrc : ssrcs) encodings.push_back({{"ssrc", ssrc}});
  return {{"codecs", json::array({codec})},
          {"headerExtensions", json::array()},
          {"encodings", encodings},
          {"rtcp", {{"cname", "remote"}, {"reducedSize", true}}}};
}

// The server's answers of a join; every other request succeeds with an empty object.
ScriptedReply OrdinaryReply(const std::string& name, const json& body) {
  // Needed for a join to get as far as its transports: without router capabilities and a transport
  // description there would be nothing to build them from.
  if (name == "ZRTC:Signal:GetRtpCapabilities")
    return ScriptedReply::Data({{"rtpCapabilities", testing_util::RouterCaps()}});
  // One request name serves both directions. "producing" true gives the send transport "st1";
  // false or absent gives the receive transport "rt1".
  if (name == "ZRTC:Signal:CreateWebRtcTransport")
    return ScriptedReply::Data(testing_util::ServerTransportDescription(body.value("producing", false) ? "st1" : "rt1"));
  return ScriptedReply::Data(json::object());
}

// Joins a room client over the scripted signalling, then puts records into its registry whose
// producers and consumers come from the fixture's own transports. So a test knows every record
// present and can ask the media object itself whether it is paused.
class RoomClientMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_manager::DispatchConfig::getInstance()->init(dir_.path());
    settings({});
    // Loopback addresses keep the tests off the network: what a test needs from the server comes
    // from script_.
    signal::setHttpHost("https://127.0.0.1:1");
    // The table and its getter are set before the configuration instance is reset, so that the
    // next instance reads these values and not those of an earlier test.
    Tuning() = {{"enable_mas", "true"}};
    setGlobalConfigValueGetter([](const std::string& key) {
      auto it = Tuning().find(key);
      // A key that is not in the table reads as an empty text.
      return it == Tuning().end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    script_.setResponder(OrdinaryReply);
    device_.Load(testing_util::RouterCaps(), &options_, true);
    // These two transports are apart from "st1" and "rt1", which the room client makes for itself
    // when it joins.
    send_.reset(device_.CreateSendTransport(&room_, "st-test", server_.ice, server_.candidates, server_.dtls, json(),
                                            server_.sctp, &options_));
    recv_.reset(device_.CreateRecvTransport(&room_, "rt-test", server_.ice, server_.candidates, server_.dtls, json(),
                                            server_.sctp, &options_));
    // Everything later hangs on both transports, so a failed one ends the set-up here.
    ASSERT_TRUE(send_ && recv_);
  }
  void TearDown() override {
    // Some tests have let their client go already; those released its records themselves or had
    // none.
    if (client_) {
      // The records point into this test's transports: they go while those still live.
      client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE,
                                                          [this] { client_->roomManagerForTesting()->releaseRoom(); });
      client_.reset();
    }
    // The getter is taken away before the reset, so that values of this test do not reach the next
    // one.
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
    signal::setHttpHost("");
    settings({});
  }
  void settings(json items) {
    // Set on every call, so settings({}) still leaves a loopback signalling host; a null value
    // turns into an object on this first access.
    items["rtc_signal_server_host"] = "wss://127.0.0.1:9";
    testing_util::setConfigItems(items);
  }

  // A room client connected as peer 42, nick name "u1", in room 1001 of the given template.
  void Connect(int roomTemplate = 1) {
    // A new factory for each connection: the calls recorded for an earlier client do not carry
    // over.
    factory_ = new rtc::RefCountedObject<RecordingFactory>();
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
    // The peer id is 0 here on purpose: 42 comes with the Connect notice below, as the server
    // assigns it.
    json document = json::parse(R"({
      "authInfo": {"token": "tok-secret", "userId": "u1", "nickName": "u1", "appId": "app1", "roomId": 1001,
                   "peerId": 0, "controlVersion": 1},
      "deviceInfo": {"deviceId": "dev-1", "deviceName": "n", "deviceType": "phone", "deviceMode": "m",
                     "osVersion": "os-9"}})");
    document["authInfo"]["roomTemplate"] = roomTemplate;
    // Taken before joining, because a test may connect several times with the same script; the
    // loop waits for one connection more than this.
    const int before = script_.connects();
    script_.setResponder(OrdinaryReply);
    client_->joinRoom(document.dump(), factory_);
    // Up to 500 rounds with a 2 ms sleep, so about one second of sleeping before the assertion
    // below gives up. Each round also flushes the room thread, on which the join goes forward.
    for (int i = 0; i < 500 && script_.connects() == before; ++i) {
      client_->flushForTesting();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(script_.connects(), before + 1);
    // Peer and room ids arrive as texts, "42" and "1001", while the client keeps the peer id as a
    // number.
    script_.push("ZRTC:Client:Connect",
                 json({{"connectResult", true}, {"sid", "sid-1"}, {"sRoomId", "1001"}, {"peerId", "42"}}).dump());
    client_->flushForTesting();
    client_->flushForTesting();
    ASSERT_EQ(client_->userInfoForTesting().peerId, 42);
    // The join's own requests and reports are forgotten, so a test sees what it caused itself.
    script_.clear();
    listener_.clear();
  }
  // Flushes twice: answer callbacks are posted from inside the task that sent the request.
  void Flush() {
    client_->flushForTesting();
    client_->flushForTesting();
  }
  void Push(const std::string& name, const std::string& text) {
    script_.push(name, text);
    Flush();
  }
  // The join's requests are filtered out by name as well: clearing the script in Connect does not
  // cover one that is sent later, such as a transport's connect request once a producer is made.
  std::vector<SignalScript::Call> Sent() {
    std::vector<SignalScript::Call> out;
    for (const SignalScript::Call& call : script_.calls())
      if (call.name != "ZRTC:Signal:GetRtpCapabilities" && call.name != "ZRTC:Signal:CreateWebRtcTransport" &&
          call.name != "ZRTC:Signal:ConnectWebRtcTransport" && call.name != "ZRTC:Signal:JoinRoom")
        out.push_back(call);
    return out;
  }
  // Replaces the responder, so just the last name given fails; the other requests go on getting
  // their ordinary answers. Connect puts the ordinary responder back.
  void FailRequestsNamed(const std::string& failing, int code) {
    script_.setResponder([failing, code](const std::string& name, const json& body) {
      return name == failing ? ScriptedReply::Fail(code) : OrdinaryReply(name, body);
    });
  }

  template <typename F>
  void OnRoomThread(F f) {
    // Invoke waits for the task, so the lambdas passed in may capture locals by reference and fill
    // in results.
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, f);
  }
  // A local producer record of the kind, with a producer made by this test's send transport.
  std::string AddProducer(StreamType::Type kind, const std::string& streamId) {
    auto wrapper = std::make_unique<ProducerWrapper>(streamId);
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    if (kind == StreamType::kAudio) {
      track = webrtc::AudioTrack::Create("mic-" + streamId, webrtc::LocalAudioSource::Create(cricket::AudioOptions()));
    } else {
      track = webrtc::VideoTrack::Create("cam-" + streamId, webrtc::VideoTrackSource::Create(false, false));
    }
    // Produce gets a bare pointer, so the fixture holds a reference of its own to the track.
    tracks_.push_back(track);
    wrapper->producer.reset(send_->Produce(&room_, track.get(), nullptr, nullptr, json::object()));
    EXPECT_TRUE(wrapper->producer);
    // An empty id if the producer could not be made: the expectation above has then failed, but
    // the test goes on without touching a null pointer.
    const std::string producerId = wrapper->producer ? wrapper->producer->GetId() : std::string();
    // Registered under "42", the peer id Connect obtains, so the record counts as this client's
    // own.
    auto* info = new StreamProducerInfo(kind, "42", streamId, std::move(wrapper), producerId, false);
    OnRoomThread([&] { client_->roomManagerForTesting()->addProducer(info); });
    return producerId;
  }
  void AddDataProducer(const std::string& streamId) {
    // A data record sits in the same registry as audio and video, but holds a data producer
    // instead; tests use it to show that pausing passes over it.
    auto wrapper = std::make_unique<DataProducerWrapper>(streamId, "chat");
    wrapper->dataProducer.reset(send_->ProduceData(&room_, "chat", "", true, 0, 0, json::object()));
    ASSERT_TRUE(wrapper->dataProducer);
    const std::string id = wrapper->dataProducer->GetId();
    auto* info = new StreamProducerInfo(StreamType::kData, "42", streamId, std::move(wrapper), id, false);
    OnRoomThread([&] { client_->roomManagerForTesting()->addProducer(info); });
  }
  // A consumer record; without a consumer id it stands for a subscription whose consumer has not arrived.
  sfuclient::Consumer* AddConsumer(StreamType::Type kind, const std::string& streamId, const std::string& consumerId,
                                   const std::vector<uint32_t>& ssrcs = {5001}, bool million = false) {
    auto wrapper = std::make_unique<ConsumerWrapper>("7", streamId);
    // Stays null, and is returned so, when the consumer id is empty.
    sfuclient::Consumer* consumer = nullptr;
    if (!consumerId.empty()) {
      const std::string kindText = kind == StreamType::kAudio ? "audio" : "video";
      json rtp = ConsumerRtp(kindText, ssrcs);
      consumer = recv_->Consume(&room_, consumerId, streamId, "p-" + consumerId, kindText, &rtp, json::object());
      EXPECT_TRUE(consumer);
      // The wrapper owns the consumer from here on. The pointer handed back to the test is valid
      // until the record is released.
      wrapper->consumer.reset(consumer);
    }
    auto* info = new StreamConsumerInfo(streamId, std::move(wrapper));
    info->kind = kind;
    info->peerId = "7";
    info->setConsumerId(consumerId);
    OnRoomThread([&] {
      // The room's shared channels are kept apart from ordinary subscriptions and are added by a
      // call of their own.
      if (million) {
        client_->roomManagerForTesting()->addMillionStream(info);
      } else {
        client_->roomManagerForTesting()->addConsumer(info);
      }
    });
    return consumer;
  }
  // Looked up on the room thread, where the registry is changed, so the answer fits the work done
  // before it.
  bool HasProducer(const std::string& streamId) {
    bool found = false;
    OnRoomThread([&] { found = client_->roomManagerForTesting()->containProducerByStreamId(streamId, nullptr); });
    return found;
  }
  // A stream without a record reads as not paused. Use it for audio and video alone: it follows
  // producerWrapper_, which a data record is not built with.
  bool ProducerPaused(const std::string& streamId) {
    bool paused = false;
    OnRoomThread([&] {
      StreamProducerInfo* info = client_->roomManagerForTesting()->containProducerByStreamId(streamId, nullptr);
      paused = info && info->producerWrapper_->producer->IsPaused();
    });
    return paused;
  }

  zrtc::testing_util::TempDir dir_;
  // The client is given the addresses of the script and the listener, so both are declared ahead
  // of it and outlive it.
  SignalScript script_;
  RecordingListener listener_;
  // Declared before the client: the records the client holds point into these.
  sfuclient::PeerConnection::Options options_;
  sfuclient::Device device_;
  testing_util::ServerTransport server_;
  testing_util::TransportRoom room_;
  std::unique_ptr<sfuclient::SendTransport> send_;
  std::unique_ptr<sfuclient::RecvTransport> recv_;
  std::vector<rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>> tracks_;
  rtc::scoped_refptr<RecordingFactory> factory_;
  // Declared last, so it is destroyed first, before the transports, script and listener it refers
  // to.
  std::shared_ptr<RoomClient> client_;
};

// ---- Requests

TEST_F(RoomClientMessagesTest, EachCommandSendsItsRequestWithItsBody) {
  // One connection serves all the cases; clearing the script before each call keeps their requests
  // apart.
  Connect();
  struct Case {
    const char* what;
    // Called on the test's thread, as an application would; the method itself moves the work to
    // the room thread.
    std::function<void(RoomClient*)> call;
    const char* name;
    json body;
  };
  const std::vector<Case> cases = {
      {"nick name: the joined room, the given peer", [](RoomClient* c) { c->changeNickName(7, "neo"); },
       "ZRTC:Signal:UpdateNickName", {{"nickName", "neo"}, {"peerId", "7"}, {"roomId", "1001"}}},
      {"plain message to a peer", [](RoomClient* c) { c->sendToPeer(7, "hi", nullptr); },
       "ZRTC:Signal:SendMessageToPeer", {{"msg", "hi"}, {"peerId", "7"}}},
      {"plain message to the room", [](RoomClient* c) { c->sendToRoom("hi", nullptr); },
       "ZRTC:Signal:SendMessageToRoom", {{"msg", "hi"}}},
      {"revoke with an empty group", [](RoomClient* c) { c->revokeMsg("m1", "", nullptr); },
       "ZRTC:Signal:RevokeMessage", {{"groupId", ""}, {"msgId", "m1"}}},
      {"signal to the room", [](RoomClient* c) { c->customSignalToRoom("ev", "d"); },
       "ZRTC:Signal:CustomSignalToRoom", {{"appData", {{"data", "d"}}}, {"eventName", "ev"}}},
      {"signal to a peer", [](RoomClient* c) { c->customSignalToPeer(7, "ev", "{\"x\":1}"); },
       "ZRTC:Signal:CustomSignalToPeer",
       {{"appData", {{"data", "{\"x\":1}"}}}, {"eventName", "ev"}, {"targetPeerId", "7"}}},
      {"remove a peer", [](RoomClient* c) { c->removePeer(42, ""); }, "ZRTC:Signal:UserRemovePeer",
       {{"appData", {{"data", ""}}}, {"targetPeerId", "42"}}},
      {"mute the room", [](RoomClient* c) { c->audioMuteToRoom("x"); }, "ZRTC:Signal:AudioMuteToRoom",
       {{"appData", {{"data", "x"}}}}},
      {"mute a peer", [](RoomClient* c) { c->audioMuteToPeer(8, "x"); }, "ZRTC:Signal:AudioMuteToPeer",
       {{"appData", {{"data", "x"}}}, {"targetPeerId", "8"}}},
      {"close the room's video", [](RoomClient* c) { c->videoCloseToRoom("x"); }, "ZRTC:Signal:VideoCloseToRoom",
       {{"appData", {{"data", "x"}}}}},
      {"close a peer's video", [](RoomClient* c) { c->videoCloseToPeer(9, "x"); }, "ZRTC:Signal:VideoCloseToPeer",
       {{"appData", {{"data", "x"}}}, {"targetPeerId", "9"}}},
      {"forbid chat", [](RoomClient* c) { c->forbiddenChatToRoom("x"); }, "ZRTC:Signal:ForbiddenChatToRoom",
       {{"appData", {{"data", "x"}}}}},
      {"allow chat", [](RoomClient* c) { c->unForbiddenChatToRoom("x"); }, "ZRTC:Signal:UnforbiddenChatToRoom",
       {{"appData", {{"data", "x"}}}}},
      {"start a mix", [](RoomClient* c) { c->mixStream(R"({"layout":[1,2]})"); }, "ZRTC:Signal:StartMixStream",
       {{"layout", {1, 2}}}},
      {"update a mix", [](RoomClient* c) { c->updateMixStream(R"({"layout":[2]})"); },
       "ZRTC:Signal:UpdateMixStream", {{"layout", {2}}}},
      {"close a mix without a push address", [](RoomClient* c) { c->unMixStream(1001, "d1", ""); },
       "ZRTC:Signal:CloseMixStream", {{"destStreamId", "d1"}, {"roomId", "1001"}}},
      {"close a mix with a push address", [](RoomClient* c) { c->unMixStream(42, "d1", "rtmp://x"); },
       "ZRTC:Signal:CloseMixStream", {{"destStreamId", "d1"}, {"roomId", "42"}, {"toPushStreamUrl", "rtmp://x"}}},
      {"live relay on", [](RoomClient* c) { c->StartLiveConnectMcu(R"({"bizType":1,"mix":{}})"); },
       "ZRTC:Signal:StartLiveConnectMcu", {{"bizType", 1}, {"mix", json::object()}}},
      {"live relay off", [](RoomClient* c) { c->StopLiveConnectMcu(R"({"bizType":1})"); },
       "ZRTC:Signal:StopLiveConnectMcu", {{"bizType", 1}}},
      {"forwarding on", [](RoomClient* c) { c->StartUserStreamForwarding(R"({"dstRoomId":"r2"})"); },
       "ZRTC:Signal:StartUserStreamForwarding", {{"dstRoomId", "r2"}}},
      {"forwarding off", [](RoomClient* c) { c->StopUserStreamForwarding(R"({"dstRoomId":"r2"})"); },
       "ZRTC:Signal:StopUserStreamForwarding", {{"dstRoomId", "r2"}}},
      {"forwarding left", [](RoomClient* c) { c->ExitRoomsUserStreamForwarding(R"({"userRoomIds":["r2"]})"); },
       "ZRTC:Signal:ExitRoomsUserStreamForwarding", {{"userRoomIds", {"r2"}}}},
      {"custom stream type", [](RoomClient* c) { c->UpdateCustomStreamType(7, "s1", "board"); },
       "ZRTC:Signal:UpdateCustomStreamType", {{"customStreamType", "board"}, {"peerId", "7"}, {"streamId", "s1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.clear();
    c.call(client_.get());
    // The posted commands have merely been queued until this point. The two custom signals wait
    // for their request by themselves, but their answers still need the flush.
    Flush();
    std::vector<SignalScript::Call> sent = Sent();
    // Exactly one: a command that sent nothing, or sent twice, stops the test here before the body
    // is read.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, c.name);
    EXPECT_EQ(WithoutRequestId(sent[0].body), c.body);
    // The id was left out of the comparison above, so its presence is checked apart: a request
    // without one would otherwise pass.
    EXPECT_TRUE(sent[0].body.value("requestId", "").size() > 0);
  }
  // None of these reports anything, whatever the server answers.
  EXPECT_TRUE(listener_.snapshot().empty());
}

TEST_F(RoomClientMessagesTest, CallerDocumentsKeepTheirRequestIdAndOnlyObjectsAreSent) {
  Connect();
  client_->StartLiveConnectMcu(R"({"requestId":"r-1","bizType":1})");
  // An array, broken JSON, a bare string and an empty text, each through two methods: eight calls
  // that must leave no request behind.
  for (const char* text : {"[1,2]", "not json", "\"text\"", ""}) {
    client_->mixStream(text);
    client_->StartUserStreamForwarding(text);
  }
  Flush();
  std::vector<SignalScript::Call> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Compared with the id still in: "r-1" came from the caller and must not be replaced by a
  // generated one.
  EXPECT_EQ(sent[0].body, json({{"requestId", "r-1"}, {"bizType", 1}}));
}

TEST_F(RoomClientMessagesTest, MessagesWithIdsHandTheIdBackOnEitherOutcome) {
  Connect();
  std::vector<std::pair<std::string, int>> results;
  // Filled on the room thread and read after a flush, which is what makes the plain vector enough.
  auto callback = [&results](const std::string& id, int code) { results.emplace_back(id, code); };
  client_->sendMsgToRoom("hi", "", callback);
  client_->sendMsgToPeer(7, "hi", "g1", callback);
  client_->sendMsgToPeer(7, "hi", "g1", callback);
  Flush();
  std::vector<SignalScript::Call> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(sent[0].name, "ZRTC:Signal:SendMessageToRoom");
  // An empty group id is left out of the body, not sent as an empty text; a revoke differs and
  // does send it.
  EXPECT_FALSE(sent[0].body.contains("groupId"));
  EXPECT_EQ(sent[1].body["groupId"], "g1");
  EXPECT_EQ(sent[1].body["peerId"], "7");
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string id = sent[i].body.value("msgId", "");
    EXPECT_TRUE(IsUuid4(id)) << id;
    // The id handed back must be the one that went out in the same request, in the same order,
    // with 0 for success.
    EXPECT_EQ(results[i], std::make_pair(id, 0));
  }
  // Same peer, text and group, yet two messages: a shared id would make it impossible to revoke
  // just one.
  EXPECT_NE(sent[1].body["msgId"], sent[2].body["msgId"]);

  // A failure carries the same id and the signalling code; so does a failed revoke (its id, not the
  // server's message).
  results.clear();
  // Set after the first three sends were answered, so their successes are not affected.
  FailRequestsNamed("ZRTC:Signal:SendMessageToRoom", -1503);
  client_->sendMsgToRoom("hi", "", callback);
  Flush();
  ASSERT_EQ(results.size(), 1u);
  // The script still holds the earlier requests, so the failed one is the last of them.
  EXPECT_EQ(results[0], std::make_pair(Sent().back().body.value("msgId", ""), -1503));
  FailRequestsNamed("ZRTC:Signal:RevokeMessage", -1500);
  client_->revokeMsg("m1", "", callback);
  // A failed request with a null callback must pass quietly; that is why the results below number
  // two and not three.
  client_->revokeMsg("m2", "g", nullptr);
  Flush();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], std::make_pair(std::string("m1"), -1500));
}

TEST_F(RoomClientMessagesTest, PlainMessagesTellTheirListenerOnce) {
  Connect();
  RecordingMessageListener ok, failed;
  client_->sendToRoom("hi", &ok);
  // No listener at all: the answer must be dealt with without calling through the null pointer.
  client_->sendToPeer(7, "hi", nullptr);
  Flush();
  // Placed after the flush, so the two sends above have succeeded before this request name begins
  // to fail.
  FailRequestsNamed("ZRTC:Signal:SendMessageToPeer", -1503);
  client_->sendToPeer(7, "hi", &failed);
  Flush();
  EXPECT_EQ(ok.successes, 1);
  EXPECT_TRUE(ok.failures.empty());
  EXPECT_EQ(failed.successes, 0);
  // One entry with the signalling code unchanged; a second entry would mean the listener was told
  // twice.
  EXPECT_EQ(failed.failures, std::vector<int>({-1503}));
  // Plain sends have no message id to offer, and the body must leave both members out rather than
  // carry empty texts.
  for (const SignalScript::Call& call : Sent()) {
    EXPECT_FALSE(call.body.contains("msgId"));
    EXPECT_FALSE(call.body.contains("groupId"));
  }
}

// ---- Notifications passed on

TEST_F(RoomClientMessagesTest, NotificationsReachTheListenerWithTheirText) {
  Connect();
  struct Case {
    const char* name;
    int code;
    int type;
    bool passesText;
  };
  // The types are written as numbers, not taken from the labels, so a change of a label's value
  // shows up here as a failure for the application's side.
  const Case cases[] = {
      {"ZRTC:Client:UpdateNickName", 1, 14, true},
      {"ZRTC:Client:ReceiveUserMessage", 1, 16, true},
      {"ZRTC:Client:RevokeMessage", 1, 17, true},
      {"ZRTC:Client:ForbiddenChatToRoom", 1, 23, true},
      {"ZRTC:Client:UnforbiddenChatToRoom", 1, 24, true},
      {"ZRTC:Client:CustomSignalToRoom", 1, 25, true},
      {"ZRTC:Client:CustomSignalToPeer", 1, 26, true},
      {"ZRTC:Client:VideoConsumeDowngrade", -1701, 27, false},
      {"ZRTC:Client:UpdateCustomStreamType", 1, 30, true},
      {"ZRTC:Signal:StartMixStream", 1, 51, true},
      {"ZRTC:Signal:UpdateMixStream", 1, 52, true},
  };
  const std::string text = R"({"fromPeer":{"peerId":"7","nickName":"bob"},"msg":"hi \u00e9"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_.clear();
    Push(c.name, text);
    std::vector<RecordingListener::Response> got = listener_.snapshot();
    // One notice gives one report, the downgrade included, although that one comes under an error
    // code and without its text.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, c.code);
    EXPECT_EQ(got[0].type, c.type);
    EXPECT_EQ(got[0].json, c.passesText ? text : "");
  }
  // A removed peer hears the end of its link; the notice itself reports nothing.
  listener_.clear();
  Push("ZRTC:Client:Removed", text);
  EXPECT_TRUE(listener_.snapshot().empty());
}

TEST_F(RoomClientMessagesTest, ServerVolumesArePassedOnOnlyWhenNotMeasuredLocally) {
  for (const char* local : {"", "false"}) {
    SCOPED_TRACE(local);
    // Set before Connect, which makes a new client for each round.
    settings({{"get_audio_volumes_on_local", local}});
    Connect();
    Push("ZRTC:Client:AudioVolumes", R"({"volumes":[]})");
    const auto got = listener_.codes();
    if (std::string(local) == "false") {
      // Code 1 and type 15, once: with local measuring switched off the server's figures go
      // through.
      EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 15}}));
    } else {
      EXPECT_TRUE(got.empty());
    }
    // No records were added, so the client can go without releasing the registry first.
    client_.reset();
  }
}

// ---- Moderation notices

TEST_F(RoomClientMessagesTest, RoomWideNoticesActUnlessThisPeerIssuedThem) {
  // type also tells which kind of producer is at stake: 19 is the audio notice, 21 the video one.
  struct Case {
    const char* what;
    const char* name;
    std::string text;
    bool acts;
    int type;
  };
  const std::vector<Case> cases = {
      {"own mute", "ZRTC:Client:AudioMuteToRoom", R"({"fromPeer":{"peerId":"42","nickName":"u1"}})", false, 19},
      {"same id, other nick name", "ZRTC:Client:AudioMuteToRoom", R"({"fromPeer":{"peerId":"42","nickName":"U1"}})",
       true, 19},
      {"another peer", "ZRTC:Client:AudioMuteToRoom", R"({"fromPeer":{"peerId":"7","nickName":"u1"}})", true, 19},
      {"no issuer", "ZRTC:Client:AudioMuteToRoom", R"({"appData":{}})", false, 19},
      {"numeric peer id", "ZRTC:Client:AudioMuteToRoom", R"({"fromPeer":{"peerId":7,"nickName":"bob"}})", false, 19},
      {"peer id not a number", "ZRTC:Client:AudioMuteToRoom", R"({"fromPeer":{"peerId":"x7","nickName":"b"}})",
       false, 19},
      {"not JSON", "ZRTC:Client:AudioMuteToRoom", "{{", false, 19},
      {"own video close", "ZRTC:Client:VideoCloseToRoom", R"({"fromPeer":{"peerId":"42","nickName":"u1"}})", false,
       21},
      {"video close by another", "ZRTC:Client:VideoCloseToRoom", R"({"fromPeer":{"peerId":"8","nickName":"c"}})",
       true, 21},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both kinds are present in every round, so each case also shows that the other kind is left
    // alone.
    AddProducer(StreamType::kAudio, "a1");
    AddProducer(StreamType::kVideo, "v1");
    listener_.clear();
    Push(c.name, c.text);
    const bool audio = c.type == 19;
    // The producer is gone only where the notice acts and is of this kind. Own mute: acts is
    // false, so "a1" must stay. Mute by peer 7: acts and audio are true, so "a1" must be gone and
    // "v1" still there.
    EXPECT_EQ(HasProducer("a1"), !(c.acts && audio));
    EXPECT_EQ(HasProducer("v1"), !(c.acts && !audio));
    std::vector<RecordingListener::Response> got = listener_.snapshot();
    // An ignored notice is not reported either, whether it was this peer's own or had no readable
    // issuer.
    ASSERT_EQ(got.size(), c.acts ? 1u : 0u);
    if (c.acts) {
      EXPECT_EQ(got[0].code, 1);
      EXPECT_EQ(got[0].type, c.type);
      EXPECT_EQ(got[0].json, c.text);
    }
    // Empties the registry, so the next round can add "a1" and "v1" again under the same ids.
    OnRoomThread([this] { client_->roomManagerForTesting()->releaseRoom(); });
  }
  // The closed producers are not announced as closed: the server stopped them already.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RoomClientMessagesTest, PeerNoticesCloseEveryProducerOfTheirKind) {
  Connect();
  // Two records of one kind: stopping after the first would leave "screen" behind.
  AddProducer(StreamType::kVideo, "cam");
  AddProducer(StreamType::kVideo, "screen");
  AddProducer(StreamType::kAudio, "mic");
  // Not JSON on purpose: a notice aimed at this peer is obeyed without reading its issuer.
  Push("ZRTC:Client:VideoCloseToPeer", "any text");
  EXPECT_FALSE(HasProducer("cam"));
  EXPECT_FALSE(HasProducer("screen"));
  EXPECT_TRUE(HasProducer("mic"));
  Push("ZRTC:Client:AudioMuteToPeer", "{}");
  EXPECT_FALSE(HasProducer("mic"));
  // Without a producer of the kind left, the notice is still reported.
  Push("ZRTC:Client:AudioMuteToPeer", "{}");
  // Type 22 for the video notice, then 20 twice: the second mute found nothing to drop and is
  // reported all the same.
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{1, 22}, {1, 20}, {1, 20}}));
  EXPECT_EQ(listener_.snapshot()[0].json, "any text");
  EXPECT_TRUE(Sent().empty());
}

// ---- Pause and resume

TEST_F(RoomClientMessagesTest, ProducerPauseSkipsWhatItCannotPauseAndSendsOneRequestPerStream) {
  Connect();
  const std::string a = AddProducer(StreamType::kAudio, "a");
  const std::string b = AddProducer(StreamType::kVideo, "b");
  AddDataProducer("d");
  // Lists that are empty, absent, null or no array, documents that are no object, and a last one
  // whose entries are an unknown stream, a data stream and a number. None may send a request or
  // pause "a".
  for (const char* text : {R"({"streamIds":[]})", "{}", R"({"streamIds":null})", R"({"streamIds":"a"})", "[1]",
                           "not json", R"({"streamIds":["missing","d",7]})"}) {
    SCOPED_TRACE(text);
    // The result says the call was taken, not that anything was paused; the text is judged later
    // on the room thread.
    EXPECT_EQ(client_->pauseProducer(text), 1);
    Flush();
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(ProducerPaused("a"));
  }
  // The unknown stream comes first, to show that skipping it does not end the walk.
  const std::string both = R"({"streamIds":["missing","b","a"]})";
  EXPECT_EQ(client_->pauseProducer(both), 1);
  Flush();
  EXPECT_TRUE(ProducerPaused("a") && ProducerPaused("b"));
  std::vector<SignalScript::Call> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "ZRTC:Signal:PauseProducer");
  // b before a: the requests follow the order of the caller's list, not the order in which the
  // records were added. They name the producer id, not the stream id.
  EXPECT_EQ(WithoutRequestId(sent[0].body), json({{"producerId", b}}));
  EXPECT_EQ(WithoutRequestId(sent[1].body), json({{"producerId", a}}));
  script_.clear();
  // Names one of the two paused streams; "b" must stay paused.
  client_->resumeProducer(R"({"streamIds":["a"]})");
  Flush();
  EXPECT_FALSE(ProducerPaused("a"));
  EXPECT_TRUE(ProducerPaused("b"));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].name, "ZRTC:Signal:ResumeProducer");
  EXPECT_TRUE(listener_.snapshot().empty());
}

TEST_F(RoomClientMessagesTest, AFailedPauseReportsItsCodeWithTheCallersTextAndKeepsTheLocalStep) {
  Connect();
  AddProducer(StreamType::kAudio, "a");
  sfuclient::Consumer* consumer = AddConsumer(StreamType::kVideo, "v", "c1");
  struct Case {
    const char* request;
    std::function<int(RoomClient*, std::string)> call;
    int code;
    int type;
  };
  // Each operation has its own error code and type. The order counts too: each pause comes before
  // the matching resume, which so starts from a paused stream.
  const Case cases[] = {
      {"ZRTC:Signal:PauseProducer", [](RoomClient* c, std::string t) { return c->pauseProducer(t); }, -1210, 41},
      {"ZRTC:Signal:ResumeProducer", [](RoomClient* c, std::string t) { return c->resumeProducer(t); }, -1211, 42},
      {"ZRTC:Signal:PauseConsumer", [](RoomClient* c, std::string t) { return c->pauseConsumer(t); }, -1212, 43},
      {"ZRTC:Signal:ResumeConsumer", [](RoomClient* c, std::string t) { return c->resumeConsumer(t); }, -1213, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    listener_.clear();
    FailRequestsNamed(c.request, -1500);
    // Types 41 and 42 concern the producer "a", 43 and 44 the consumer "v". The first text is
    // {"streamIds":["a"], "x": 1}; the extra member and the blanks show that the caller's own text
    // comes back, not a rewritten one.
    const std::string text = std::string(R"({"streamIds":[")") + (c.type < 43 ? "a" : "v") + R"("], "x": 1})";
    EXPECT_EQ(c.call(client_.get(), text), 1);
    Flush();
    std::vector<RecordingListener::Response> got = listener_.snapshot();
    ASSERT_EQ(got.size(), 1u);
    // The operation's own code is reported, -1210 for instance, and not the -1500 of the
    // signalling layer.
    EXPECT_EQ(got[0].code, c.code);
    EXPECT_EQ(got[0].type, c.type);
    EXPECT_EQ(got[0].json, text);
    // For the two pauses the local stream must be paused although the server refused: the local
    // step is not undone.
    const bool paused = c.type == 41 ? ProducerPaused("a") : c.type == 43 ? consumer->IsPaused() : false;
    EXPECT_EQ(paused, c.type == 41 || c.type == 43);
  }
}

TEST_F(RoomClientMessagesTest, AConsumerNotArrivedYetIsResumedOnTheServerOnly) {
  Connect();
  // The empty consumer id makes a record with no consumer in it.
  AddConsumer(StreamType::kVideo, "pending", "");
  // Neither stream gives a request: one has no consumer to pause yet, the other has no record.
  client_->pauseConsumer(R"({"streamIds":["pending","unknown"]})");
  Flush();
  EXPECT_TRUE(Sent().empty());
  client_->resumeConsumer(R"({"streamIds":["pending","unknown"]})");
  Flush();
  std::vector<SignalScript::Call> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "ZRTC:Signal:ResumeConsumer");
  // The resume does go out for the pending record, with the empty id it holds at this time; the
  // unknown stream adds none.
  EXPECT_EQ(WithoutRequestId(sent[0].body), json({{"consumerId", ""}}));
}

TEST_F(RoomClientMessagesTest, AdaptiveSubscriptionHearsBeforeAPauseAndAfterAResume) {
  Connect();
  // The receiver's parameters carry one encoding: the one SSRC it receives on.
  sfuclient::Consumer* consumer = AddConsumer(StreamType::kVideo, "v", "c1", {1111});
  // From here each notice also records whether this consumer was paused when it came.
  factory_->watch(consumer);
  client_->pauseConsumer(R"({"streamIds":["v"]})");
  Flush();
  EXPECT_TRUE(consumer->IsPaused());
  client_->resumeConsumer(R"({"streamIds":["v"]})");
  Flush();
  EXPECT_FALSE(consumer->IsPaused());
  std::vector<RecordingFactory::Call> calls = factory_->calls();
  ASSERT_EQ(calls.size(), 2u);
  // Pausing: told while the consumer still runs; resuming: told once it runs again.
  EXPECT_TRUE(calls[0].pause);
  EXPECT_FALSE(calls[1].pause);
  // Not paused in both cases: a notice sent after the pause, or before the resume, would show true
  // here.
  for (const RecordingFactory::Call& call : calls) {
    EXPECT_EQ(call.ssrc, 1111u);
    EXPECT_FALSE(call.consumerPaused);
  }
  std::vector<SignalScript::Call> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The server is told by consumer id, while the factory is told by SSRC.
  EXPECT_EQ(WithoutRequestId(sent[0].body), json({{"consumerId", "c1"}}));
}

TEST_F(RoomClientMessagesTest, AdaptiveSubscriptionIsNotToldWhenOff) {
  // SetUp has switched this on, so the table is replaced and the configuration reset before the
  // client is made.
  Tuning() = {{"enable_mas", "false"}};
  ZRtcGlobalConfig::ResetInstanceForTesting();
  Connect();
  AddConsumer(StreamType::kVideo, "v", "c1", {1111});
  client_->pauseConsumer(R"({"streamIds":["v"]})");
  client_->resumeConsumer(R"({"streamIds":["v"]})");
  Flush();
  EXPECT_TRUE(factory_->calls().empty());
  // The pause and the resume still reach the server; just the factory is left out.
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(RoomClientMessagesTest, ReceivedAudioPausesByTheRoomTemplate) {
  struct Case {
    int roomTemplate;
    bool pausedLocally;
    size_t requests;
  };
  // Template 1 pauses the consumer and tells the server; template 2 pauses it without a request;
  // template 3 does neither.
  for (const Case& c : {Case{1, true, 1}, Case{2, true, 0}, Case{3, false, 0}}) {
    SCOPED_TRACE(c.roomTemplate);
    Connect(c.roomTemplate);
    sfuclient::Consumer* audio = AddConsumer(StreamType::kAudio, "a", "ca");
    // Stored as a shared channel and not named in the request, so a pause of it comes from the
    // room template alone.
    sfuclient::Consumer* channel = AddConsumer(StreamType::kAudio, "ch", "cm", {7001}, true);
    sfuclient::Consumer* video = AddConsumer(StreamType::kVideo, "v", "cv");
    EXPECT_EQ(client_->pauseConsumerAudio(R"({"streamIds":["a"]})"), 1);
    Flush();
    Flush();
    EXPECT_EQ(audio->IsPaused(), c.pausedLocally);
    // The room's audio channels are silenced only where the room hears through them.
    EXPECT_EQ(channel->IsPaused(), c.roomTemplate == 2);
    // The video stream is there to show that the audio call does not reach past its own kind.
    EXPECT_FALSE(video->IsPaused());
    EXPECT_EQ(Sent().size(), c.requests);
    client_->resumeConsumerAudio(R"({"streamIds":["a"]})");
    Flush();
    Flush();
    EXPECT_FALSE(audio->IsPaused());
    EXPECT_FALSE(channel->IsPaused());
    // The script was not cleared, so the pause is counted with the resume: 2 requests for template
    // 1, none for 2 and 3.
    EXPECT_EQ(Sent().size(), 2 * c.requests);
    // The client goes before TearDown could release its records, so it is done here, while the
    // transports behind them live.
    OnRoomThread([this] { client_->roomManagerForTesting()->releaseRoom(); });
    client_.reset();
  }
}

TEST_F(RoomClientMessagesTest, TheServersPauseAndResumeFollowTheNamedConsumer) {
  Connect();
  // Registered as kStreamVideo, which the report further down must name "video2", not "video".
  sfuclient::Consumer* video2 = AddConsumer(StreamType::kStreamVideo, "s.7.2.0.1", "c2");
  sfuclient::Consumer* audio = AddConsumer(StreamType::kAudio, "s.7.1.0.1", "c1");
  // An unknown id, a numeric id, an array, broken JSON and an empty id: each is passed over, with
  // no report and no consumer touched.
  for (const char* text : {R"({"consumerId":"nobody"})", R"({"consumerId":7})", "[]", "{{", R"({"consumerId":""})"}) {
    Push("ZRTC:Client:PauseConsumer", text);
  }
  EXPECT_TRUE(listener_.snapshot().empty());
  EXPECT_FALSE(video2->IsPaused() || audio->IsPaused());

  // The extra member must not appear in the report, which is built from the record and not from
  // the notice.
  Push("ZRTC:Client:PauseConsumer", R"({"consumerId":"c2","extra":true})");
  EXPECT_TRUE(video2->IsPaused());
  EXPECT_FALSE(audio->IsPaused());
  Push("ZRTC:Client:ResumeConsumer", R"({"consumerId":"c2"})");
  EXPECT_FALSE(video2->IsPaused());
  Push("ZRTC:Client:PauseConsumer", R"({"consumerId":"c1"})");
  std::vector<RecordingListener::Response> got = listener_.snapshot();
  // Three reports for pause, resume and pause, and none from the five notices above.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::make_pair(got[0].code, got[0].type), std::make_pair(1, 12));
  // The notice names a consumer id, but the owner knows streams, so the report gives kind, peer
  // and stream id instead.
  EXPECT_EQ(got[0].json, R"({"kind":"video2","peerId":"7","streamId":"s.7.2.0.1"})");
  EXPECT_EQ(std::make_pair(got[1].code, got[1].type), std::make_pair(1, 13));
  EXPECT_EQ(got[2].json, R"({"kind":"audio","peerId":"7","streamId":"s.7.1.0.1"})");
  // The server is not answered.
  EXPECT_TRUE(Sent().empty());
}

}  // namespace messages_unittest
}  // namespace room
}  // namespace client
}  // namespace zrtc
