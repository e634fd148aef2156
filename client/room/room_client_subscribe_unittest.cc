// Subscribing over a scripted signalling client and the media transport client's real transports: the
// records and requests of each road, the consumer pushes, layer changes, unsubscribing, stream transports
// that fail, re-subscription, the room audio channels and the remote streams' announcements. The same
// roads against the local service are in test/room/.
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/sdk_settings.h"
#include "client/stream/transport_test_util.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/trace_log.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace room {
namespace room_client_subscribe_unittest {

using json = nlohmann::json;
using stream::StreamConsumerInfo;
using stream::StreamType;
using stream::SubscribeState;
using testing_util::RecordingListener;
using testing_util::ReportRecorder;
using testing_util::SignalScript;

// What a consumer push carries for one stream, in the router's payload types of RouterCaps().
json ConsumersPush(const std::string& streamId, const std::string& consumerId, const std::string& kind,
                   uint32_t ssrc) {
  // A kind other than "audio" falls through to the VP8 entry, so a misspelt kind gives a video
  // codec rather than an error. The payload types must stay those of RouterCaps(): 100 for audio
  // and 101 for video.
  json codec = kind == "audio"
                   ? json{{"mimeType", "audio/opus"}, {"payloadType", 100}, {"clockRate", 48000}, {"channels", 2}}
                   : json{{"mimeType", "video/VP8"}, {"payloadType", 101}, {"clockRate", 90000}};
  // Both members are set to explicit empty containers. A default nlohmann value would be written
  // as null, which is neither an object nor a list.
  codec["parameters"] = json::object();
  codec["rtcpFeedback"] = json::array();
  // The producer id is the stream id again, while the peer is fixed at "7" whatever the stream id
  // says. A test that wants another peer, or a paused producer, overwrites the member in the
  // returned object before pushing it.
  return {{"streamId", streamId},
          {"peerId", "7"},
          {"userId", "bob"},
          {"consumerId", consumerId},
          {"producerId", streamId},
          {"kind", kind},
          {"rtpParameters",
           {{"codecs", json::array({codec})},
            {"headerExtensions", json::array()},
            {"encodings", json::array({{{"ssrc", ssrc}}})},
            {"rtcp", {{"cname", "remote"}, {"reducedSize", true}}}}},
          {"appData", json::object()},
          {"producerPaused", false}};
}

// A record as RoomClientThread sees it.
struct Seen {
  // These defaults are also what a lookup that finds nothing returns. A check such as
  // EXPECT_FALSE(record(id).hasConsumer) therefore holds for a missing record as well as for one
  // without a consumer; look at found where the difference matters.
  bool found = false;
  StreamType::Type kind = StreamType::kUndefined;
  SubscribeState state = SubscribeState::kUnsubscribed;
  bool isNeed = false;
  bool hasConsumer = false;
  std::string peerId, consumerId, tid;
  int32_t subLayer = 0, preferLayer = 0, subMode = 0;
  bool hasTransport = false;
};

// Tests follow one pattern: settings() if needed, join(), then public calls through run() and
// server messages through push(). The outcome is read from three places: the requests in sent(),
// the record seen on the room client's thread, and what listener_ and reports_ collected.
class SubscribeTest : public ::testing::Test {
 protected:
  // The dispatch configuration, the SDK settings, the HTTP host and the trace log are
  // process-wide, so each test sets them up anew. Clearing the trace log matters because tests
  // look entries up by stream name, and an entry left by an earlier test would be found in place
  // of a missing one.
  void SetUp() override {
    config_manager::DispatchConfig::getInstance()->init(dir_.path());
    settings({});
    signal::setHttpHost("https://127.0.0.1:1");
    rtc::TraceLog::Instance()->Enable(true);
    rtc::TraceLog::Instance()->ClearForTesting();
    script_.setResponder(testing_util::DefaultReply);
  }
  void TearDown() override {
    // The client goes first, while the settings and the trace log it ran with are still in place;
    // only then are the process-wide values put back.
    client_.reset();
    rtc::TraceLog::Instance()->Enable(false);
    signal::setHttpHost("");
    testing_util::setConfigItems(json::object());
  }
  // The items come by value, so the two lines below change only this copy, and they win over the
  // same keys given by a caller. The tests call this before join(), so that the client is made
  // with the values already set.
  void settings(json items) {
    items["rtc_signal_server_host"] = "wss://127.0.0.1:9";
    items["rtc_udp_signal"] = "0";
    testing_util::setConfigItems(items);
  }
  // A joined room client (over socket.io, so both transports are made) with the join answer given.
  void join(int roomTemplate = 1, json answer = json::object(),
            rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory = nullptr) {
    // Template 1 is the ordinary room here and template 2 the one with room audio channels. The
    // answer stands in for the server's JoinRoom reply, which is how tests choose videoSubMode,
    // peers, streams already published or channel consumers. The function returns void because
    // gtest's fatal assertions need that.
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, &reports_);
    // The script outlives the clients, and some tests join several times in a loop. On the second
    // pass the counter is no longer zero, so the wait has to be for an increase over this value
    // and not for a first connection.
    const int before = script_.connects();
    json document = json::parse(R"({
      "authInfo": {"token": "tok", "userId": "alice", "nickName": "a", "appId": "app", "roomId": 1001,
                   "peerId": 0, "controlVersion": 1},
      "deviceInfo": {"deviceId": "d", "deviceType": "phone", "osVersion": "os"}})");
    document["authInfo"]["roomTemplate"] = roomTemplate;
    client_->joinRoom(document.dump(), factory);
    // Polls for at most 500 rounds of 2 ms, about a second plus the flushes, so a client that does
    // not connect ends in the assertion below instead of hanging the run.
    for (int i = 0; i < 500 && script_.connects() == before; ++i) {
      client_->flushForTesting();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(script_.connects(), before);
    // The connect message has to be handled before the join answer. Its peerId "42" becomes the
    // local peer, which the published-streams test relies on to tell its own streams from remote
    // ones.
    push("ZRTC:Client:Connect", json({{"connectResult", true}, {"sid", "s"}, {"sRoomId", "1001"}, {"peerId", "42"}}));
    client_->flushForTesting();
    push("ZRTC:Signal:JoinRoom", answer);
    ASSERT_TRUE(listener_.waitFor(34));
    // Whatever joining itself sent and reported is dropped here. That is why tests can compare the
    // whole of sent() or an exact number of reports after join() without allowing for the
    // handshake.
    script_.clear();
    listener_.clear();
  }
  void push(const std::string& name, const json& data) { pushText(name, data.dump()); }
  // Takes raw text so that tests can deliver messages that are not JSON at all. The flush makes
  // the message's effects visible to the next line of the test.
  void pushText(const std::string& name, const std::string& text) {
    script_.push(name, text);
    client_->flushForTesting();
  }
  // Runs a public operation and waits for what it posted.
  template <typename F>
  void run(F operation) {
    // The operation runs on the test's own thread and is finished when this line returns, so
    // lambdas may capture locals by reference and hold EXPECT checks of the return value.
    operation(client_.get());
    client_->flushForTesting();
  }
  // Gives the bodies sent under this name since the last script_.clear(), oldest first. The
  // requestId is taken out so that expected bodies can be written down whole.
  std::vector<json> sent(const std::string& name) {
    std::vector<json> bodies;
    for (const auto& call : script_.callsNamed(name)) {
      json body = call.body;
      body.erase("requestId");
      bodies.push_back(body);
    }
    return bodies;
  }
  Seen record(const std::string& streamId) {
    // Records belong to the room client's thread, so the lookup runs there and copies the values
    // out; the pointer does not leave the lambda. Invoke blocks until the lambda is done, which
    // makes capturing by reference sound. The key is usually a stream id, but a re-subscription's
    // placeholder is found under its tid.
    return client_->roomClientThreadForTesting()->Invoke<Seen>(RTC_FROM_HERE, [&] {
      Seen seen;
      StreamConsumerInfo* r = client_->roomManagerForTesting()->containConsumerByStreamId(streamId, nullptr);
      if (!r) return seen;
      // The values are matched to Seen by position alone. A field added to or moved within Seen
      // needs the same change here, and neighbours of the same type, such as subLayer and
      // preferLayer, would swap without a compile error.
      seen = {true,         r->kind,       r->getState(), r->isNeed,    r->hasConsumer(), r->peerId,
              r->getConsumerId(), r->tid,  r->subLayer,   r->preferLayer, r->subMode,     r->transport != nullptr};
      return seen;
    });
  }
  uint32_t consumers() {
    return client_->roomClientThreadForTesting()->Invoke<uint32_t>(
        RTC_FROM_HERE, [this] { return client_->roomManagerForTesting()->consumerSize(StreamType::kAll); });
  }
  std::string tidOfLastBySdp() {
    // Reads the first entry of the latest request, so it suits requests that carry one stream. The
    // result is empty if no such request was sent since the script was last cleared.
    auto bodies = sent("ZRTC:Signal:SubscribeStreamsBySdp");
    return bodies.empty() ? std::string() : bodies.back()["subInfos"][0]["appData"].value("tid", "");
  }
  // A video stream subscribed on a transport of its own and its consumer made.
  std::string subscribeOwnTransport(const std::string& streamId, const std::string& consumerId, int layer = 0) {
    // Needs a room joined so that video gets its own transports, for example with videoSubMode 2.
    // In another room the request goes out under a different name and the tid below comes back
    // empty.
    run([&](RoomClient* c) {
      c->subscribeStreamsByInfo(json({{"subInfos", {{{"streamId", streamId}, {"spatialLayer", layer}, {"subModel", 1}}}}})
                                    .dump());
    });
    // The transaction id is made by the client, so it is read from the request just sent and
    // echoed in the answer. An answer with another tid would be dropped and no consumer made.
    const std::string tid = tidOfLastBySdp();
    push("ZRTC:Client:ConsumerSdp", {{"consumerId", consumerId},
                                      {"sdp", testing_util::SubscriptionOffer()},
                                      {"streamId", streamId},
                                      {"peerId", "7"},
                                      {"appData", {{"tid", tid}}}});
    return tid;
  }

