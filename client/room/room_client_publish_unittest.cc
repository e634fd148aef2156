// Publishing and data streams over a scripted server: the codec options and encodings, the produce and
// data-produce bodies, the records and reports, the refusals and their codes, unpublishing, the server's
// closing of producers, the data-stream subscriptions and the received messages. The transports are the
// transport client's real ones on a loopback factory; nothing answers their candidates, which producing and
// consuming do not need. The same roads against the local service are in test/room/.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_test_util.h"
#include "client/stream/transport_test_util.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_log.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace room {
namespace room_client_publish_unittest {

using json = nlohmann::json;
using testing_util::ScriptedReply;
using testing_util::SignalScript;

// The listener also keeps what the recording one ignores.
class Listener : public testing_util::RecordingListener {
 public:
  // Kept as "kind|streamId". RoomClient passes an empty kind when it unpublishes, so those entries
  // begin with the bar.
  void OnProducerClosed(std::string kind, std::string streamId) override {
    // The callbacks come on the room thread while the test thread reads, so every access to these
    // lists takes the base class's mutex.
    std::lock_guard<std::mutex> lock(mutex);
    closed.push_back(kind + "|" + streamId);
  }
  void OnNewDataConsumer(std::string peerId, std::string streamId) override {
    std::lock_guard<std::mutex> lock(mutex);
    dataConsumers.push_back(peerId + "|" + streamId);
  }
  void OnDataConsumerClosed(std::string peerId, std::string streamId) override {
    std::lock_guard<std::mutex> lock(mutex);
    dataConsumersClosed.push_back(peerId + "|" + streamId);
  }
  void OnDataMessage(std::string streamId, std::string label, unsigned char* data, unsigned long size,
                     bool binary) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Built from pointer and size, since the payload is not a terminated string and may hold any
    // byte.
    messages.push_back(streamId + "|" + label + "|" + std::string(reinterpret_cast<char*>(data), size) + "|" +
                       (binary ? "binary" : "text"));
  }
  void OnKeyFrameRequested(std::string streamId) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Both kinds of encoder feedback go into one list, so a test can check their order as well as
    // their presence.
    feedback.push_back("key " + streamId);
  }
  void OnTargetBitrateUpdated(std::string streamId, unsigned int bitrate) override {
    std::lock_guard<std::mutex> lock(mutex);
    feedback.push_back("bitrate " + streamId + " " + std::to_string(bitrate));
  }
  // Returns a copy made under the lock, so the caller can examine it while the room thread goes on
  // appending.
  template <typename T>
  T read(const T& field) {
    std::lock_guard<std::mutex> lock(mutex);
    return field;
  }
  std::vector<std::string> closed, dataConsumers, dataConsumersClosed, messages, feedback;
};

// The peer id is 0 on purpose: the 42 that the tests expect in reports comes from the Connect push
// in joinOnline. The user id and nickname here are what the publish report repeats.
json JoinDocument() {
  return json::parse(R"({
    "authInfo": {"token": "tok", "userId": "u1", "nickName": "nick", "appId": "app1", "roomId": 1001,
                 "peerId": 0, "roomTemplate": 1, "controlVersion": 1},
    "deviceInfo": {"deviceId": "dev-1", "deviceType": "phone", "osVersion": "os-9"}})");
}