  testing_util::TempDir dir_;
  SignalScript script_;
  RecordingListener listener_;
  ReportRecorder reports_;
  // The client is given the addresses of the script, the listener and the recorder. Being declared
  // last it is destroyed first, so those three outlive it even without the reset in TearDown().
  std::shared_ptr<RoomClient> client_;
};

// ---- Requests and records of each road

TEST_F(SubscribeTest, SubscribeStreamsRegistersOnlyNewIdsAndAsksForThemInOneRequest) {
  join();
  run([](RoomClient* c) { EXPECT_TRUE(c->subscribeStreams(R"({"streamIds": ["a"]})")); });
  // Of these four entries only "b" is asked for: "a" has a record already, 7 is not a string and
  // "" is empty. The call after this one finds nothing new and sends no request, which leaves two
  // requests in all, one for "a" and one for "b".
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["a", "b", 7, ""]})"); });
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["a", "b"]})"); });
  // Input that is not as described sends nothing and leaves the thread running.
  for (const char* bad : {"not json", "[]", R"({"streamIds": "a"})", R"({"streamIds": []})"})
    run([&](RoomClient* c) { c->subscribeStreams(bad); });
  EXPECT_EQ(sent("ZRTC:Signal:SubscribeStreams"),
            (std::vector<json>{json::parse(R"({"appData":{"noResume":1},"streamIds":["a"]})"),
                               json::parse(R"({"appData":{"noResume":1},"streamIds":["b"]})")}));
  Seen b = record("b");
  EXPECT_TRUE(b.found);
  // A request by plain id says nothing about the kind, so the record stays undefined and
  // unsubscribed until a consumer arrives. isNeed stays false too, unlike on the by-info road.
  EXPECT_EQ(b.kind, StreamType::kUndefined);
  EXPECT_EQ(b.state, SubscribeState::kUnsubscribed);
  EXPECT_FALSE(b.isNeed);
  EXPECT_EQ(consumers(), 2u);
}

TEST_F(SubscribeTest, ByInfoEntriesCarryTheConfiguredLimits) {
  struct Case {
    const char* maxDown;
    const char* maxTemporal;
    json added;
  };
  // The two settings treat 0 differently. "-1" adds no key in either case, but a down layer of "0"
  // is a real limit and is sent, while a temporal layer of "0" adds nothing. Temporal layers 1 and
  // 2 are sent as they are.
  for (const Case& c : {Case{"-1", "-1", json::object()}, Case{"0", "0", {{"maxDownLayer", 0}}},
                        Case{"1", "2", {{"maxDownLayer", 1}, {"temporalLayer", 2}}},
                        Case{"-1", "1", {{"temporalLayer", 1}}}}) {
    SCOPED_TRACE(std::string(c.maxDown) + "/" + c.maxTemporal);
    settings({{"video_max_down_layer", c.maxDown}, {"sub_max_temporal_layer", c.maxTemporal}});
    join();
    run([](RoomClient* r) {
      r->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "v1", "spatialLayer": 2, "subModel": 1,
                                                  "maxDownLayer": 9, "appData": {"own": 1}}]})");
    });
    json entry = {{"streamId", "v1"}, {"spatialLayer", 2}, {"subModel", 1}, {"appData", {{"own", 1}}}};
    // Starts from the caller's entry and lays the configured keys over it. For "1"/"2" the
    // caller's maxDownLayer 9 becomes 1 and temporalLayer 2 is added; for "-1"/"1" the 9 stays and
    // only temporalLayer 1 is added.
    entry.update(c.added);
    // A caller's own "maxDownLayer" stays unless the configuration sets one.
    if (!c.added.contains("maxDownLayer")) entry["maxDownLayer"] = 9;
    // The entry keeps its own appData here, with noResume in a separate appData at the top level.
    // On the by-SDP road the entry's appData is replaced by the transaction instead.
    ASSERT_EQ(sent("ZRTC:Signal:SubscribeStreamsByInfo"),
              (std::vector<json>{{{"subInfos", json::array({entry})}, {"appData", {{"noResume", 1}}}}}));
    client_.reset();
    script_.clear();
  }
}

TEST_F(SubscribeTest, ByInfoRecordsWaitSubscribingAndKnownStreamsAreOnlyWantedAgain) {
  join();
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["known"]})"); });
  // One list mixes a stream that has a record, a new one, a plain string and an empty object. The
  // request is built from the whole list, whereas records are touched for the first two only.
  run([](RoomClient* c) {
    c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "known", "spatialLayer": 1, "subModel": 1},
                                               {"streamId": "new", "spatialLayer": 2, "subModel": 3}, "x", {}]})");
  });
  auto bodies = sent("ZRTC:Signal:SubscribeStreamsByInfo");
  ASSERT_EQ(bodies.size(), 1u);
  // Every entry travels, the known one and those that are no subscription too.
  EXPECT_EQ(bodies[0]["subInfos"].size(), 4u);
  Seen known = record("known");
  // Asking again by info sets isNeed on the existing record and leaves the rest alone: the kind is
  // still undefined and the state still unsubscribed, although the entry gave a layer.
  EXPECT_EQ(known.state, SubscribeState::kUnsubscribed);
  EXPECT_TRUE(known.isNeed);
  EXPECT_EQ(known.kind, StreamType::kUndefined);
  Seen added = record("new");
  EXPECT_EQ(added.kind, StreamType::kVideo);
  EXPECT_EQ(added.state, SubscribeState::kSubscribing);
  EXPECT_TRUE(added.isNeed);
  EXPECT_EQ(added.subLayer, 2);
  // The preferred layer starts out equal to the subscribed one. The two part when a layer change
  // is asked for before it can be carried out.
  EXPECT_EQ(added.preferLayer, 2);
  EXPECT_EQ(added.subMode, 3);
  EXPECT_FALSE(added.hasTransport);
  rtc::TraceLog::Entry trace;
  // The trace entries are kept under "subscribe-" plus the stream id. The code tells the cases
  // apart: 101 for a stream that had a record, 102 for one newly recorded and 103, in a later
  // test, for a refused subscription.
  ASSERT_TRUE(rtc::TraceLog::Instance()->Last("subscribe-known", &trace));
  EXPECT_EQ(trace.code, 101);
  ASSERT_TRUE(rtc::TraceLog::Instance()->Last("subscribe-new", &trace));
  EXPECT_EQ(trace.code, 102);
}