// Runs a real RoomClient with real transports against a scripted server. A test calls joinOnline,
// then publish or push, each of which flushes the room thread, and then looks at the script's
// calls, the listener's lists, the records and the trace codes.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration store comes first because settings() writes into it.
    config_manager::DispatchConfig::getInstance()->init(dir_.path());
    settings({});
    signal::setHttpHost("https://127.0.0.1:1");
    setGlobalConfigValueGetter([this](const std::string& key) {
      auto it = tuning_.find(key);
      return it == tuning_.end() ? std::string() : it->second;
    });
    // The getter is installed before the reset, so the next Instance() reads tuning_ and not
    // values left by an earlier test.
    ZRtcGlobalConfig::ResetInstanceForTesting();
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& items) {
      std::lock_guard<std::mutex> lock(eventsMutex_);
      // An event is kept as its first two items joined by a bar, such as "320017|video/H264"; one
      // with a single item is kept without a bar.
      if (type == "rtcEvent" && !items.empty()) events_.push_back(items[0] + (items.size() > 1 ? "|" + items[1] : ""));
    });
    rtc::TraceLog::Instance()->Enable(true);
    // The trace log is shared by the whole process; codes from an earlier test would otherwise
    // answer traceCode here.
    rtc::TraceLog::Instance()->ClearForTesting();
    script_.setResponder([this](const std::string& name, const json& body) { return reply(name, body); });
    factory_ = webrtc::test::CreateLoopbackFactory();
    ASSERT_TRUE(factory_);
  }
  // The client goes first, while the tracks, the factory and the callbacks it may still use exist.
  // The global callbacks capture this fixture and have to be taken out before it is destroyed.
  void TearDown() override {
    client_.reset();
    audio_ = nullptr;
    video_ = nullptr;
    factory_ = nullptr;
    setGlobalEventReportCallback(nullptr);
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
    rtc::TraceLog::Instance()->Enable(false);
    signal::setHttpHost("");
    settings({});
  }
  // The two signalling keys are added to each set of items, so a test that changes the
  // configuration still stays on the local address and on socket.io.
  void settings(json items) {
    items["rtc_signal_server_host"] = "wss://127.0.0.1:9";
    items["rtc_udp_signal"] = "0";
    testing_util::setConfigItems(items);
  }

  // The server: transports and capabilities as usual; produce answers as `produce_` says.
  ScriptedReply reply(const std::string& name, const json& body) {
    if (name == "ZRTC:Signal:GetRtpCapabilities") return ScriptedReply::Data({{"rtpCapabilities", testing_util::RouterCaps()}});
    // The send transport is "st1" and the receive transport "rt1". The produce bodies and stream
    // names are checked against "st1".
    if (name == "ZRTC:Signal:CreateWebRtcTransport")
      return ScriptedReply::Data(testing_util::ServerTransportDescription(body.value("producing", false) ? "st1" : "rt1"));
    if (name == "ZRTC:Signal:Produce" || name == "ZRTC:Signal:DataProduce") {
      std::lock_guard<std::mutex> lock(produceMutex_);
      // A failure code wins over a scripted answer, and a scripted answer wins over the generated
      // one.
      if (failWith_ != 0) return ScriptedReply::Fail(failWith_);
      // A null answer, which is the default, means "generate ids"; any object, even one that lacks
      // a key, is sent as it stands.
      if (produceAnswer_.is_object()) return ScriptedReply::Data(produceAnswer_);
      // The counter is shared by audio, video and data: audio then video gives "1001.42.audio.1"
      // and "1001.42.video.2". It is not reset by a new join.
      const std::string id = "1001.42." + std::string(name == "ZRTC:Signal:Produce" ? body.value("kind", "") : "data") +
                             "." + std::to_string(++produced_);
      return ScriptedReply::Data({{"streamId", id}, {"producerId", "p-" + id}});
    }
    // Other requests get an empty object, which is enough for the client to go on.
    return ScriptedReply::Data(json::object());
  }
  // Calling it with json() and no code brings the generated answers back. The lock is needed
  // because reply() may read these on another thread.
  void answerProduceWith(json answer, int failWith = 0) {
    std::lock_guard<std::mutex> lock(produceMutex_);
    produceAnswer_ = std::move(answer);
    failWith_ = failWith;
  }

  // Joined and online over socket.io, with both transports.
  void joinOnline() {
    // The old client is destroyed before the new one is made, as both use the same script and
    // listener. A test may therefore join several times and begin each round without records.
    client_.reset();
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
    // The count runs on over all joins, so a repeated join waits for one more connection and not
    // for the first.
    const int before = script_.connects();
    client_->joinRoom(JoinDocument().dump(), factory_);
    // Gives the connection about one second, 500 turns of 2 ms, and flushes on each turn so that
    // posted work can proceed.
    for (int i = 0; i < 500 && script_.connects() <= before; ++i) {
      client_->flushForTesting();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(script_.connects(), before);
    // Order matters: Connect assigns the peer id 42, and the JoinRoom answer then brings the
    // client online. Publishing before that is refused with -1201.
    push("ZRTC:Client:Connect", R"({"connectResult":true,"sid":"s1","sRoomId":"1001","peerId":"42"})");
    client_->flushForTesting();
    push("ZRTC:Signal:JoinRoom", "{}");
    ASSERT_TRUE(client_->isOnlineForTesting());
    // What joining itself reported and requested is wiped, so tests can count from zero.
    listener_.clear();
    script_.clear();
  }
  void push(const std::string& name, const std::string& data) {
    script_.push(name, data);
    // The handlers have run when push returns, which lets a test check the result on the next
    // line.
    client_->flushForTesting();
  }

  // The fixture's reference keeps the track alive behind the raw pointer returned. A second call
  // replaces it, so the earlier raw pointer must not be used afterwards unless a producer still
  // holds the track.
  webrtc::MediaStreamTrackInterface* audioTrack(const std::string& id = "mic") {
    audio_ = factory_->CreateAudioTrack(id, factory_->CreateAudioSource(cricket::AudioOptions()).get());
    return audio_.get();
  }
  webrtc::MediaStreamTrackInterface* videoTrack(const std::string& id = "cam") {
    video_ = factory_->CreateVideoTrack(id, factory_->CreateVideoSource(false).get());
    return video_.get();
  }
  // Publishes and waits for the task (the produce request is answered inside it).
  void publish(webrtc::MediaStreamTrackInterface* track, const json& appData,
               std::vector<webrtc::RtpEncodingParameters>* encodings = nullptr) {
    // The 1 shows no more than that the task was posted; failures inside the task have to be
    // looked for in the listener, the records or the trace.
    ASSERT_EQ(client_->publishStream(track, encodings, appData.dump()), 1);
    client_->flushForTesting();
  }

  // Runs on the room thread: (kind, stream id, producer id, holds a producer, screen).
  struct Record {
    int kind;
    std::string streamId, producerId, label;
    bool producer, screen;
  };
  // The records belong to the room thread, so they are copied there and the test gets plain
  // values.
  std::vector<Record> records() {
    return client_->roomClientThreadForTesting()->Invoke<std::vector<Record>>(RTC_FROM_HERE, [this] {
      std::vector<Record> out;
      // The walk leaves out the type it is given. kUndefined matches no record these tests make,
      // so audio, video and data all appear.
      client_->roomManagerForTesting()->forEachProducerUnType(stream::StreamType::kUndefined,
                                                              [&](stream::StreamProducerInfo* info) {
        // A data stream keeps its producer in a different member from audio and video, so both
        // have to be asked.
        bool held = info->producerWrapper_ &&
                    (info->producerWrapper_->producer || (info->dataWrapper() && info->dataWrapper()->dataProducer));
        out.push_back({info->kind, info->streamId, info->getProducerId(), info->label(), held, info->isScreen});
      });
      return out;
    });
  }
  json lastBody(const std::string& name) {
    auto calls = script_.callsNamed(name);
    // A null value tells a test that no such request was sent; the request id is removed because
    // it differs from call to call.
    if (calls.empty()) return json();
    json body = calls.back().body;
    body.erase("requestId");
    return body;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return events_;
  }
  int traceCode(const std::string& tag) {
    rtc::TraceLog::Entry entry;
    // Gives the last code under the tag, so it shows where a publish attempt stopped: 110 is
    // reported, 108 is no producer. 0 means that nothing was traced.
    return rtc::TraceLog::Instance()->Last(tag, &entry) ? entry.code : 0;
  }

  testing_util::TempDir dir_;
  // The script and the listener are declared before the client and so outlive it when the fixture
  // is destroyed.
  SignalScript script_;
  Listener listener_;
  // Not guarded by a lock; tests change it before resetting the global configuration.
  std::map<std::string, std::string> tuning_;
  std::mutex eventsMutex_;
  std::vector<std::string> events_;
  // Guards the scripted answer, the failure code and the counter together.
  std::mutex produceMutex_;
  json produceAnswer_;
  int failWith_ = 0;
  int produced_ = 0;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> audio_;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> video_;
  std::shared_ptr<RoomClient> client_;
};

// ---- Codec options and encodings

TEST_F(PublishTest, AudioCodecOptionsAreStereoOnlyForANonZeroInteger) {
  // No join is needed, as the options depend on nothing but the argument.
  client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
  const json mono = json::parse(R"({"opusStereo":false,"opusDtx":true,"opusFec":true,"opusMaxPlaybackRate":16000,
                                    "opusMaxAverageBitrate":32000})");
  const json stereo = json::parse(R"({"opusStereo":true,"opusDtx":true,"opusFec":true})");
  struct Case {
    json appData;
    json expected;
  };
  // The integer 1 and the float 1.0 are different cases here: JSON keeps them as different number
  // types, and only the integer selects stereo.
  for (const Case& c : {Case{json::object(), mono}, Case{{{"stereo", 0}}, mono}, Case{{{"stereo", "1"}}, mono},
                        Case{{{"stereo", 1.0}}, mono}, Case{{{"stereo", 1}}, stereo}, Case{{{"stereo", -2}}, stereo},
                        Case{json("not an object"), mono}}) {
    EXPECT_EQ(client_->generateAudioCodecOptions(c.appData), c.expected) << c.appData.dump();
  }
}

TEST_F(PublishTest, VideoCodecOptionsRaiseTheBitratesByHalfOnlyFor1080) {
  struct Case {
    std::map<std::string, std::string> tuning;
    json appData;
    json expected;
  };
  const std::vector<Case> cases = {
      {{}, {{"resolution", "720"}}, {{"videoGoogleStartBitrate", 1000}, {"videoGoogleMaxBitrate", 4000},
                                     {"videoGoogleMinBitrate", 300}, {"preferCodec", "H264"}}},
      {{}, {{"resolution", "1080"}, {"preferCodec", "VP8"}},
       {{"videoGoogleStartBitrate", 1500}, {"videoGoogleMaxBitrate", 6000}, {"videoGoogleMinBitrate", 450},
        {"preferCodec", "VP8"}}},
      // Truncated toward zero.
      {{{"video_goog_start_bitrate", "1001"}, {"video_goog_max_bitrate", "3"}, {"video_goog_min_bitrate", "1"}},
       {{"resolution", "1080"}},
       {{"videoGoogleStartBitrate", 1501}, {"videoGoogleMaxBitrate", 4}, {"videoGoogleMinBitrate", 1},
        {"preferCodec", "H264"}}},
      // A resolution that is not a text is not 1080.
      {{}, {{"resolution", 1080}}, {{"videoGoogleStartBitrate", 1000}, {"videoGoogleMaxBitrate", 4000},
                                    {"videoGoogleMinBitrate", 300}, {"preferCodec", "H264"}}},
  };
  for (const Case& c : cases) {
    // The tuning values are taken over when the global instance is made, so each case changes the
    // map first and resets afterwards. An empty map gives the built-in 1000, 4000 and 300.
    tuning_ = c.tuning;
    ZRtcGlobalConfig::ResetInstanceForTesting();
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
    EXPECT_EQ(client_->generateVideoCodecOptions(c.appData), c.expected) << c.appData.dump();
  }
}

TEST_F(PublishTest, VideoEncodingsByScreenCodecAndConfiguredFrameRates) {
  struct Layer {
    int fps;
    double scale;
    bool active;
    int temporal;
  };
  struct Case {
    const char* what;
    json config;
    bool screen, h265, svc;
    std::vector<Layer> expected;
    const char* event;
  };
  // -1 stands for a value that was not set. For the scale, unset and 1.0 look alike, since the
  // check reads an unset scale as 1.0.
  const Layer kDefault{-1, 1.0, true, -1};
  // The expected answer both for H.265 and for a configuration with multi layers switched off.
  const std::vector<Layer> twoLayers = {{15, 4.0, true, -1}, {20, 1.0, false, -1}};
  const std::vector<Case> cases = {
      {"screen", json::object(), true, true, true, {kDefault}, nullptr},
      {"H.265: two layers", json::object(), false, true, false, twoLayers, nullptr},
      {"defaults", json::object(), false, false, false,
       {{10, 1.0, false, -1}, {10, 1.0, true, -1}, {20, 1.0, false, -1}, {20, 1.0, false, -1}}, nullptr},
      {"three values", {{"cam_multi_stream_fps_list", "5,10,15"}}, false, false, false,
       {{10, 1.0, false, -1}, {12, 1.0, true, -1}, {15, 1.0, false, -1}, {20, 1.0, false, -1}}, nullptr},
      {"five values", {{"cam_multi_stream_fps_list", "8,9,10,11,12"}}, false, false, false,
       {{8, 1.0, false, -1}, {9, 1.0, true, -1}, {10, 1.0, false, -1}, {11, 1.0, false, -1}}, nullptr},
      {"not numbers", {{"cam_multi_stream_fps_list", "a,b,c,d"}}, false, false, false,
       {{0, 1.0, false, -1}, {0, 1.0, true, -1}, {0, 1.0, false, -1}, {0, 1.0, false, -1}}, nullptr},
      {"multi layers off", {{"enable_multi_layers", "false"}}, false, false, false, twoLayers, nullptr},
      {"H.264 SVC", {{"video_temporal_layer", "3"}}, false, false, true,
       {{10, 1.0, false, 3}, {10, 1.0, true, 3}, {20, 1.0, false, 3}, {20, 1.0, false, 3}}, "320013|H264-svc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the client is made, and with the whole set of items given anew, so a case does
    // not inherit the list or switch of the one before.
    settings(c.config);
    {
      std::lock_guard<std::mutex> lock(eventsMutex_);
      events_.clear();
    }
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
    // The flags belong to the client, so they are set on the new one in each case.
    client_->setEncoderFlagsForTesting(c.h265, c.svc);
    const std::vector<webrtc::RtpEncodingParameters> got = client_->createVideoEncodings(c.screen);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].max_framerate.value_or(-1), c.expected[i].fps);
      EXPECT_EQ(got[i].scale_resolution_down_by.value_or(1.0), c.expected[i].scale);
      EXPECT_EQ(got[i].active, c.expected[i].active);
      EXPECT_EQ(got[i].num_temporal_layers.value_or(-1), c.expected[i].temporal);
    }
    // Compares the whole list, so it also shows that every case without SVC raises no event.
    EXPECT_EQ(events(), c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{});
  }
}

// ---- Publishing

TEST_F(PublishTest, AudioAndVideoReachTheServerWithTheProduceBodyAndAreRecordedAndReported) {
  joinOnline();
  // The 250 is there to be cut: the produce body carries 100.
  publish(audioTrack(), {{"deviceType", 0}, {"highPriority", 250}});
  publish(videoTrack(), {{"deviceType", 1}, {"resolution", "360"}, {"customStreamType", "cam"}});

  const auto produces = script_.callsNamed("ZRTC:Signal:Produce");
  ASSERT_EQ(produces.size(), 2u);
  struct Expected {
    const char* kind;
    int deviceType;
    const char* resolution;
    const char* streamName;
    // A null stands for "the member is absent from the body", which is how the video without a
    // priority is sent.
    json highPriority;
    const char* customStreamType;
    size_t encodings;
  };
  const Expected expected[] = {{"audio", 0, "1", "st1audio", 100, "0", 1},
                               {"video", 1, "360", "st1video", nullptr, "cam", 4}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const json& body = produces[i].body;
    // Must be synchronous: the producer id has to be known before Produce can return a producer.
    EXPECT_TRUE(produces[i].sync);
    EXPECT_EQ(body["transportId"], "st1");
    EXPECT_EQ(body["kind"], expected[i].kind);
    EXPECT_EQ(body["deviceType"], expected[i].deviceType);
    EXPECT_EQ(body["resolution"], expected[i].resolution);
    EXPECT_EQ(body["streamName"], expected[i].streamName);
    // Asks with contains first, because operator[] on a const object must not be used with a
    // missing key.
    EXPECT_EQ(body.contains("highPriority") ? body["highPriority"] : json(), expected[i].highPriority);
    EXPECT_EQ(body["customStreamType"], expected[i].customStreamType);
    // One encoding for audio; four for video, from the default configuration.
    EXPECT_EQ(body["rtpParameters"]["encodings"].size(), expected[i].encodings);
    EXPECT_FALSE(body["rtpParameters"]["codecs"].empty());
    EXPECT_EQ(body["appData"]["deviceType"], expected[i].deviceType);
  }

  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].kind, stream::StreamType::kAudio);
  EXPECT_EQ(recs[0].streamId, "1001.42.audio.1");
  EXPECT_EQ(recs[0].producerId, "p-1001.42.audio.1");
  EXPECT_TRUE(recs[0].producer);
  EXPECT_EQ(recs[1].kind, stream::StreamType::kVideo);
  EXPECT_TRUE(recs[1].producer);
  EXPECT_FALSE(recs[1].screen);

  std::vector<json> published;
  for (const auto& r : listener_.snapshot()) {
    // Type 4 with code 1 is the report of a published stream; other responses are left out of the
    // count.
    if (r.type == 4 && r.code == 1) published.push_back(json::parse(r.json));
  }
  ASSERT_EQ(published.size(), 2u);
  // The peer id is a number at the top and a text inside streamInfos, and the comparison tells the
  // two apart.
  EXPECT_EQ(published[0], json::parse(R"({"nickName":"nick","peerId":42,"userId":"u1","streamInfos":[
      {"kind":"audio","peerId":"42","streamId":"1001.42.audio.1","streamName":""}]})"));
  EXPECT_EQ(published[1]["streamInfos"][0]["kind"], "video");
  // The device type is part of the tag, hence "audio0" and "video1". 110 is the last point on the
  // road to success.
  EXPECT_EQ(traceCode("publish-audio0"), 110);
  EXPECT_EQ(traceCode("publish-video1"), 110);
  const auto ev = events();
  // Exactly one, because the codec event is raised for video and not for audio.
  EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("320017|", 0) == 0; }), 1);

  // The same track again is refused; another track of the same kind is produced.
  publish(audio_.get(), {{"deviceType", 0}});
  // The track is still held by the first producer, so its id is found and no second request goes
  // out.
  EXPECT_EQ(listener_.codes().back(), std::make_pair(-1202, 38));
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:Produce").size(), 2u);
  // A different id is enough to be accepted, although the kind is the same. This one has no
  // deviceType and is traced as "publish-audio".
  publish(audioTrack("mic-2"), json::object());
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:Produce").size(), 3u);
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(PublishTest, EncodingsOfTheCallerAreUsedOnlyWhenThereIsExactlyOne) {
  struct Case {
    const char* what;
    json appData;
    size_t given;
    size_t sent;
    bool screen;
  };
  settings({{"enable_mid_video_stream", "true"}});
  // One given encoding is sent as it is; two are replaced by the four built-in layers; the screen
  // passes a null pointer and gets its single encoding.
  for (const Case& c : {Case{"one given", {{"deviceType", 1}, {"resolution", "360"}}, 1, 1, false},
                        Case{"two given", {{"deviceType", 1}, {"resolution", "360"}}, 2, 4, false},
                        Case{"screen", {{"deviceType", 3}, {"resolution", "360"}}, 0, 1, true}}) {
    SCOPED_TRACE(c.what);
    // A fresh join per case, so the single record checked at the end belongs to this case.
    joinOnline();
    std::vector<webrtc::RtpEncodingParameters> given(c.given);
    publish(videoTrack(), c.appData, c.given ? &given : nullptr);
    const json body = lastBody("ZRTC:Signal:Produce");
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["rtpParameters"]["encodings"].size(), c.sent);
    EXPECT_EQ(body["deviceType"], c.appData["deviceType"]);
    // Marked only when the caller gave encodings.
    EXPECT_EQ(body["appData"].contains("enableMidStream"), c.given > 0);
    if (c.given) { EXPECT_EQ(body["appData"]["enableMidStream"], 1); }
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].screen, c.screen);
  }
}