TEST_F(SubscribeTest, BySdpRoadGivesEachStreamATransportOfItsOwn) {
  struct Case {
    const char* what;
    json answer;
    const char* directSrtp;
    const char* parameters;
  };
  // Two settings lead to the by-SDP road: videoSubMode 2 outright, or mode 1 once the peer limit
  // is reached. A limit of 0 counts as reached although the join answer named no peer.
  // rtl_direct_srtp does not choose the road, only which key material the entry carries.
  for (const Case& c : {Case{"mode 2", {{"videoSubMode", 2}}, "false", "dtlsParameters"},
                        Case{"peer limit reached", {{"videoSubMode", 1}, {"videoSubModePeerLimit", 0}}, "false",
                             "dtlsParameters"},
                        Case{"direct srtp", {{"videoSubMode", 2}}, "true", "srtpParameters"}}) {
    SCOPED_TRACE(c.what);
    settings({{"rtl_direct_srtp", c.directSrtp}});
    join(1, c.answer);
    run([](RoomClient* r) {
      r->subscribeStreamsByInfo(
          R"({"subInfos": [{"streamId": "1001.7.2.1.1", "spatialLayer": 1, "subModel": 1, "appData": {"own": 1}}]})");
    });
    auto bodies = sent("ZRTC:Signal:SubscribeStreamsBySdp");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(sent("ZRTC:Signal:SubscribeStreamsByInfo").empty());
    const json& entry = bodies[0]["subInfos"][0];
    EXPECT_TRUE(entry.contains(c.parameters)) << entry.dump();
    // The two bools add up as integers, so a sum of 1 means exactly one of the keys is present.
    // Together with the check above, the expected key is there and the other is not.
    EXPECT_EQ(entry.contains("dtlsParameters") + entry.contains("srtpParameters"), 1);
    // The caller's appData gives way to the transaction.
    ASSERT_EQ(entry["appData"].size(), 1u);
    const std::string tid = entry["appData"].value("tid", "");
    EXPECT_EQ(tid.size(), 36u);
    Seen seen = record("1001.7.2.1.1");
    // kStreamVideo marks a video stream on a transport of its own, where the by-info road records
    // kVideo. The peer is known before any answer arrives: the request names none, so "7" is read
    // out of the stream id "1001.7.2.1.1".
    EXPECT_EQ(seen.kind, StreamType::kStreamVideo);
    EXPECT_EQ(seen.tid, tid);
    EXPECT_EQ(seen.peerId, "7");
    EXPECT_EQ(seen.state, SubscribeState::kSubscribing);
    EXPECT_TRUE(seen.hasTransport);
    // The shared options are as they were.
    EXPECT_FALSE(client_->roomClientThreadForTesting()->Invoke<bool>(RTC_FROM_HERE, [this] {
      // The optional must still be empty even after the direct SRTP pass, which turns DTLS off for
      // one stream's transport. A value written into the shared options would reach other
      // transports made from them.
      return client_->peerConnectionOptionsForTesting()->config.enable_dtls_srtp.has_value();
    }));
    client_.reset();
    script_.clear();
  }
}

TEST_F(SubscribeTest, BySdpRoadBeforeTheRoomIsJoinedMakesNothing) {
  client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, &reports_);
  // There is no join answer here to bring the mode, so it is set on the manager directly. Without
  // it the call would take the by-info road and the refusal under test would not be reached.
  client_->roomClientThreadForTesting()->Invoke<void>(
      RTC_FROM_HERE, [this] { client_->roomManagerForTesting()->setVideoSubMode(2, -1); });
  run([](RoomClient* c) { c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "v", "spatialLayer": 0}]})"); });
  EXPECT_TRUE(script_.calls().empty());
  EXPECT_FALSE(record("v").found);
  rtc::TraceLog::Entry trace;
  // The trace is the only place where the refusal shows: no request goes out and no record is left
  // behind, so a later attempt starts from nothing.
  ASSERT_TRUE(rtc::TraceLog::Instance()->Last("subscribe-v", &trace));
  EXPECT_EQ(trace.code, 103);
  EXPECT_NE(trace.text.find("subscribe stream in wrong room status"), std::string::npos);
}

// ---- Consumers on the shared receive transport

TEST_F(SubscribeTest, AConsumersPushMakesTheConsumerResumesItAndReportsTheTrack) {
  join();
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["1001.7.1.0.1"]})"); });
  json audio = ConsumersPush("1001.7.1.0.1", "c-a1", "audio", 1111);
  // Set to true so that the report below proves the flag is passed on from the push. The consumer
  // is still made and resumed when its producer is paused.
  audio["producerPaused"] = true;
  push("ZRTC:Client:Consumers", audio);
  Seen seen = record("1001.7.1.0.1");
  EXPECT_EQ(seen.kind, StreamType::kAudio);
  EXPECT_EQ(seen.state, SubscribeState::kSubscribed);
  EXPECT_EQ(seen.consumerId, "c-a1");
  EXPECT_EQ(seen.peerId, "7");
  EXPECT_EQ(sent("ZRTC:Signal:ResumeConsumer"), (std::vector<json>{{{"consumerId", "c-a1"}}}));
  auto reported = listener_.newConsumersSnapshot();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, "audio");
  EXPECT_EQ(reported[0].streamId, "1001.7.1.0.1");
  EXPECT_EQ(reported[0].peerId, "7");
  EXPECT_TRUE(reported[0].producerPaused);

  // A second push for the stream replaces the consumer, on both sides.
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.1.0.1", "c-a2", "audio", 2222));
  // The server is told to close the replaced consumer, c-a1, by its own id. The record is kept and
  // now names c-a2, and the listener hears of the new track as a second report.
  EXPECT_EQ(sent("ZRTC:Signal:CloseConsumer"), (std::vector<json>{{{"consumerId", "c-a1"}}}));
  EXPECT_EQ(record("1001.7.1.0.1").consumerId, "c-a2");
  EXPECT_EQ(listener_.newConsumersSnapshot().size(), 2u);

  // A push for a stream nobody subscribed is answered with an unsubscription.
  push("ZRTC:Client:Consumers", ConsumersPush("1001.8.1.0.1", "c-x", "audio", 3333));
  // The push cannot be matched to a record, so no track is reported and the count below stays at
  // 2. The unsubscription tells the server to stop sending a stream that nothing here would play.
  EXPECT_EQ(sent("ZRTC:Signal:UnsubscribeStreams"), (std::vector<json>{{{"streamIds", {"1001.8.1.0.1"}}}}));
  EXPECT_EQ(listener_.newConsumersSnapshot().size(), 2u);
  // Pushes that are no object change nothing.
  pushText("ZRTC:Client:Consumers", "not json");
  pushText("ZRTC:Client:Consumers", "[1]");
  // Only the stream subscribed at the start has a record. Neither the push for peer 8's stream nor
  // the malformed texts may create one.
  EXPECT_EQ(consumers(), 1u);
}

TEST_F(SubscribeTest, AVideoConsumerTakesItsKindFromTheTrackAndKeepsItsLayer) {
  join();
  run([](RoomClient* c) {
    c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.2", "spatialLayer": 1, "subModel": 1}]})");
  });
  // Asked for while the consumer is on its way: on this road the subscribed layer wins.
  run([](RoomClient* c) { c->changeStreamLayer("1001.7.2.1.2", 1, 0); });
  // No consumer exists yet, so the wish is only noted: preferLayer goes from 1 to 0 and nothing is
  // sent. When the push arrives it returns to the subscribed layer 1, and no layer request
  // follows. On a stream's own transport the noted layer is asked for instead.
  EXPECT_EQ(record("1001.7.2.1.2").preferLayer, 0);
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.2.1.2", "c-v", "video", 4444));
  Seen seen = record("1001.7.2.1.2");
  EXPECT_EQ(seen.kind, StreamType::kVideo);
  EXPECT_EQ(seen.state, SubscribeState::kSubscribed);
  EXPECT_EQ(seen.preferLayer, 1);
  EXPECT_TRUE(sent("ZRTC:Signal:ChangeConsumerPreferredLayers").empty());
  ASSERT_EQ(listener_.newConsumersSnapshot().size(), 1u);
  EXPECT_EQ(listener_.newConsumersSnapshot()[0].kind, "video");
}

TEST_F(SubscribeTest, ARoomWithAudioChannelsTakesOnlyVideoRecordsPushes) {
  // The two streams are subscribed on different roads. The by-info one is recorded as video before
  // its push arrives, while the plain one is still undefined, and in this room template only the
  // first gets its consumer. The missing spatialLayer does not stop the entry from being accepted.
  join(2);
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["1001.7.1.0.1"]})"); });
  run([](RoomClient* c) { c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.2"}]})"); });
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.1.0.1", "c-a", "audio", 1));
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.2.1.2", "c-v", "video", 2));
  EXPECT_FALSE(record("1001.7.1.0.1").hasConsumer);
  EXPECT_TRUE(record("1001.7.2.1.2").hasConsumer);
}

TEST_F(SubscribeTest, TheServerClosingAConsumerRemovesItsRecord) {
  join();
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["1001.7.2.1.2"]})"); });
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.2.1.2", "c-v", "video", 5));
  // The message names only the consumer. The record is found by that id, and the kind and peer
  // reported to the listener come from what the client already held.
  push("ZRTC:Client:ConsumerClosed", {{"consumerId", "c-v"}});
  EXPECT_FALSE(record("1001.7.2.1.2").found);
  auto closed = listener_.closedConsumersSnapshot();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].kind, "video");
  EXPECT_EQ(closed[0].peerId, "7");
  // The first of these repeats the closing just handled, whose record is gone by now; the others
  // have a numeric id, no id or no JSON. None of them may produce a second report.
  for (const char* other : {R"({"consumerId": "c-v"})", R"({"consumerId": 5})", "{}", "x"})
    pushText("ZRTC:Client:ConsumerClosed", other);
  EXPECT_EQ(listener_.closedConsumersSnapshot().size(), 1u);
}

// ---- Consumers on a subscription's own transport

TEST_F(SubscribeTest, AConsumerSdpAnswerMakesTheConsumerOnTheSubscriptionsTransport) {
  join(1, {{"videoSubMode", 2}});
  run([](RoomClient* c) {
    c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.1", "spatialLayer": 1, "subModel": 1}]})");
  });
  // Pending: a preferred layer waits for the consumer.
  run([](RoomClient* c) { c->changeStreamLayer("1001.7.2.1.1", 1, 0); });
  const std::string tid = tidOfLastBySdp();
  // The text "yes" in producerPaused is not a boolean and is reported as false further down. The
  // tid is wrong at first, so the same answer can be tried once as a stranger's and once as the
  // subscription's own.
  json answer = {{"consumerId", "c-1"}, {"sdp", testing_util::SubscriptionOffer()}, {"streamId", "1001.7.2.1.1"},
                 {"peerId", "7"},       {"producerPaused", "yes"},                   {"appData", {{"tid", "other"}}}};
  push("ZRTC:Client:ConsumerSdp", answer);
  EXPECT_FALSE(record("1001.7.2.1.1").hasConsumer) << "an answer of another transaction is dropped";
  answer["appData"]["tid"] = tid;
  push("ZRTC:Client:ConsumerSdp", answer);
  Seen seen = record("1001.7.2.1.1");
  EXPECT_TRUE(seen.hasConsumer);
  // The record keeps its own-transport kind after the consumer is made, while the listener is told
  // plain "video". Code that compares kinds has to allow for both video values.
  EXPECT_EQ(seen.kind, StreamType::kStreamVideo);
  EXPECT_EQ(seen.state, SubscribeState::kSubscribed);
  EXPECT_EQ(seen.consumerId, "c-1");
  EXPECT_EQ(sent("ZRTC:Signal:ResumeConsumer"), (std::vector<json>{{{"consumerId", "c-1"}}}));
  auto reported = listener_.newConsumersSnapshot();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, "video");
  EXPECT_FALSE(reported[0].producerPaused);
  // The pending layer was asked for once the consumer existed.
  EXPECT_EQ(sent("ZRTC:Signal:ChangeConsumerPreferredLayers"),
            (std::vector<json>{{{"consumerId", "c-1"}, {"subModel", 1}, {"spatialLayer", 0}}}));
  // The wish waited as preferLayer 0 beside subLayer 1. Once c-1 existed the difference was sent
  // to the server, and only then did subLayer move to 0.
  EXPECT_EQ(record("1001.7.2.1.1").subLayer, 0);

  // A late answer of another transaction leaves the running consumer alone; the same one replaces it.
  answer["appData"]["tid"] = "stale";
  push("ZRTC:Client:ConsumerSdp", answer);
  EXPECT_TRUE(sent("ZRTC:Signal:CloseConsumer").empty());
  // The tid decides, not the stream id. "stale" does not match the record, so c-1 plays on; with
  // the record's own tid the answer replaces it, and the server is asked to close c-1 before c-2
  // is the one in use.
  answer["appData"]["tid"] = tid;
  answer["consumerId"] = "c-2";
  push("ZRTC:Client:ConsumerSdp", answer);
  EXPECT_EQ(sent("ZRTC:Signal:CloseConsumer"), (std::vector<json>{{{"consumerId", "c-1"}}}));
}

TEST_F(SubscribeTest, ConsumerSdpAnswersThatAreDropped) {
  join(1, {{"videoSubMode", 2}});
  // Not JSON: no stream id, so the server is told to drop the empty one.
  pushText("ZRTC:Client:ConsumerSdp", "not json");
  EXPECT_EQ(sent("ZRTC:Signal:UnsubscribeStreams"), (std::vector<json>{{{"streamIds", {""}}}}));

  // A numeric tid reads as its text; a text "isResub" counts as 0.
  run([](RoomClient* c) { c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.1"}]})"); });
  // A generated tid is 36 characters long and would not fit a JSON number, so the record is given
  // the short tid "12" by hand to match the numeric 12 below.
  client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [this] {
    client_->roomManagerForTesting()->containConsumerByStreamId("1001.7.2.1.1", nullptr)->tid = "12";
  });
  // If the text "1" were taken as a re-subscription, the client would look for a placeholder kept
  // under the tid, find none and make no consumer. That a consumer appears shows that the answer
  // took the ordinary road. It also does without a peerId.
  push("ZRTC:Client:ConsumerSdp", {{"consumerId", "c-1"},
                                   {"sdp", testing_util::SubscriptionOffer()},
                                   {"streamId", "1001.7.2.1.1"},
                                   {"appData", {{"tid", 12}, {"isResub", "1"}}}});
  EXPECT_TRUE(record("1001.7.2.1.1").hasConsumer);

  // Unsubscribed while the answer travelled: the record goes and no consumer is made.
  run([](RoomClient* c) { c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.3"}]})"); });
  const std::string tid = tidOfLastBySdp();
  // unSubscribeStreams would remove the record at once. Clearing isNeed by hand gives the other
  // state, a record still present but no longer wanted, which the answer has to clean up.
  client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [this] {
    client_->roomManagerForTesting()->containConsumerByStreamId("1001.7.2.1.3", nullptr)->isNeed = false;
  });
  push("ZRTC:Client:ConsumerSdp", {{"consumerId", "c-3"},
                                   {"sdp", testing_util::SubscriptionOffer()},
                                   {"streamId", "1001.7.2.1.3"},
                                   {"appData", {{"tid", tid}}}});
  EXPECT_FALSE(record("1001.7.2.1.3").found);
  EXPECT_EQ(listener_.newConsumersSnapshot().size(), 1u);
}

// ---- Layers

TEST_F(SubscribeTest, ChangingALayerAsksTheServerOnlyForAnotherLayerOfAConsumer) {
  settings({{"sub_max_temporal_layer", "2"}});
  join();
  // A stream without a record is passed over: no record, request or event comes of it, as the two
  // empty checks below confirm.
  run([](RoomClient* c) { c->changeStreamLayer("nobody", 1, 1); });
  run([](RoomClient* c) {
    c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.2", "spatialLayer": 0, "subModel": 1}]})");
  });
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.2.1.2", "c-v", "video", 6));
  // The stream is already on layer 0 in mode 1, so the same values again neither reach the server
  // nor count as a user's change in the reports.
  run([](RoomClient* c) { c->changeStreamLayer("1001.7.2.1.2", 1, 0); });
  EXPECT_TRUE(sent("ZRTC:Signal:ChangeConsumerPreferredLayers").empty());
  EXPECT_TRUE(reports_.named("rtcEvent").empty());
  run([](RoomClient* c) { c->changeStreamLayer("1001.7.2.1.2", 2, 1); });
  // The caller gives only the mode and the spatial layer. The temporalLayer 2 is added from
  // sub_max_temporal_layer, as in the subscription requests.
  EXPECT_EQ(sent("ZRTC:Signal:ChangeConsumerPreferredLayers"),
            (std::vector<json>{{{"consumerId", "c-v"}, {"subModel", 2}, {"spatialLayer", 1}, {"temporalLayer", 2}}}));
  Seen seen = record("1001.7.2.1.2");
  EXPECT_EQ(seen.subLayer, 1);
  EXPECT_EQ(seen.preferLayer, 1);
  EXPECT_EQ(seen.subMode, 2);
  auto events = reports_.named("rtcEvent");
  ASSERT_EQ(events.size(), 1u);
  // In the last item the new layer 1, the stream and the mode 2 follow one another between bars.
  // The blank before the second bar is part of the format, so the text has to match exactly.
  EXPECT_EQ(events[0].items, (std::vector<std::string>{"320020", "User change stream layer", "0|1 |1001.7.2.1.2|2"}));
}