TEST_F(PublishTest, H265OnlyForACameraThatSaysSo) {
  for (bool camera : {true, false}) {
    SCOPED_TRACE(camera);
    joinOnline();
    {
      std::lock_guard<std::mutex> lock(eventsMutex_);
      events_.clear();
    }
    // Comes after joinOnline, which makes a new client and with it new flags.
    client_->setEncoderFlagsForTesting(true, false);
    json appData = {{"resolution", "360"}};
    // Without the device type the label is "video" and not "video1", and H.265 is not asked for
    // even with the flag on.
    if (camera) appData["deviceType"] = 1;
    publish(videoTrack(), appData);
    const json body = lastBody("ZRTC:Signal:Produce");
    EXPECT_EQ(body["appData"].value("preferCodec", ""), camera ? "H265" : "");
    const auto ev = events();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "320015|H265"), camera ? 1 : 0);
    // Two layers as encodings, whatever the codec the router takes.
    EXPECT_EQ(body["rtpParameters"]["encodings"].size(), 2u);
  }
}

TEST_F(PublishTest, TheH264FallBackNoticeIsRaisedPerVideoProducerWithoutAReportOrAChangeOfCodec) {
  joinOnline();
  client_->setEncoderFlagsForTesting(true, false);
  // With only an audio producer there is nobody to raise the notice for, which is the zero checked
  // below.
  publish(audioTrack(), json::object());
  client_->changeVideoEncoderFromH265toH264();
  client_->flushForTesting();
  EXPECT_EQ(listener_.read(listener_.h265Fallbacks), 0) << "no video producer yet";

  publish(videoTrack(), {{"resolution", "360"}, {"deviceType", 1}});
  {
    // The camera has just raised its own events; clearing them leaves those of the fallback call
    // alone.
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.clear();
  }
  client_->changeVideoEncoderFromH265toH264();
  client_->flushForTesting();
  EXPECT_EQ(listener_.read(listener_.h265Fallbacks), 1);
  // The notice reaches the listener, but no event numbered 320016 may go out with it.
  for (const std::string& e : events()) EXPECT_EQ(e.find("320016"), std::string::npos) << e;
  // The choice is unchanged: the next camera still asks for H.265.
  publish(videoTrack("cam2"), {{"resolution", "360"}, {"deviceType", 1}});
  EXPECT_EQ(lastBody("ZRTC:Signal:Produce")["appData"].value("preferCodec", ""), "H265");
}

// The service sends the join answer again, with a send transport of its own: the live one stays, with what it
// publishes, and the track can still be published once only.
TEST_F(PublishTest, ARepeatedJoinAnswerKeepsTheLiveSendTransportAndItsMedia) {
  joinOnline();
  publish(audioTrack(), json::object());
  ASSERT_EQ(records().size(), 1u);
  ASSERT_TRUE(records()[0].producer);
  // Kept as a plain pointer for comparison only: an exchanged transport would have another
  // address, or at least the id "st2", which is checked next.
  sfuclient::SendTransport* live = client_->sendTransportForTesting();
  push("ZRTC:Signal:JoinRoom", json({{"sendTransportInfo", testing_util::ServerTransportDescription("st2")}}).dump());
  EXPECT_EQ(client_->sendTransportForTesting(), live);
  // The id is read on the room thread, where the transport is used.
  EXPECT_EQ(client_->roomClientThreadForTesting()->Invoke<std::string>(
                RTC_FROM_HERE, [this] { return client_->sendTransportForTesting()->GetId(); }),
            "st1");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_TRUE(records()[0].producer);
  listener_.clear();
  // Refused because the first producer still holds this track; had the records been lost with a
  // new transport, it would have been published again.
  publish(audio_.get(), json::object());
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{-1202, 38}}));
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(PublishTest, RefusalsAndTheirReports) {
  struct Case {
    const char* what;
    int failWith;
    bool audio;
    int code, type;
    const char* text;
  };
  // The first two codes are passed on as they are. -1500 stands for any other code and shows how
  // audio and video map it to different numbers, with the server's code at the end of the text.
  const std::vector<Case> cases = {
      {"time-out", -1401, true, -1401, 38, "onProduce error"},
      {"-1521", -1521, false, -1521, 38, R"({"deviceType":1,"kind":"video"})"},
      {"audio", -1500, true, -1203, 38, "publish  audio stream error:-1500"},
      {"video", -1500, false, -1204, 38, "publish  video stream error-1500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    joinOnline();
    // Set after the join; it touches the produce answers alone.
    answerProduceWith(json(), c.failWith);
    if (c.audio) {
      publish(audioTrack(), json::object());
    } else {
      publish(videoTrack(), {{"deviceType", 1}, {"resolution", "360"}});
    }
    auto responses = listener_.snapshot();
    // Exactly one response: onProduce reports the refusal, and publishStream_w adds just the trace
    // code 108 when no producer comes back.
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, c.code);
    EXPECT_EQ(responses[0].type, c.type);
    EXPECT_EQ(responses[0].json, c.text);
    // The record is added in the success handler, so a refusal leaves none behind.
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(traceCode(c.audio ? "publish-audio" : "publish-video1"), 108);
    answerProduceWith(json());
  }
}