// ---- Unsubscribing

TEST_F(SubscribeTest, UnsubscribingRemovesTheRecordsAndNamesOnlyThoseItHad) {
  join();
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["1001.7.1.0.1"]})"); });
  run([](RoomClient* c) { c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.2"}]})"); });
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.1.0.1", "c-a", "audio", 7));
  // "none" has no record and is left out of the request. The other two go together in one request,
  // in the caller's order, although one has a consumer and the other is still waiting for its own.
  run([](RoomClient* c) { EXPECT_TRUE(c->unSubscribeStreams(R"({"streamIds": ["1001.7.1.0.1", "none", "1001.7.2.1.2"]})")); });
  EXPECT_EQ(sent("ZRTC:Signal:UnsubscribeStreams"),
            (std::vector<json>{{{"streamIds", {"1001.7.1.0.1", "1001.7.2.1.2"}}}}));
  EXPECT_EQ(consumers(), 0u);
  // The consumer of the stream that was still subscribing comes too late and is refused.
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.2.1.2", "c-v", "video", 8));
  // The second unsubscription is the refusal of the late consumer, sent because its record is
  // already gone. The count stays at 2 afterwards: a list without a known stream sends nothing at
  // all rather than an empty request.
  EXPECT_EQ(sent("ZRTC:Signal:UnsubscribeStreams").size(), 2u);
  EXPECT_TRUE(listener_.newConsumersSnapshot().size() == 1u);
  for (const char* nothing : {R"({"streamIds": ["none"]})", "x", "{}"})
    run([&](RoomClient* c) { c->unSubscribeStreams(nothing); });
  EXPECT_EQ(sent("ZRTC:Signal:UnsubscribeStreams").size(), 2u);
}

// ---- A stream transport that fails

TEST_F(SubscribeTest, AFailedStreamTransportIsSubscribedAfreshASecondLater) {
  // The peer list is where the user name comes from. The announcement after the failure carries
  // "bob", which neither the stream id nor the consumer's answer contains.
  join(1, {{"videoSubMode", 2}, {"peers", {{{"peerId", "7"}, {"userId", "bob"}}}}});
  subscribeOwnTransport("1001.7.2.1.1", "c-1");
  ASSERT_TRUE(record("1001.7.2.1.1").hasConsumer);
  script_.clear();
  listener_.clear();
  // The listener is told of state changes by transport pointer, so the test takes the one the
  // record holds. It is read on the room client's thread like the rest of the record.
  sfuclient::Transport* transport = client_->roomClientThreadForTesting()->Invoke<sfuclient::Transport*>(
      RTC_FROM_HERE,
      [this] { return client_->roomManagerForTesting()->containConsumerByStreamId("1001.7.2.1.1", nullptr)->transport.get(); });

  // The real time is read before the fake clock takes over, and the clock is then set to it. Time
  // goes on from the same point instead of jumping for work that is already scheduled.
  const int64_t now = rtc::TimeMicros();
  testing_util::LastingFakeClock clock;
  clock.SetTimeUs(now);
  for (const char* state : {"disconnected", "closed", "failed"})
    client_->streamTransportListenerForTesting()->OnConnectionStateChange(transport, state);
  // Checks the delay from both sides: after 999 ms the stream is still recorded and nothing was
  // reported, and one more millisecond makes the full second. Three states were reported, yet the
  // checks below expect a single closing and a single announcement.
  clock.AdvanceTimeMs(999);
  client_->flushForTesting();
  EXPECT_TRUE(record("1001.7.2.1.1").found);
  EXPECT_TRUE(listener_.snapshot().empty());
  clock.AdvanceTimeMs(1);
  client_->flushForTesting();

  // Gone on both sides, reported closed and announced again with its publisher.
  EXPECT_FALSE(record("1001.7.2.1.1").found);
  EXPECT_EQ(sent("ZRTC:Signal:UnsubscribeStreams"), (std::vector<json>{{{"streamIds", {"1001.7.2.1.1"}}}}));
  auto closed = listener_.closedConsumersSnapshot();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].kind, "video");
  EXPECT_EQ(closed[0].streamId, "1001.7.2.1.1");
  auto responses = listener_.snapshot();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].code, 1);
  // Type 4 is also what a StreamPublished push is reported as. An application that subscribes to
  // streams when they are announced therefore takes this one up again without a special case.
  EXPECT_EQ(responses[0].type, 4);
  EXPECT_EQ(json::parse(responses[0].json), json::parse(R"({"peerId":"7","userId":"bob","streamInfos":[
      {"kind":"video","peerId":"7","streamId":"1001.7.2.1.1","streamName":"FakeStreamName"}]})"));

  // The stream subscribed again gets a record and a transport anew.
  run([](RoomClient* c) { c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.1"}]})"); });
  // The script was cleared after the first subscription, so this one request belongs to the new
  // attempt.
  EXPECT_EQ(sent("ZRTC:Signal:SubscribeStreamsBySdp").size(), 1u);
  EXPECT_TRUE(record("1001.7.2.1.1").hasTransport);
}

TEST_F(SubscribeTest, AFailureOfATransportNoLongerHeldReportsNothing) {
  join(1, {{"videoSubMode", 2}});
  subscribeOwnTransport("1001.7.2.1.1", "c-1");
  sfuclient::Transport* transport = client_->roomClientThreadForTesting()->Invoke<sfuclient::Transport*>(
      RTC_FROM_HERE,
      [this] { return client_->roomManagerForTesting()->containConsumerByStreamId("1001.7.2.1.1", nullptr)->transport.get(); });
  listener_.clear();
  const int64_t now = rtc::TimeMicros();
  testing_util::LastingFakeClock clock;
  clock.SetTimeUs(now);
  client_->streamTransportListenerForTesting()->OnConnectionStateChange(transport, "failed");
  // The failure has to come first, so that its second is already running when the stream is
  // unsubscribed. When the time is up the transport is no longer held, and the user, who gave the
  // stream up, hears of neither a closing nor a new announcement.
  run([](RoomClient* c) { c->unSubscribeStreams(R"({"streamIds": ["1001.7.2.1.1"]})"); });
  clock.AdvanceTimeMs(1000);
  client_->flushForTesting();
  EXPECT_TRUE(listener_.snapshot().empty());
  EXPECT_TRUE(listener_.closedConsumersSnapshot().empty());
}

// ---- Re-subscription asked by the server