TEST_F(PublishTest, NotOnlineIsRefusedAndBadInputIsAnError) {
  client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
  // These three are refused on the calling thread with -1 and report nothing, which the single
  // code checked below confirms.
  EXPECT_EQ(client_->publishStream(nullptr, nullptr, "{}"), -1);
  EXPECT_EQ(client_->publishStream(audioTrack(), nullptr, "{not json"), -1);
  EXPECT_EQ(client_->publishStream(audioTrack(), nullptr, "[1]"), -1);
  // This call is accepted with 1 and fails inside its task, because the client has not joined.
  publish(audioTrack(), json::object());
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{-1201, 38}}));
  EXPECT_EQ(listener_.snapshot()[0].json, "PublishStream in wrong room status!");
  EXPECT_EQ(traceCode("publish-audio"), 103);
}

TEST_F(PublishTest, ALinkClosedByTheServerPublishesNothingAndReportsNothing) {
  joinOnline();
  // Makes the link count as closed by the server; publishing checks that after the online state.
  script_.stats(signal::kSignalServerClose, "3");
  client_->flushForTesting();
  // The closing may have reported something of its own, which is not what this test looks at.
  listener_.clear();
  publish(audioTrack(), json::object());
  client_->publishDataStream("chat");
  client_->flushForTesting();
  EXPECT_TRUE(listener_.snapshot().empty());
  EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:Produce").empty());
  EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:DataProduce").empty());
  // The trace is the one sign of this refusal: 105 shows that the task ran and stopped at the
  // closed link.
  EXPECT_EQ(traceCode("publish-audio"), 105);
}

TEST_F(PublishTest, AnAnswerWithoutAStreamIdStillLetsTheServerCloseTheProducer) {
  joinOnline();
  answerProduceWith({{"producerId", "p-9"}});
  publish(videoTrack(), {{"deviceType", 1}, {"resolution", "360"}});
  ASSERT_EQ(records().size(), 1u);
  EXPECT_TRUE(records()[0].producer);
  // Nothing to announce without a stream id.
  for (const auto& r : listener_.snapshot()) EXPECT_NE(r.type, 4);
  // An empty stream id is a text and passes the check of the keys; the producer is found by its
  // own id.
  push("ZRTC:Client:CloseProducer", R"({"producerId":"p-9","streamId":""})");
  EXPECT_TRUE(records().empty());

  // Without a producer id nothing is produced, and nothing is left behind.
  answerProduceWith({{"streamId", "s-9"}});
  // onProduce returns an empty id here, so no producer is made and no record added, although the
  // server did name a stream.
  publish(videoTrack("cam-2"), {{"deviceType", 1}, {"resolution", "360"}});
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(traceCode("publish-video1"), 108);
}

TEST_F(PublishTest, EncodeParametersAndEncoderFeedbackReachTheVideoProducerOfTheStream) {
  joinOnline();
  // Device type 3 gives a single encoding, so the values set below have one place to land.
  publish(videoTrack(), {{"deviceType", 3}, {"resolution", "360"}});
  ASSERT_EQ(records().size(), 1u);
  const std::string streamId = records()[0].streamId;
  std::vector<webrtc::RtpEncodingParameters> wanted(1);
  wanted[0].max_bitrate_bps = 321000;
  wanted[0].max_framerate = 7;
  // The calls for another stream and with a null pointer come first; neither may disturb the one
  // that counts.
  client_->setVideoEncodeParams("another stream", &wanted);
  client_->setVideoEncodeParams(streamId, nullptr);
  client_->setVideoEncodeParams(streamId, &wanted);
  client_->flushForTesting();
  // The pointer is fetched on the room thread. It stays valid in this test because the record owns
  // the producer and the stream is not unpublished.
  sfuclient::Producer* producer = client_->roomClientThreadForTesting()->Invoke<sfuclient::Producer*>(
      RTC_FROM_HERE, [&] {
        return client_->roomManagerForTesting()->containProducerByStreamId(streamId, nullptr)->producerWrapper_->producer.get();
      });
  const webrtc::RtpParameters parameters = producer->GetRtpSender()->GetParameters();
  ASSERT_FALSE(parameters.encodings.empty());
  EXPECT_EQ(parameters.encodings[0].max_bitrate_bps.value_or(0), 321000);
  EXPECT_EQ(parameters.encodings[0].max_framerate.value_or(0), 7);

  // The engine's threads call these; the listener hears them with the stream id, on the room thread.
  std::thread engine([&] {
    client_->OnKeyFrameRequested(producer);
    client_->OnTargetBitrateUpdated(producer, 640000);
  });
  // Joined before the flush, so both tasks are already queued when the room thread is drained.
  engine.join();
  client_->flushForTesting();
  // The producer's own encoder may report a bitrate of its own meanwhile (a slow sanitizer run lets it): what
  // the engine thread said must be there, in its order.
  const std::vector<std::string> feedback = listener_.read(listener_.feedback);
  const auto key = std::find(feedback.begin(), feedback.end(), "key " + streamId);
  ASSERT_NE(key, feedback.end()) << ::testing::PrintToString(feedback);
  // The search starts from the key frame entry, so the bitrate has to come after it; entries
  // between the two are allowed.
  EXPECT_NE(std::find(key, feedback.end(), "bitrate " + streamId + " 640000"), feedback.end())
      << ::testing::PrintToString(feedback);
}

TEST_F(PublishTest, UnpublishingClosesEachKnownProducerAndAlwaysTellsTheListener) {
  joinOnline();
  publish(audioTrack(), json::object());
  ASSERT_EQ(records().size(), 1u);
  const std::string audioId = records()[0].streamId;
  script_.clear();
  // Three kinds of id in one list: a published one, an unknown one and a number. The number is
  // skipped and does not spoil the others.
  EXPECT_EQ(client_->unPublishStreams(json({{"streamIds", {audioId, "1001.42.2.1.9", 7}}}).dump()), 1);
  client_->flushForTesting();
  const auto closes = script_.callsNamed("ZRTC:Signal:CloseProduce");
  // The unknown id sends no request to the server, though the listener is told of it.
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].body["producerId"], "p-" + audioId);
  EXPECT_TRUE(records().empty());
  // The kind is empty, so each entry starts with the bar. The number 7 leaves no entry.
  EXPECT_EQ(listener_.read(listener_.closed), (std::vector<std::string>{"|" + audioId, "|1001.42.2.1.9"}));
  // Text that is not a list closes nothing and does not end the process.
  EXPECT_EQ(client_->unPublishStreams("{\"streamIds\": 5}"), 1);
  client_->flushForTesting();
  // Still the two from before: the text without a list did not reach the listener.
  EXPECT_EQ(listener_.read(listener_.closed).size(), 2u);
}