TEST_F(SubscribeTest, TheServerAsksForAFreshSubscriptionThatTakesTheOldOnesPlace) {
  settings({{"video_max_down_layer", "-1"}, {"sub_max_temporal_layer", "2"}});
  join(1, {{"videoSubMode", 2}});
  const std::string first = subscribeOwnTransport("1001.7.2.1.1", "c-1", 2);
  script_.clear();
  // A re-subscription starts from an existing record, which supplies the peer, layer and mode. An
  // empty, missing or unknown stream id gives no such record, so nothing is sent.
  for (const char* nothing : {R"({"streamId": ""})", "{}", R"({"streamId": "unknown"})", "x"})
    pushText("ZRTC:Client:ReSubStream", nothing);
  EXPECT_TRUE(sent("ZRTC:Signal:SubscribeStreamsBySdp").empty());

  push("ZRTC:Client:ReSubStream", {{"streamId", "1001.7.2.1.1"}});
  auto bodies = sent("ZRTC:Signal:SubscribeStreamsBySdp");
  ASSERT_EQ(bodies.size(), 1u);
  const json& entry = bodies[0]["subInfos"][0];
  const std::string tid = entry["appData"].value("tid", "");
  EXPECT_EQ(tid.size(), 36u);
  EXPECT_NE(tid, first);
  // The number 1 marks the request as a re-subscription, and the server's answer carries it back
  // beside the tid. Layer 2 and mode 1 below come from the running record, and the temporal layer
  // from the settings; a configured down layer of -1 adds no key.
  EXPECT_EQ(entry["appData"]["isResub"], 1);
  EXPECT_EQ(entry["spatialLayer"], 2);
  EXPECT_EQ(entry["subModel"], 1);
  EXPECT_EQ(entry["temporalLayer"], 2);
  EXPECT_FALSE(entry.contains("maxDownLayer"));
  EXPECT_TRUE(entry.contains("dtlsParameters"));
  EXPECT_EQ(bodies[0]["appData"], json({{"noResume", 1}}));
  // Two records meanwhile: the running one by stream id, the new one by its tid.
  EXPECT_EQ(record("1001.7.2.1.1").consumerId, "c-1");
  // The new record is kept under its tid because the stream id is still taken by the running one.
  // The old consumer can play until the new answer arrives, and the placeholder counts as
  // unsubscribed until then.
  Seen placeholder = record(tid);
  EXPECT_TRUE(placeholder.found);
  EXPECT_EQ(placeholder.peerId, "7");
  EXPECT_EQ(placeholder.subLayer, 2);
  EXPECT_EQ(placeholder.state, SubscribeState::kUnsubscribed);

  push("ZRTC:Client:ConsumerSdp", {{"consumerId", "c-2"},
                                   {"sdp", testing_util::SubscriptionOffer()},
                                   {"streamId", "1001.7.2.1.1"},
                                   {"peerId", "7"},
                                   {"appData", {{"tid", tid}, {"isResub", 1}}}});
  // The placeholder has moved to the stream id: the lookup by tid finds nothing and one record is
  // left. No CloseConsumer is sent for c-1, unlike when an answer of the same transaction replaces
  // a consumer.
  Seen now = record("1001.7.2.1.1");
  EXPECT_EQ(now.consumerId, "c-2");
  EXPECT_EQ(now.tid, tid);
  EXPECT_FALSE(record(tid).found);
  EXPECT_EQ(consumers(), 1u);
  EXPECT_TRUE(sent("ZRTC:Signal:CloseConsumer").empty());
  EXPECT_EQ(listener_.newConsumersSnapshot().size(), 2u);
}

// A re-subscription answer whose placeholder is gone (or never was) leaves the running stream as it is.
TEST_F(SubscribeTest, AReSubscriptionAnswerWithoutItsPlaceholderKeepsTheLiveStream) {
  join(1, {{"videoSubMode", 2}});
  subscribeOwnTransport("1001.7.2.1.1", "c-1");
  script_.clear();
  // The isResub mark sends the client to look for a placeholder under this tid, and there is none.
  // The stream id does match the running record, but that must not be enough to replace c-1 or to
  // report it closed.
  push("ZRTC:Client:ConsumerSdp", {{"consumerId", "c-9"},
                                   {"sdp", testing_util::SubscriptionOffer()},
                                   {"streamId", "1001.7.2.1.1"},
                                   {"peerId", "7"},
                                   {"appData", {{"tid", "no-such-transaction"}, {"isResub", 1}}}});
  Seen now = record("1001.7.2.1.1");
  EXPECT_TRUE(now.found);
  EXPECT_EQ(now.consumerId, "c-1");
  EXPECT_EQ(consumers(), 1u);
  EXPECT_TRUE(listener_.closedConsumersSnapshot().empty());
}

// A subscription made while an earlier one's failure waits out its second is not the failed one, even where
// its transport took the freed transport's address.
TEST_F(SubscribeTest, AFailureOfAnEarlierTransportLeavesTheNextSubscriptionAlone) {
  join(1, {{"videoSubMode", 2}});
  subscribeOwnTransport("1001.7.2.1.1", "c-1");
  // Looks up the transport of the record held at the moment of the call, so it needs the stream to
  // have a record each time.
  auto transportOf = [this] {
    return client_->roomClientThreadForTesting()->Invoke<sfuclient::Transport*>(RTC_FROM_HERE, [this] {
      return client_->roomManagerForTesting()->containConsumerByStreamId("1001.7.2.1.1", nullptr)->transport.get();
    });
  };
  // After the unsubscription this pointer serves only for comparison with the next transport's
  // address; it must not be followed.
  sfuclient::Transport* failed = transportOf();
  const int64_t now = rtc::TimeMicros();
  testing_util::LastingFakeClock clock;
  clock.SetTimeUs(now);
  client_->streamTransportListenerForTesting()->OnConnectionStateChange(failed, "failed");
  // Makes sure the failure is handled, and its second started, before the unsubscription below
  // takes the record away.
  client_->flushForTesting();
  run([](RoomClient* c) { c->unSubscribeStreams(R"({"streamIds": ["1001.7.2.1.1"]})"); });
  subscribeOwnTransport("1001.7.2.1.1", "c-2");
  // Whether the address is used again is up to the allocator, so it is logged and not asserted.
  // The checks below have to hold in both cases; a delayed check going by address alone would
  // remove c-2 when the address is the same.
  RTC_LOG(LS_INFO) << "the next subscription's transport " << (transportOf() == failed ? "reuses" : "does not reuse")
                   << " the failed one's address";
  listener_.clear();
  clock.AdvanceTimeMs(1000);
  client_->flushForTesting();
  EXPECT_TRUE(listener_.closedConsumersSnapshot().empty());
  EXPECT_EQ(record("1001.7.2.1.1").consumerId, "c-2");
}

TEST_F(SubscribeTest, AFreshSubscriptionSpeaksDtlsWhateverTheFirstOneUsed) {
  settings({{"rtl_direct_srtp", "true"}});
  join(1, {{"videoSubMode", 2}});
  run([](RoomClient* c) { c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.1"}]})"); });
  ASSERT_TRUE(sent("ZRTC:Signal:SubscribeStreamsBySdp")[0]["subInfos"][0].contains("srtpParameters"));
  // No answer was pushed for the first subscription, so the re-subscription here starts from a
  // record that has no consumer yet. Both requests are still in the script, which is why the first
  // is index 0 and the fresh one index 1.
  push("ZRTC:Client:ReSubStream", {{"streamId", "1001.7.2.1.1"}});
  auto bodies = sent("ZRTC:Signal:SubscribeStreamsBySdp");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[1]["subInfos"][0].contains("dtlsParameters"));
  EXPECT_FALSE(bodies[1]["subInfos"][0].contains("srtpParameters"));
}

// ---- The room audio channels

json ChannelList(int n) {
  // Starting from an explicit array keeps the result a list even for n = 0. For n = 3 the
  // consumers are ch-1 to ch-3 with SSRCs 9001 to 9003, so neither ids nor SSRCs collide.
  json list = json::array();
  for (int i = 1; i <= n; ++i)
    list.push_back(ConsumersPush("1001.0.1.0." + std::to_string(i), "ch-" + std::to_string(i), "audio", 9000 + i));
  return list;
}