TEST_F(PublishTest, TheServerClosesAProducerByItsId) {
  struct Case {
    const char* what;
    std::string note;
    bool closes;
    const char* report;
  };
  joinOnline();
  const std::vector<Case> cases = {
      {"with the peer", R"({"producerId":"P","streamId":"S","fromPeerId":"7"})", true,
       R"({"errorMsg":"server close producer","fromPeer":"7","streams":["S"]})"},
      {"peer empty", R"({"producerId":"P","streamId":"S","fromPeerId":""})", true,
       R"({"errorMsg":"server close producer","streams":["S"]})"},
      {"unknown producer", R"({"producerId":"nobody","streamId":"S"})", false, nullptr},
      // The notification goes into the report as a JSON text value, quotes escaped.
      {"no stream id", R"({"producerId":"P"})", false, R"({"errorMsg":"{\"producerId\":\"P\"}"})"},
      {"not JSON", R"(not "json)", false, R"({"errorMsg":"not \"json"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answerProduceWith({{"streamId", "S"}, {"producerId", "P"}});
    // The cases that close nothing leave their producer for the next one, so a new one is
    // published just after a case that closed it.
    if (records().empty()) publish(audioTrack(), json::object());
    ASSERT_EQ(records().size(), 1u);
    listener_.clear();
    push("ZRTC:Client:CloseProducer", c.note);
    EXPECT_EQ(records().empty(), c.closes);
    const auto responses = listener_.snapshot();
    // A close for an unknown producer is silent, unlike one that lacks its keys, which is
    // reported.
    if (!c.report) {
      EXPECT_TRUE(responses.empty());
      continue;
    }
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, -1702);
    EXPECT_EQ(responses[0].type, 28);
    EXPECT_EQ(responses[0].json, c.report);
    // The notification is quoted inside the report, so this checks that its own quotes were
    // escaped and the whole still parses.
    EXPECT_FALSE(json::parse(responses[0].json, nullptr, false).is_discarded());
  }
}

TEST_F(PublishTest, TheServerClosesProducersBySsrcAndNeverADataProducer) {
  joinOnline();
  publish(audioTrack(), json::object());
  publish(videoTrack(), {{"deviceType", 1}, {"resolution", "360"}});
  client_->publishDataStream("chat");
  client_->flushForTesting();
  ASSERT_EQ(records().size(), 3u);
  // Taken from the live sender on the room thread, since the number is chosen when the producer is
  // made.
  const uint32_t videoSsrc = client_->roomClientThreadForTesting()->Invoke<uint32_t>(RTC_FROM_HERE, [this] {
    uint32_t ssrc = 0;
    client_->roomManagerForTesting()->forEachProducerByType(stream::StreamType::kVideo,
                                                            [&](stream::StreamProducerInfo* info) {
      ssrc = info->producerWrapper_->producer->GetRtpSender()->ssrc();
    });
    return ssrc;
  });
  // The first case also lists 0; a video with that number would make the match meaningless.
  ASSERT_NE(videoSsrc, 0u);
  // The records are listed in the order of publishing: audio, video, data.
  const std::string videoId = records()[1].streamId;
  struct Case {
    json note;
    std::string report;
    size_t left;
  };
  // The first case mixes the video's number with one nobody has, a negative one and a text, and
  // closes the video alone. The second repeats it once the video is gone: nothing is closed, yet a
  // report with an empty list is sent. The third lacks transportId and is reported with its own
  // text.
  const std::vector<Case> cases = {
      {{{"transportId", "st1"}, {"ssrcs", {videoSsrc, 4242, 0, -1, "x"}}},
       R"({"errorMsg":"server close producer by ssrc","streams":[")" + videoId + R"("]})", 2},
      {{{"transportId", "st1"}, {"ssrcs", {videoSsrc}}}, R"({"errorMsg":"server close producer by ssrc","streams":[]})",
       2},
      {{{"ssrcs", json::array()}}, R"({"errorMsg":"{\"ssrcs\":[]}"})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note.dump());
    listener_.clear();
    push("ZRTC:Client:CloseProducerBySsrc", c.note.dump());
    const auto responses = listener_.snapshot();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, -1702);
    EXPECT_EQ(responses[0].type, 29);
    EXPECT_EQ(responses[0].json, c.report);
    EXPECT_EQ(records().size(), c.left);
  }
  const auto left = records();
  // The two that are left must include the data stream, which this kind of close passes over.
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const Record& r) { return r.kind == stream::StreamType::kData; }));
}

TEST_F(PublishTest, ACapabilityUpdateReplacesTheRoomsSetAndReportsNothing) {
  joinOnline();
  push("ZRTC:Client:UpdateSdkCapabilities", R"({"sdkCapabilities":{"v":"1","cs":{"3":[0]}}})");
  // Asked on the room thread, where the update is handled.
  EXPECT_TRUE(client_->roomClientThreadForTesting()->Invoke<bool>(
      RTC_FROM_HERE, [this] { return client_->sdkCapabilitiesForTesting()->isRemoteH265DecSupported(); }));
  // Neither an update without the key nor broken text may clear the set, so the same question is
  // asked again below.
  push("ZRTC:Client:UpdateSdkCapabilities", R"({"other":1})");
  push("ZRTC:Client:UpdateSdkCapabilities", "[[[");
  EXPECT_TRUE(client_->roomClientThreadForTesting()->Invoke<bool>(
      RTC_FROM_HERE, [this] { return client_->sdkCapabilitiesForTesting()->isRemoteH265DecSupported(); }));
  EXPECT_TRUE(listener_.snapshot().empty());
}

// ---- Data streams

TEST_F(PublishTest, ADataStreamIsProducedRecordedAndReportedAndOnlyOneAtATime) {
  joinOnline();
  client_->publishDataStream("chat");
  client_->flushForTesting();
  const json body = lastBody("ZRTC:Signal:DataProduce");
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body["transportId"], "st1");
  EXPECT_EQ(body["label"], "chat");
  EXPECT_EQ(body["protocol"], "udp");
  // The label is sent twice, as a member of its own and inside appData.
  EXPECT_EQ(body["appData"], json({{"label", "chat"}}));
  EXPECT_TRUE(body["sctpStreamParameters"].contains("streamId"));
  const auto recs = records();
  // One record, found by the same walk as audio and video; its producer is held by the data
  // wrapper.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, stream::StreamType::kData);
  EXPECT_EQ(recs[0].label, "chat");
  EXPECT_TRUE(recs[0].producer);
  ASSERT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{1, 4}}));
  // Compared whole, which shows that this report carries a label but none of the user fields that
  // an audio or video report has.
  EXPECT_EQ(json::parse(listener_.snapshot()[0].json),
            json::parse(R"({"streamInfos":[{"kind":"data","label":"chat","peerId":"42","streamId":")" + recs[0].streamId +
                        R"(","streamName":""}]})"));

  listener_.clear();
  // Neither the same label nor another one gets through while a data stream is published. Both are
  // refused with -1202, under type 39 and not the 38 of audio and video.
  for (const char* label : {"chat", "image"}) {
    client_->publishDataStream(label);
    client_->flushForTesting();
  }
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{-1202, 39}, {-1202, 39}}));
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:DataProduce").size(), 1u);
}