TEST_F(SubscribeTest, AudioChannelsFromTheJoinAnswerAreConsumedWithoutARequestAndPausedOff) {
  join(2, {{"fixAudioConsumerList", ChannelList(3)}});
  // Gives one paused flag for each channel, in the order the manager walks them. The length of the
  // vector thus also shows how many channels have a consumer.
  auto channels = [this] {
    return client_->roomClientThreadForTesting()->Invoke<std::vector<bool>>(RTC_FROM_HERE, [this] {
      std::vector<bool> paused;
      client_->roomManagerForTesting()->forEachMillionStream(
          [&](StreamConsumerInfo* info) { paused.push_back(info->consumerWrapper_->consumer->IsPaused()); });
      return paused;
    });
  };
  // Subscribing twice must leave the same three channels. With the consumers already in the join
  // answer there is nothing to ask the server for, and the channels are neither resumed there nor
  // reported to the listener as new tracks.
  run([](RoomClient* c) { c->subscribeMillionAudio(); });
  run([](RoomClient* c) { c->subscribeMillionAudio(); });
  EXPECT_EQ(channels(), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(sent("ZRTC:Signal:GetChannelConsumers").empty());
  EXPECT_TRUE(sent("ZRTC:Signal:ResumeConsumer").empty());
  EXPECT_TRUE(listener_.newConsumersSnapshot().empty());
  // Called without run(), so no flush follows: the pause is expected to be in place when the call
  // returns. The channels are paused and kept, which is why switching on again needs no new
  // request.
  client_->unSubscribeMillionAudio();
  EXPECT_EQ(channels(), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(client_->roomClientThreadForTesting()->Invoke<bool>(
      RTC_FROM_HERE, [this] { return client_->roomManagerForTesting()->isSubscribeMillionStream(); }));
  // On again: the same channels play again.
  run([](RoomClient* c) { c->subscribeMillionAudio(); });
  EXPECT_EQ(channels(), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(sent("ZRTC:Signal:GetChannelConsumers").empty());
}

TEST_F(SubscribeTest, AudioChannelsAreAskedForOnceAndComeWithTheAnswer) {
  join(2);
  run([](RoomClient* c) { c->subscribeMillionAudio(); });
  run([](RoomClient* c) { c->subscribeMillionAudio(); });
  // The second call comes while the first request is still unanswered and must not repeat it. The
  // room id travels as text here, although the join document gave it as a number.
  EXPECT_EQ(sent("ZRTC:Signal:GetChannelConsumers"),
            (std::vector<json>{{{"roomId", "1001"}, {"audioFec", "1"}, {"audioRtx", "1"}, {"audioTcc", "0"}}}));
  auto count = [this] {
    return client_->roomClientThreadForTesting()->Invoke<int>(RTC_FROM_HERE, [this] {
      int n = 0;
      client_->roomManagerForTesting()->forEachMillionStream([&](StreamConsumerInfo*) { ++n; });
      return n;
    });
  };
  // An object where the list should be, a missing list and text that is not JSON all leave the
  // room without channels. The proper answer afterwards is still taken.
  for (const char* nothing : {R"({"consumerList": {}})", "{}", "x"}) pushText("ZRTC:Signal:GetChannelConsumers", nothing);
  EXPECT_EQ(count(), 0);
  push("ZRTC:Signal:GetChannelConsumers", {{"consumerList", ChannelList(2)}});
  EXPECT_EQ(count(), 2);
}

TEST_F(SubscribeTest, AudioChannelsExistOnlyInRoomsOfTheirTemplate) {
  // The join answer offers a channel, but the template is 1. Both calls are then without effect:
  // no request goes out and the subscribed flag stays off.
  join(1, {{"fixAudioConsumerList", ChannelList(1)}});
  run([](RoomClient* c) { c->subscribeMillionAudio(); });
  client_->unSubscribeMillionAudio();
  EXPECT_TRUE(script_.calls().empty());
  EXPECT_FALSE(client_->roomClientThreadForTesting()->Invoke<bool>(
      RTC_FROM_HERE, [this] { return client_->roomManagerForTesting()->isSubscribeMillionStream(); }));
}

// ---- Remote streams published and withdrawn

TEST_F(SubscribeTest, PublishedStreamsAreReportedWithoutTheLocalPeersOwn) {
  struct Case {
    const char* what;
    json infos;
    // The list reported; null for no report.
    json reported;
    // The peers expected to be recorded as audio publishers. This can be shorter than the list
    // reported, since the two are worked out by different rules.
    std::vector<std::string> audioPublishers;
  };
  // Peer "42" is the id that join() hands out in its connect message, which makes this the local
  // peer's own stream.
  const json own = {{"kind", "audio"}, {"peerId", "42"}, {"streamId", "1001.42.1.0.1"}};
  const json bobAudio = {{"kind", "audio"}, {"peerId", "7"}, {"streamId", "1001.7.1.0.1"}};
  const json carolAudio = {{"kind", "audio"}, {"peerId", "9"}, {"streamId", "1001.9.1.0.1"}};
  const json ownAsNumber = {{"kind", "audio"}, {"peerId", 42}, {"streamId", "1001.42.1.0.2"}};
  const json noPeer = {{"kind", "audio"}, {"peerId", ""}, {"streamId", "1001..1.0.1"}};
  // The report leaves out the own stream wherever it stands, but recording audio publishers stops
  // when it is met. With bob, own, carol, both others are reported and only "7" is recorded; with
  // own first, bob is reported and nobody recorded. The numeric 42 does not equal the text "42",
  // so it counts as remote and is reported.
  const std::vector<Case> cases = {
      {"only the own stream", json::array({own}), nullptr, {}},
      {"own first ends the walk", json::array({own, bobAudio}), json::array({bobAudio}), {}},
      {"own in the middle", json::array({bobAudio, own, carolAudio}), json::array({bobAudio, carolAudio}), {"7"}},
      {"a number is never the own peer", json::array({ownAsNumber}), json::array({ownAsNumber}), {}},
      {"an empty peer is reported, not recorded", json::array({noPeer}), json::array({noPeer}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Joins anew for each case, so that publishers recorded by one case are not still there in the
    // next.
    join();
    push("ZRTC:Client:StreamPublished", {{"peerId", "7"}, {"userId", "bob"}, {"streamInfos", c.infos}});
    auto responses = listener_.snapshot();
    // When nothing but the own stream was published the listener is not called at all; it does not
    // get an empty list.
    if (c.reported.is_null()) {
      EXPECT_TRUE(responses.empty());
    } else {
      ASSERT_EQ(responses.size(), 1u);
      EXPECT_EQ(responses[0].type, 4);
      EXPECT_EQ(json::parse(responses[0].json),
                json({{"peerId", "7"}, {"userId", "bob"}, {"streamInfos", c.reported}}));
    }
    EXPECT_EQ(client_->audioPublishersForTesting(), c.audioPublishers);
    client_.reset();
  }
  join();
  for (const char* nothing : {"x", "{}", R"({"streamInfos": 3})"}) pushText("ZRTC:Client:StreamPublished", nothing);
  EXPECT_TRUE(listener_.snapshot().empty());
}

TEST_F(SubscribeTest, AWithdrawnStreamGoesAndItsPeerStaysAnAudioPublisherWhileAnotherAudioStreamIsOn) {
  // The peer's two audio streams are learnt in different ways, one from the join answer and one
  // from a later push. Both have to count when the client decides whether the peer still publishes
  // audio.
  join(1, {{"streamInfos", {{{"kind", "audio"}, {"peerId", "7"}, {"streamId", "1001.7.1.0.1"}}}}});
  push("ZRTC:Client:StreamPublished",
       {{"streamInfos", {{{"kind", "audio"}, {"peerId", "7"}, {"streamId", "1001.7.1.0.3"}}}}});
  run([](RoomClient* c) { c->subscribeStreams(R"({"streamIds": ["1001.7.1.0.1"]})"); });
  push("ZRTC:Client:Consumers", ConsumersPush("1001.7.1.0.1", "c-a", "audio", 10));

  push("ZRTC:Client:StreamUnpublish", {{"streamId", "1001.7.1.0.1"}, {"peerId", "7"}, {"kind", "audio"}});
  EXPECT_FALSE(record("1001.7.1.0.1").found);
  // Stream 1001.7.1.0.3 is still on, so peer 7 remains an audio publisher although its first
  // stream is gone. Removing the peer with any one of its streams would fail here.
  EXPECT_EQ(client_->audioPublishersForTesting(), (std::vector<std::string>{"7"}));
  push("ZRTC:Client:StreamUnpublish", {{"streamId", "1001.7.1.0.3"}, {"peerId", "7"}, {"kind", "audio"}});
  EXPECT_TRUE(client_->audioPublishersForTesting().empty());
  auto closed = listener_.closedConsumersSnapshot();
  // The second withdrawn stream was never subscribed and is reported closed all the same, so the
  // listener hears of both.
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].kind, "audio");
  EXPECT_EQ(closed[0].streamId, "1001.7.1.0.1");
  // Without all three keys nothing happens.
  push("ZRTC:Client:StreamUnpublish", {{"streamId", "1001.7.2.1.2"}, {"peerId", "7"}});
  pushText("ZRTC:Client:StreamUnpublish", "x");
  EXPECT_EQ(listener_.closedConsumersSnapshot().size(), 2u);
}

// ---- Adaptive subscription

// The loopback factory with the adaptive subscription's hooks recorded.
class MasFactory : public webrtc::PeerConnectionFactoryInterface {
 public:
  explicit MasFactory(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> inner) : inner_(std::move(inner)) {}
  // One shape serves three hooks, told apart by what. For "priority" there is no SSRC, and the
  // ssrc field holds the priority instead.
  struct Call {
    std::string what;
    uint32_t ssrc;
    webrtc::MultiStreamInfo info;
    bool isRtl;
  };
  void SetOptions(const Options& options) override { inner_->SetOptions(options); }
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      webrtc::PeerConnectionDependencies dependencies) override {
    return inner_->CreatePeerConnection(configuration, std::move(dependencies));
  }
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      webrtc::PeerConnectionObserver* observer) override {
    return inner_->CreatePeerConnection(configuration, std::move(allocator), std::move(cert_generator), observer);
  }
  rtc::scoped_refptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(const std::string& id) override {
    return inner_->CreateLocalMediaStream(id);
  }
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(const cricket::AudioOptions& options) override {
    return inner_->CreateAudioSource(options);
  }
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CreateVideoSource(bool screencast) override {
    return inner_->CreateVideoSource(screencast);
  }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                                   webrtc::AudioSourceInterface* source) override {
    return inner_->CreateAudioTrack(label, source);
  }
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                                   webrtc::VideoTrackSourceInterface* source) override {
    return inner_->CreateVideoTrack(label, source);
  }
  // The observer is kept here and not handed to the inner factory, so the test makes the engine's
  // decisions itself by calling the client. The pointer is not owned.
  void SetMASObserver(webrtc::MultiStreamAdaptiveSubObserver* o) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = o;
  }
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, const webrtc::MultiStreamInfo& info, bool isRtl) override {
    add({"stream", ssrc, info, isRtl});
  }
  void OnUserPreferredLayersChanged(uint32_t ssrc, const webrtc::MultiStreamInfo& info) override {
    add({"prefer", ssrc, info, false});
  }
  void OnUpdateViewPriority(const std::string& streamId, int priority) override {
    webrtc::MultiStreamInfo info;
    info.stream_id = streamId;
    add({"priority", static_cast<uint32_t>(priority), info, false});
  }
  // Returns a copy made under the lock. The hooks are called from the client's side while the test
  // reads from its own thread, so a reference to the vector would not do.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  webrtc::MultiStreamAdaptiveSubObserver* observer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return observer_;
  }

 private:
  void add(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> inner_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  webrtc::MultiStreamAdaptiveSubObserver* observer_ = nullptr;
};

TEST_F(SubscribeTest, WithAdaptiveSubscriptionTheEngineHearsThePreferenceAndItsDecisionsAreCarriedOut) {
  // Static because the getter below is a lambda without captures and can reach no local variable.
  // It is filled by a separate assignment, since a static's initialiser runs only once and the
  // test may be repeated in one process.
  static std::map<std::string, std::string> tuning;
  tuning = {{"enable_mas", "true"}};
  setGlobalConfigValueGetter([](const std::string& key) {
    auto it = tuning.find(key);
    return it == tuning.end() ? std::string() : it->second;
  });
  // Comes after the getter is set and before the client is made, so that a configuration instance
  // created earlier, without enable_mas, is not the one the client consults.
  ZRtcGlobalConfig::ResetInstanceForTesting();
  settings({{"sub_max_temporal_layer", "2"}});
  // MasFactory does not implement reference counting; RefCountedObject adds it. The loopback
  // factory inside does the real work of making connections and tracks.
  rtc::scoped_refptr<MasFactory> factory(new rtc::RefCountedObject<MasFactory>(webrtc::test::CreateLoopbackFactory()));
  join(1, json::object(), factory);
  EXPECT_EQ(factory->observer(), client_.get());
  run([](RoomClient* c) {
    c->subscribeStreamsByInfo(R"({"subInfos": [{"streamId": "1001.7.2.1.2", "spatialLayer": 0, "subModel": 1}]})");
  });
  json video = ConsumersPush("1001.7.2.1.2", "c-v", "video", 4444);
  // Replaces the usual "7" with an id that cannot be read as a number, for the peer_id check
  // further down.
  video["peerId"] = "x7";
  push("ZRTC:Client:Consumers", video);
  run([](RoomClient* c) { c->changeStreamLayer("1001.7.2.1.2", 2, 1); });
  auto calls = factory->calls();
  // One call comes from the consumer being made, which ties SSRC 4444 to the stream, and one from
  // the layer change. The second goes to the engine in place of the request the server would get
  // without adaptive subscription.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "stream");
  EXPECT_EQ(calls[0].ssrc, 4444u);
  EXPECT_FALSE(calls[0].isRtl);
  EXPECT_EQ(calls[0].info.stream_id, "1001.7.2.1.2");
  EXPECT_EQ(calls[0].info.sub_model, 1);
  // A peer id that is no number is peer 0.
  EXPECT_EQ(calls[0].info.peer_id, 0u);
  EXPECT_EQ(calls[1].what, "prefer");
  EXPECT_EQ(calls[1].ssrc, 4444u);
  EXPECT_EQ(calls[1].info.multi_stream_type, 1);
  EXPECT_EQ(calls[1].info.sub_model, 2);
  EXPECT_EQ(calls[1].info.peer_priority, 0);
  EXPECT_EQ(calls[1].info.downgrade_indication, 3);
  // The engine decides: nothing is asked of the server and the subscribed layer stays.
  EXPECT_TRUE(sent("ZRTC:Signal:ChangeConsumerPreferredLayers").empty());
  EXPECT_EQ(record("1001.7.2.1.2").subLayer, 0);
  // The wish is noted as preferLayer 1 while subLayer stays 0 until the engine decides. Without
  // adaptive subscription both would have moved to 1 at once.
  EXPECT_EQ(record("1001.7.2.1.2").preferLayer, 1);

  // Its decisions, as they come from an engine thread.
  reports_.clear();
  // Layer 11 is passed on and recorded as it is, without being held to a range. The temporalLayer
  // in the request is the configured 2; the 5 given here does not appear in it.
  client_->OnMASPreferLayerChange("1001.7.2.1.2", 1, 11, 5, true);
  client_->OnMASMuteVideoStream("1001.7.2.1.2", false);
  client_->OnMASMuteVideoStream("nobody", true);
  client_->OnMASUnmuteVideoStream("nobody");
  client_->flushForTesting();
  EXPECT_EQ(sent("ZRTC:Signal:ChangeConsumerPreferredLayers"),
            (std::vector<json>{{{"consumerId", "c-v"}, {"subModel", 1}, {"spatialLayer", 11}, {"temporalLayer", 2}}}));
  EXPECT_EQ(record("1001.7.2.1.2").subLayer, 11);
  EXPECT_EQ(sent("ZRTC:Signal:PauseConsumer"), (std::vector<json>{{{"consumerId", "c-v"}}}));
  EXPECT_TRUE(sent("ZRTC:Signal:ResumeConsumer").size() == 1u) << "only the new consumer's";
  std::vector<std::vector<std::string>> items;
  for (const auto& r : reports_.named("rtcEvent")) items.push_back(r.items);
  // Three events come from four calls. Muting "nobody" leaves neither an event nor a request,
  // whereas unmuting "nobody" is still reported though no ResumeConsumer is sent for it.
  EXPECT_EQ(items, (std::vector<std::vector<std::string>>{
                       {"320010", "MAS change remote stream layer by perf", "0|11 |1001.7.2.1.2|1"},
                       {"320011", "MAS mute remote stream by default", "1001.7.2.1.2"},
                       {"320012", "MAS unmute remote stream", "nobody"}}));
  client_->SetVideoViewPriority("1001.7.2.1.2", 3);
  client_->flushForTesting();
  EXPECT_EQ(factory->calls().back().what, "priority");
  // This is the view priority 3, not an SSRC; the recording factory keeps it in that field.
  EXPECT_EQ(factory->calls().back().ssrc, 3u);
  // The client leaves and is destroyed before the getter and the configuration are put back, so it
  // runs with adaptive subscription on to its end. Restoring them keeps enable_mas from reaching
  // tests that run later in the same process.
  client_->leaveRoom(0, 0, true);
  client_.reset();
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

}  // namespace room_client_subscribe_unittest
}  // namespace room
}  // namespace client
}  // namespace zrtc