TEST_F(PublishTest, DataProduceRefusalsByCodeThenByLabel) {
  struct Case {
    const char* label;
    int failWith;
    std::vector<std::pair<int, int>> codes;
    const char* text;
  };
  // -1401 and -1521 are reported alike for every label, under type 38. Any other code goes by the
  // label: "asr" gives -1204, "image" gives -1203, both under type 39, and "chat" reports nothing.
  const std::vector<Case> cases = {
      {"chat", -1401, {{-1401, 38}}, "onProduce error"},
      {"chat", -1521, {{-1521, 38}}, R"({"deviceType":0,"kind":"chat"})"},
      {"asr", -1500, {{-1204, 39}}, "publish asr stream error"},
      {"image", -1500, {{-1203, 39}}, "publish image stream error"},
      {"chat", -1500, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.failWith));
    joinOnline();
    answerProduceWith(json(), c.failWith);
    client_->publishDataStream(c.label);
    client_->flushForTesting();
    EXPECT_EQ(listener_.codes(), c.codes);
    if (c.text) { EXPECT_EQ(listener_.snapshot()[0].json, c.text); }
    EXPECT_TRUE(records().empty());
    answerProduceWith(json());
  }
  // A new client that has not joined, for the refusal by room state.
  client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
  listener_.clear();
  client_->publishDataStream("chat");
  client_->flushForTesting();
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{-1201, 39}}));
}

TEST_F(PublishTest, UnpublishingADataStreamTellsTheServerOfWhatItClosed) {
  struct Case {
    const char* label;
    size_t left;
    bool closed;
  };
  // Another label's stream stays published, here and on the server.
  for (const Case& c : {Case{"chat", 0, true}, Case{"another", 1, false}}) {
    SCOPED_TRACE(c.label);
    joinOnline();
    client_->publishDataStream("chat");
    client_->flushForTesting();
    ASSERT_EQ(records().size(), 1u);
    // Read before unpublishing, as the record is gone afterwards when the label matches.
    const std::string producerId = records()[0].producerId;
    script_.clear();
    client_->unpublishDataStream(c.label, "");
    client_->flushForTesting();
    EXPECT_EQ(records().size(), c.left);
    const auto closes = script_.callsNamed("ZRTC:Signal:CloseProduce");
    // The wrong label sends no close, so the server and the client keep agreeing on what is
    // published.
    ASSERT_EQ(closes.size(), c.closed ? 1u : 0u);
    if (c.closed) { EXPECT_EQ(closes[0].body["producerId"], producerId); }
    listener_.clear();
    client_->publishDataStream("chat");
    client_->flushForTesting();
    // Publishing again shows which state the client is in: after a real close it succeeds with
    // code 1, otherwise the stream still counts as published and gives -1202.
    EXPECT_EQ(listener_.codes().back(), c.closed ? std::make_pair(1, 4) : std::make_pair(-1202, 39));
  }
}

// A data consumer record as the publication handler leaves it, in the given state.
class DataSubscribeTest : public PublishTest {
 protected:
  // A snapshot taken on the room thread, so the test does not hold a pointer to a record that may
  // be removed.
  struct State {
    stream::SubscribeState state;
    bool isNeed;
    bool consumer;
  };
  State stateOf(const std::string& streamId) {
    return client_->roomClientThreadForTesting()->Invoke<State>(RTC_FROM_HERE, [&] {
      stream::StreamConsumerInfo* r = client_->roomManagerForTesting()->containConsumerByStreamId(streamId, nullptr);
      // A missing record looks like an unsubscribed one here; use known() to tell the two apart.
      if (!r) return State{stream::SubscribeState::kUnsubscribed, false, false};
      return State{r->getState(), r->isNeed, r->hasConsumer()};
    });
  }
  bool known(const std::string& streamId) {
    return client_->roomClientThreadForTesting()->Invoke<bool>(RTC_FROM_HERE, [&] {
      return client_->roomManagerForTesting()->containConsumerByStreamId(streamId, nullptr) != nullptr;
    });
  }
  // An offer of a data consumer as the server pushes it. The peer is "7" and the label "chat",
  // which is what the listener's entries are checked against.
  static std::string dataConsumersPush(const std::string& streamId, const std::string& consumerId) {
    return json({{"streamId", streamId}, {"peerId", "7"}, {"consumerId", consumerId}, {"producerId", "p-" + streamId},
                 {"label", "chat"}, {"protocol", "udp"}, {"appData", json::object()},
                 {"sctpStreamParameters", {{"streamId", 0}, {"ordered", true}}}})
        .dump();
  }
};

TEST_F(DataSubscribeTest, APublishedDataStreamIsRecordedUnsubscribedThenSubscribedConsumedAndWithdrawn) {
  joinOnline();
  // The second entry has no stream id and makes no record, yet the listener gets the notification
  // with its text unchanged.
  const std::string note = R"({"streamInfos":[{"streamId":"1001.7.4.0.3","peerId":"7","label":"chat"},{"x":1}]})";
  push("ZRTC:Client:DataStreamPublished", note);
  ASSERT_EQ(listener_.snapshot().size(), 1u);
  EXPECT_EQ(listener_.snapshot()[0].type, 5);
  EXPECT_EQ(listener_.snapshot()[0].json, note);
  EXPECT_TRUE(known("1001.7.4.0.3"));
  // A publication makes a record and nothing more; subscribing is left to the caller.
  EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:SubscribeDataStreamsByInfo").empty());

  client_->subscribeDataStreamsByInfo(R"({"subInfos":[{"streamId":"1001.7.4.0.3"},{"streamId":"nobody"}]})");
  client_->flushForTesting();
  // The unknown stream is filtered out before the request is sent.
  EXPECT_EQ(lastBody("ZRTC:Signal:SubscribeDataStreamsByInfo"), json::parse(R"({"subInfos":[{"streamId":"1001.7.4.0.3"}]})"));
  // Stays subscribing until the server pushes the consumer; the answer to the request does not
  // finish it.
  EXPECT_EQ(stateOf("1001.7.4.0.3").state, stream::SubscribeState::kSubscribing);
  // Pending or subscribed streams are not asked for twice.
  client_->subscribeDataStreamsByInfo(R"({"subInfos":[{"streamId":"1001.7.4.0.3"}]})");
  client_->flushForTesting();
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:SubscribeDataStreamsByInfo").size(), 1u);

  push("ZRTC:Client:DataConsumers", dataConsumersPush("1001.7.4.0.3", "dc-1"));
  State s = stateOf("1001.7.4.0.3");
  EXPECT_EQ(s.state, stream::SubscribeState::kSubscribed);
  EXPECT_TRUE(s.consumer);
  EXPECT_EQ(listener_.read(listener_.dataConsumers), (std::vector<std::string>{"7|1001.7.4.0.3"}));

  // Unsubscribing keeps the record, so the stream can be asked for again.
  script_.clear();
  client_->unSubscribeDataStreams(R"({"streamIds":["1001.7.4.0.3","nobody"]})");
  client_->flushForTesting();
  // "nobody" has no record and is left out of the request.
  EXPECT_EQ(lastBody("ZRTC:Signal:UnsubscribeStreams"), json::parse(R"({"streamIds":["1001.7.4.0.3"]})"));
  s = stateOf("1001.7.4.0.3");
  EXPECT_TRUE(known("1001.7.4.0.3"));
  EXPECT_EQ(s.state, stream::SubscribeState::kUnsubscribed);
  EXPECT_FALSE(s.isNeed);
  client_->subscribeDataStreamsByInfo(R"({"subInfos":[{"streamId":"1001.7.4.0.3"}]})");
  client_->flushForTesting();
  // The script was cleared before unsubscribing, so this one call is the new subscription.
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:SubscribeDataStreamsByInfo").size(), 1u);
  // A second consumer id on the same record: the earlier consumer does not stand in the way of a
  // new one.
  push("ZRTC:Client:DataConsumers", dataConsumersPush("1001.7.4.0.3", "dc-2"));
  EXPECT_EQ(stateOf("1001.7.4.0.3").state, stream::SubscribeState::kSubscribed);

  push("ZRTC:Client:DataStreamUnpublish", R"({"streamId":"1001.7.4.0.3","peerId":"7","label":"chat"})");
  // The withdrawal removes the record for good, where unsubscribing had kept it.
  EXPECT_FALSE(known("1001.7.4.0.3"));
  EXPECT_EQ(listener_.read(listener_.dataConsumersClosed), (std::vector<std::string>{"7|1001.7.4.0.3"}));
}

TEST_F(DataSubscribeTest, OffersThatAreNotWantedAreDroppedAndTheServerMayCloseAConsumer) {
  joinOnline();
  // Entries with nothing but a stream id are enough to make records.
  push("ZRTC:Client:DataStreamPublished", R"({"streamInfos":[{"streamId":"A"},{"streamId":"B"}]})");
  // No record: dropped, the server is told.
  push("ZRTC:Client:DataConsumers", dataConsumersPush("nobody", "dc-0"));
  EXPECT_EQ(lastBody("ZRTC:Signal:UnsubscribeStreams"), json::parse(R"({"streamIds":["nobody"]})"));
  // An unsubscribed record takes no offer.
  push("ZRTC:Client:DataConsumers", dataConsumersPush("A", "dc-1"));
  EXPECT_FALSE(stateOf("A").consumer);
  // A pending subscription no longer wanted is dropped.
  client_->subscribeDataStreamsByInfo(R"({"subInfos":[{"streamId":"B"}]})");
  client_->flushForTesting();
  // Changes the record directly, on the room thread, to get the state of a subscription given up
  // before its consumer arrived.
  client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [this] {
    client_->roomManagerForTesting()->containConsumerByStreamId("B", nullptr)->isNeed = false;
  });
  script_.clear();
  push("ZRTC:Client:DataConsumers", dataConsumersPush("B", "dc-2"));
  EXPECT_EQ(lastBody("ZRTC:Signal:UnsubscribeStreams"), json::parse(R"({"streamIds":["B"]})"));
  // Back to unsubscribed and not stuck in subscribing, which is what lets the next subscription go
  // out.
  EXPECT_EQ(stateOf("B").state, stream::SubscribeState::kUnsubscribed);
  EXPECT_TRUE(listener_.read(listener_.dataConsumers).empty());

  client_->subscribeDataStreamsByInfo(R"({"subInfos":[{"streamId":"B"}]})");
  client_->flushForTesting();
  push("ZRTC:Client:DataConsumers", dataConsumersPush("B", "dc-3"));
  ASSERT_EQ(stateOf("B").state, stream::SubscribeState::kSubscribed);
  // An unknown consumer id comes first and must leave the record alone, so the one entry checked
  // below belongs to dc-3.
  push("ZRTC:Client:DataConsumerClosed", R"({"consumerId":"unknown"})");
  push("ZRTC:Client:DataConsumerClosed", R"({"consumerId":"dc-3"})");
  // A close by the server takes the record away with the consumer.
  EXPECT_FALSE(known("B"));
  EXPECT_EQ(listener_.read(listener_.dataConsumersClosed), (std::vector<std::string>{"7|B"}));
  // Text that is not JSON changes nothing.
  for (const char* name : {"ZRTC:Client:DataStreamPublished", "ZRTC:Client:DataConsumers",
                           "ZRTC:Client:DataStreamUnpublish", "ZRTC:Client:DataConsumerClosed"}) {
    // Each of the four handlers gets text that does not parse; the record of A has to survive them
    // all.
    push(name, "{{{");
  }
  EXPECT_TRUE(known("A"));
}

TEST_F(DataSubscribeTest, MessagesReachTheListenerAndTheirCountIsLoggedAtMostEveryThreeSeconds) {
  joinOnline();
  push("ZRTC:Client:DataStreamPublished", R"({"streamInfos":[{"streamId":"A"}]})");
  client_->subscribeDataStreamsByInfo(R"({"subInfos":[{"streamId":"A"}]})");
  client_->flushForTesting();
  push("ZRTC:Client:DataConsumers", dataConsumersPush("A", "dc-1"));
  // Fetched on the room thread. The record owns the consumer, which stays subscribed to the end of
  // the test.
  sfuclient::DataConsumer* consumer = client_->roomClientThreadForTesting()->Invoke<sfuclient::DataConsumer*>(
      RTC_FROM_HERE, [this] {
        return client_->roomManagerForTesting()->containConsumerByStreamId("A", nullptr)->consumerWrapper_->dataConsumer.get();
      });
  ASSERT_NE(consumer, nullptr);

  // Installed once the set-up is done, so the times below count from the first message.
  testing_util::LastingFakeClock clock;
  testing_util::LogCapture log;
  auto deliver = [&](const std::string& text, bool binary) {
    // Calls the consumer's callback directly in place of a transport, then flushes so that the
    // listener has heard the message before the next step.
    client_->OnMessage(consumer, webrtc::DataBuffer(rtc::CopyOnWriteBuffer(text.data(), text.size()), binary));
    client_->flushForTesting();
  };
  deliver("first", false);
  // The first message is logged at once; the three seconds run from here.
  EXPECT_EQ(log.count("RoomClient::OnMessage notify:"), 1);
  clock.AdvanceTimeMs(1000);
  deliver("", false);
  deliver("second", true);
  // Brings the clock to 2999 ms after the first log line, one short of three seconds, so "third"
  // adds no line.
  clock.AdvanceTimeMs(1999);
  deliver("third", false);
  EXPECT_EQ(log.count("RoomClient::OnMessage notify:"), 1);
  clock.AdvanceTimeMs(2);
  deliver("fourth", false);
  // At 3001 ms the line comes out with 3: "second", "third" and "fourth". The empty message is not
  // counted.
  EXPECT_EQ(log.count("RoomClient::OnMessage notify:3"), 1);
  // A null consumer is ignored.
  client_->OnMessage(nullptr, webrtc::DataBuffer("x"));
  client_->flushForTesting();
  // Four entries for five deliveries: the empty message does not reach the listener, while holding
  // back the log line holds back no message.
  EXPECT_EQ(listener_.read(listener_.messages), (std::vector<std::string>{"A|chat|first|text", "A|chat|second|binary",
                                                          "A|chat|third|text", "A|chat|fourth|text"}));
}

}  // namespace room_client_publish_unittest
}  // namespace room
}  // namespace client
}  // namespace zrtc
