// Two room clients in one room of the local test service, by both signalling roads: messages with their
// ids, revocations, nick names and custom signals between them; moderation commands and the notices each
// side obeys; and the mixing and forwarding requests as the service received them.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/audio_options.h"
#include "test/room/room_service_fixture.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using brisvel_test::IsEvent;
using json = nlohmann::json;
using service_fixture::WithoutRequestId;
using testing_util::RecordingListener;

// Results handed back on RoomClientThread, waited for on the test's thread.
class Results {
 public:
  RoomClient::MessageCallback callback() {
    return [this](const std::string& id, int code) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.emplace_back(id, code);
      }
      cv_.notify_all();
    };
  }
  // The n-th result (from 1), or an empty id and 1 when none came in time.
  std::pair<std::string, int> wait(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return results_.size() >= n; })) return {"", 1};
    return results_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, int>> results_;
};

class MessageOutcome : public ListenerZRTCMessage {
 public:
  void onFailure(int code) override { set(code); }
  void onSuccess() override { set(0); }
  // The code of the outcome (0 for success), or 1 when none came in time.
  int wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done_; });
    return done_ ? code_ : 1;
  }

 private:
  void set(int code) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      code_ = code;
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  int code_ = 1;
};

// The n-th report of the type (from 1) as JSON, or null when none came in time.
json WaitReport(RecordingListener& listener, int type, size_t n = 1, int code = 1) {
  std::unique_lock<std::mutex> lock(listener.mutex);
  json found;
  listener.cv.wait_for(lock, std::chrono::seconds(20), [&] {
    size_t seen = 0;
    for (const RecordingListener::Response& r : listener.responses) {
      if (r.type != type || r.code != code) continue;
      if (++seen == n) {
        found = json::parse(r.json, nullptr, false);
        if (found.is_discarded()) found = r.json;
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t CountReports(RecordingListener& listener, int type) {
  size_t n = 0;
  for (const RecordingListener::Response& r : listener.snapshot())
    if (r.type == type) ++n;
  return n;
}

class RoomClientMessagesServiceTest : public service_fixture::RoomServiceFixture {
 protected:
  void TearDown() override {
    if (bob_) bob_->leaveRoom(0, 0, true);
    bob_.reset();
    if (client_) client_->leaveRoom(0, 0, true);
    RoomServiceFixture::TearDown();
  }
  // Alice (peer 1, this fixture's client) and Bob (peer 2) in the room, each having seen the other.
  void JoinBoth() {
    ASSERT_TRUE(Join("alice").is_object());
    // Settings read when a room client is made: Bob's own, on top of the road.
    json items = bobConfig_;
    items["rtc_udp_signal"] = std::to_string(road());
    testing_util::setConfigItems(items);
    bob_ = std::make_shared<RoomClient>();
    bob_->setListener(&bobListener_);
    bob_->joinRoom(JoinDocument("bob").dump(), factory_);
    ASSERT_TRUE(bobListener_.waitFor(34, 20000));
    ASSERT_TRUE(listener_.waitFor(2, 20000));
    ASSERT_EQ(client_->userInfoForTesting().peerId, 1);
    ASSERT_EQ(bob_->userInfoForTesting().peerId, 2);
  }
  // The body of the last recorded request of the name, without its request id.
  json LastBody(const std::string& name) {
    std::vector<json> requests = service_->Requests(name);
    return requests.empty() ? json() : WithoutRequestId(requests.back()["body"]);
  }

  json bobConfig_ = json::object();
  RecordingListener bobListener_;
  std::shared_ptr<RoomClient> bob_;
  // Publishes a microphone-like and a camera-like track from Alice; their stream ids, audio first.
  std::pair<std::string, std::string> PublishAudioAndVideo() {
    mic_ = factory_->CreateAudioTrack("mic", factory_->CreateAudioSource(cricket::AudioOptions()).get());
    cam_ = factory_->CreateVideoTrack("cam", factory_->CreateVideoSource(false).get());
    EXPECT_EQ(client_->publishStream(mic_, nullptr, R"({"deviceType":1})"), 1);
    json audio = WaitReport(listener_, 4, 1);
    EXPECT_EQ(client_->publishStream(cam_, nullptr, R"({"deviceType":1})"), 1);
    json video = WaitReport(listener_, 4, 2);
    if (!audio.is_object() || !video.is_object()) return {};
    return {audio["streamInfos"][0].value("streamId", ""), video["streamInfos"][0].value("streamId", "")};
  }
  // The service's view of a producer: paused or not; null when it has none of that id.
  json ServicePaused(const std::string& streamId) {
    json done = service_->Command({{"cmd", "streams"}});
    for (const json& room : done["rooms"])
      for (const json& producer : room["producers"])
        if (producer["id"] == streamId) return producer["paused"];
    return json();
  }
  bool AliceHasProducer(const std::string& streamId) {
    return client_->roomClientThreadForTesting()->Invoke<bool>(RTC_FROM_HERE, [&] {
      return client_->roomManagerForTesting()->containProducerByStreamId(streamId, nullptr) != nullptr;
    });
  }

  // Bob's consumer of a stream as the service holds it ({id, paused, ...}); null when there is none.
  json ServiceConsumerOfBob(const std::string& streamId) {
    json done = service_->Command({{"cmd", "streams"}});
    for (const json& room : done["rooms"])
      for (const json& consumer : room["consumers"])
        if (consumer["peer"] == "2" && consumer["stream"] == streamId) return consumer;
    return json();
  }
  // Whether the service's view of Bob's consumer reaches `paused` within the suite's 20 s (a loaded machine
  // may show the request's effect well after the marker that followed it).
  bool ServiceConsumerOfBobBecomes(const std::string& streamId, bool paused) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const json consumer = ServiceConsumerOfBob(streamId);
      if (consumer.is_object() && consumer.value("paused", !paused) == paused) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Whether Bob's consumer of the stream is paused here; false also without one.
  bool BobConsumerPaused(const std::string& streamId) {
    return bob_->roomClientThreadForTesting()->Invoke<bool>(RTC_FROM_HERE, [&] {
      stream::StreamConsumerInfo* info = bob_->roomManagerForTesting()->containConsumerByStreamId(streamId, nullptr);
      return info && info->consumerWrapper_ && info->consumerWrapper_->consumer &&
             info->consumerWrapper_->consumer->IsPaused();
    });
  }
  bool WaitBobConsumers(size_t n) {
    std::unique_lock<std::mutex> lock(bobListener_.mutex);
    return bobListener_.cv.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return bobListener_.newConsumers.size() >= n; });
  }
  struct Refusal {
    const char* request;
    int (RoomClient::*call)(std::string);
    int code;
    int type;
  };
  // The service refuses each request once: the client reports its code with the caller's own text.
  void CheckRefusals(RoomClient* client, const char* user, const std::string& streamId,
                     const std::vector<Refusal>& refusals) {
    RecordingListener& listener = client == bob_.get() ? bobListener_ : listener_;
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.request);
      ASSERT_EQ(service_->Command({{"cmd", "rule"}, {"name", r.request}, {"action", "fail"}, {"status", 2},
                                   {"msg", "refused"}, {"times", 1}, {"user", user}})["ok"],
                true);
      const std::string text = json({{"streamIds", {streamId}}, {"why", r.request}}).dump();
      EXPECT_EQ((client->*r.call)(text), 1);
      EXPECT_EQ(WaitReport(listener, r.type, 1, r.code), json::parse(text));
    }
  }
  // Returns once the service has taken every request Bob sent before: his requests are taken in order, and
  // a custom signal to Alice shows when it was.
  void BobRequestsTaken() {
    const std::string name = "marker-" + std::to_string(++markers_);
    bob_->customSignalToPeer(1, name, "");
    for (size_t n = 1;; ++n) {
      json got = WaitReport(listener_, 26, n);
      ASSERT_TRUE(got.is_object()) << "no " << name;
      if (got["eventName"] == name) return;
    }
  }
  // The requests of the name that Bob sent.
  std::vector<json> BobRequests(const std::string& name) {
    std::vector<json> out;
    for (const json& r : service_->Requests(name))
      if (r["peer"] == "2") out.push_back(WithoutRequestId(r["body"]));
    return out;
  }

  int markers_ = 0;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> mic_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> cam_;
};

TEST_P(RoomClientMessagesServiceTest, MessagesCarryTheirIdsAndRevokesNickNamesAndSignalsFollow) {
  JoinBoth();
  Results alice;
  client_->sendMsgToRoom("hello", "g1", alice.callback());
  const auto sent = alice.wait(1);
  EXPECT_EQ(sent.second, 0);
  EXPECT_EQ(sent.first.size(), 36u);
  json received = WaitReport(bobListener_, 16);
  ASSERT_TRUE(received.is_object()) << "bob got no message";
  EXPECT_EQ(received["msg"], "hello");
  EXPECT_EQ(received["msgId"], sent.first);
  EXPECT_EQ(received["groupId"], "g1");
  EXPECT_EQ(received["fromPeer"]["peerId"], "1");
  // The sender hears nothing of its own room message.
  EXPECT_EQ(CountReports(listener_, 16), 0u);

  client_->sendMsgToPeer(2, "psst", "", alice.callback());
  EXPECT_EQ(alice.wait(2).second, 0);
  received = WaitReport(bobListener_, 16, 2);
  ASSERT_TRUE(received.is_object());
  EXPECT_EQ(received["msg"], "psst");
  EXPECT_EQ(received["msgId"], alice.wait(2).first);
  EXPECT_FALSE(received.contains("groupId"));

  // Plain sends: one outcome each, a peer that is not in the room refused.
  MessageOutcome plain, nobody;
  client_->sendToRoom("plain", &plain);
  bob_->sendToPeer(99, "lost", &nobody);
  EXPECT_EQ(plain.wait(), 0);
  EXPECT_LT(nobody.wait(), 0);
  EXPECT_EQ(LastBody("ZRTC:Signal:SendMessageToRoom"), json({{"msg", "plain"}}));

  // Revoking: the sender may, once; a failure still names the message.
  client_->revokeMsg(sent.first, "g1", alice.callback());
  EXPECT_EQ(alice.wait(3), std::make_pair(sent.first, 0));
  json revoked = WaitReport(bobListener_, 17);
  ASSERT_TRUE(revoked.is_object());
  EXPECT_EQ(revoked["msgId"], sent.first);
  Results bob;
  bob_->revokeMsg(sent.first, "", bob.callback());
  const auto refused = bob.wait(1);
  EXPECT_EQ(refused.first, sent.first);
  EXPECT_LT(refused.second, 0);

  client_->changeNickName(1, "alicia");
  json nick = WaitReport(bobListener_, 14);
  ASSERT_TRUE(nick.is_object());
  EXPECT_EQ(nick["nickName"], "alicia");
  EXPECT_EQ(nick["peerId"], "1");
  EXPECT_EQ(LastBody("ZRTC:Signal:UpdateNickName"),
            json({{"nickName", "alicia"}, {"peerId", "1"},
                  {"roomId", std::to_string(client_->userInfoForTesting().roomId)}}));

  EXPECT_EQ(client_->customSignalToRoom("wave", "{\"hand\":1}"), 1);
  EXPECT_EQ(client_->customSignalToPeer(2, "poke", "p"), 1);
  json wave = WaitReport(bobListener_, 25);
  ASSERT_TRUE(wave.is_object());
  EXPECT_EQ(wave["eventName"], "wave");
  EXPECT_EQ(wave["appData"], json({{"data", "{\"hand\":1}"}}));
  json poke = WaitReport(bobListener_, 26);
  ASSERT_TRUE(poke.is_object());
  EXPECT_EQ(poke["eventName"], "poke");
  EXPECT_EQ(poke["targetPeerId"], "2");
}

TEST_P(RoomClientMessagesServiceTest, ModerationReachesTheOthersAndTheSenderIgnoresItsOwnRoomCommand) {
  JoinBoth();
  client_->audioMuteToRoom("quiet");
  client_->videoCloseToRoom("dark");
  json mute = WaitReport(bobListener_, 19);
  ASSERT_TRUE(mute.is_object());
  EXPECT_EQ(mute["fromPeer"]["peerId"], "1");
  EXPECT_EQ(mute["appData"], json({{"data", "quiet"}}));
  ASSERT_TRUE(WaitReport(bobListener_, 21).is_object());
  // Alice's own room commands came back to her too (the service sends them to every peer): ignored. A
  // later notice she does report shows that both of hers had been handled.
  bob_->audioMuteToPeer(1, "you");
  json targeted = WaitReport(listener_, 20);
  ASSERT_TRUE(targeted.is_object());
  EXPECT_EQ(targeted["targetPeerId"], "1");
  EXPECT_EQ(CountReports(listener_, 19), 0u);
  EXPECT_EQ(CountReports(listener_, 21), 0u);
  client_->videoCloseToPeer(2, "cam off");
  ASSERT_TRUE(WaitReport(bobListener_, 22).is_object());

  // Chat forbidden for everyone, the sender included, until allowed again.
  client_->forbiddenChatToRoom("hush");
  ASSERT_TRUE(WaitReport(bobListener_, 23).is_object());
  ASSERT_TRUE(WaitReport(listener_, 23).is_object());
  MessageOutcome refused, allowed;
  bob_->sendToRoom("may I?", &refused);
  EXPECT_LT(refused.wait(), 0);
  client_->unForbiddenChatToRoom("talk");
  ASSERT_TRUE(WaitReport(bobListener_, 24).is_object());
  bob_->sendToRoom("thanks", &allowed);
  EXPECT_EQ(allowed.wait(), 0);

  client_->removePeer(2, "bye");
  EXPECT_FALSE(service_->WaitEvent([](const json& e) { return IsEvent(e, "left") && e["why"] == "removed"; }).is_null());
  ASSERT_TRUE(listener_.waitFor(3, 20000));
  EXPECT_EQ(LastBody("ZRTC:Signal:UserRemovePeer"), json({{"appData", {{"data", "bye"}}}, {"targetPeerId", "2"}}));
  EXPECT_EQ(LastBody("ZRTC:Signal:AudioMuteToPeer"), json({{"appData", {{"data", "you"}}}, {"targetPeerId", "1"}}));
}

TEST_P(RoomClientMessagesServiceTest, MixingAndForwardingRequestsCarryTheCallersDocuments) {
  ASSERT_TRUE(Join("alice").is_object());
  const json mix = {{"layout", {{"streamId", "s1"}, {"x", 0}}}, {"outputUrl", "rtmp://127.0.0.1/live"}};
  EXPECT_EQ(client_->mixStream(mix.dump()), 1);
  // The service's answer reaches the handler of the request's name: the started mix with its task.
  json started = WaitReport(listener_, 51);
  ASSERT_TRUE(started.is_object());
  EXPECT_TRUE(started.contains("taskId"));
  EXPECT_EQ(started["layout"], mix["layout"]);
  EXPECT_EQ(client_->updateMixStream(mix.dump()), 1);
  ASSERT_TRUE(WaitReport(listener_, 52).is_object());
  EXPECT_EQ(client_->unMixStream(1001, "d1", ""), 1);

  client_->StartLiveConnectMcu(R"({"requestId":"live-1","bizType":1,"streams":["s1"]})");
  client_->StopLiveConnectMcu(R"({"bizType":1})");
  client_->StartUserStreamForwarding(R"({"dstRoomId":"room-2","token":"t"})");
  client_->ExitRoomsUserStreamForwarding(R"({"userRoomIds":["room-2"]})");
  client_->StopUserStreamForwarding(R"({"dstRoomId":"room-2"})");
  // Sent in the order of the calls: the last one is recorded once all are.
  ASSERT_FALSE(service_->WaitEvent([](const json& e) {
                          return IsEvent(e, "request") && e["name"] == "ZRTC:Signal:StopUserStreamForwarding";
                        }).is_null());
  EXPECT_EQ(LastBody("ZRTC:Signal:StartMixStream"), mix);
  EXPECT_EQ(LastBody("ZRTC:Signal:UpdateMixStream"), mix);
  EXPECT_EQ(LastBody("ZRTC:Signal:CloseMixStream"), json({{"destStreamId", "d1"}, {"roomId", "1001"}}));
  std::vector<json> live = service_->Requests("ZRTC:Signal:StartLiveConnectMcu");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["body"], json({{"requestId", "live-1"}, {"bizType", 1}, {"streams", {"s1"}}}));
  EXPECT_EQ(LastBody("ZRTC:Signal:StopLiveConnectMcu"), json({{"bizType", 1}}));
  EXPECT_EQ(LastBody("ZRTC:Signal:ExitRoomsUserStreamForwarding"), json({{"userRoomIds", {"room-2"}}}));
  EXPECT_EQ(LastBody("ZRTC:Signal:StopUserStreamForwarding"), json({{"dstRoomId", "room-2"}}));
  const int exitSeq = service_->Requests("ZRTC:Signal:ExitRoomsUserStreamForwarding")[0]["seq"];
  const int stopSeq = service_->Requests("ZRTC:Signal:StopUserStreamForwarding")[0]["seq"];
  EXPECT_LT(exitSeq, stopSeq);
}

TEST_P(RoomClientMessagesServiceTest, PublishedStreamsArePausedResumedTypedAndClosedByModeration) {
  JoinBoth();
  const auto [audio, video] = PublishAudioAndVideo();
  ASSERT_FALSE(audio.empty() || video.empty()) << "nothing published";

  // Paused here first (the tracks go silent), then at the service, one request per stream in order.
  EXPECT_EQ(client_->pauseProducer(json({{"streamIds", {"unknown", video, audio}}}).dump()), 1);
  client_->resumeProducer(json({{"streamIds", {audio}}}).dump());
  ASSERT_FALSE(service_->WaitEvent([](const json& e) {
                          return IsEvent(e, "request") && e["name"] == "ZRTC:Signal:ResumeProducer";
                        }).is_null());
  std::vector<json> pauses = service_->Requests("ZRTC:Signal:PauseProducer");
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(WithoutRequestId(pauses[0]["body"]), json({{"producerId", video}}));
  EXPECT_EQ(WithoutRequestId(pauses[1]["body"]), json({{"producerId", audio}}));
  client_->flushForTesting();
  EXPECT_FALSE(cam_->enabled());
  EXPECT_TRUE(mic_->enabled());
  EXPECT_EQ(ServicePaused(video), true);
  EXPECT_EQ(ServicePaused(audio), false);

  // A refused request is reported with its code and the caller's own text; the local step stays.
  CheckRefusals(client_.get(), "alice", audio,
                {{"ZRTC:Signal:PauseProducer", &RoomClient::pauseProducer, -1210, 41},
                 {"ZRTC:Signal:ResumeProducer", &RoomClient::resumeProducer, -1211, 42}});
  client_->flushForTesting();
  EXPECT_TRUE(mic_->enabled());

  // The stream's application type reaches the others; the sender hears nothing of the answer.
  client_->UpdateCustomStreamType(1, video, "board");
  json typed = WaitReport(bobListener_, 30);
  ASSERT_TRUE(typed.is_object());
  EXPECT_EQ(typed["streamId"], video);
  EXPECT_EQ(typed["customStreamType"], "board");
  EXPECT_EQ(LastBody("ZRTC:Signal:UpdateCustomStreamType"),
            json({{"customStreamType", "board"}, {"peerId", "1"}, {"streamId", video}}));
  EXPECT_EQ(CountReports(listener_, 30), 0u);

  // Alice's own room-wide mute leaves her audio; Bob's closes it, and his targeted close takes her video.
  client_->audioMuteToRoom("mine");
  bob_->audioMuteToRoom("yours");
  json muted = WaitReport(listener_, 19);
  ASSERT_TRUE(muted.is_object());
  EXPECT_EQ(muted["fromPeer"]["peerId"], "2");
  EXPECT_EQ(CountReports(listener_, 19), 1u);
  EXPECT_FALSE(AliceHasProducer(audio));
  EXPECT_TRUE(AliceHasProducer(video));
  bob_->videoCloseToPeer(1, "camera off");
  ASSERT_TRUE(WaitReport(listener_, 22).is_object());
  EXPECT_FALSE(AliceHasProducer(video));
  EXPECT_TRUE(service_->Requests("ZRTC:Signal:CloseProduce").empty());
}

TEST_P(RoomClientMessagesServiceTest, SubscribedStreamsFollowTheServersPausesAndTheirOwn) {
  // An ordinary room on both roads: audio is subscribed stream by stream (the local-only pause of a room
  // heard over its audio channels is in the unit suite).
  roomTemplate_ = 1;
  JoinBoth();
  const auto [audio, video] = PublishAudioAndVideo();
  ASSERT_FALSE(audio.empty() || video.empty()) << "nothing published";
  bob_->subscribeStreams(json({{"streamIds", {audio, video}}}).dump());
  ASSERT_TRUE(WaitBobConsumers(2));
  const json audioConsumer = ServiceConsumerOfBob(audio);
  ASSERT_TRUE(audioConsumer.is_object());

  // The publisher pauses: the service pauses Bob's consumer and tells him so.
  client_->pauseProducer(json({{"streamIds", {video}}}).dump());
  json paused = WaitReport(bobListener_, 12);
  EXPECT_EQ(paused, json({{"kind", "video"}, {"peerId", "1"}, {"streamId", video}}));
  EXPECT_TRUE(BobConsumerPaused(video));
  client_->resumeProducer(json({{"streamIds", {video}}}).dump());
  EXPECT_EQ(WaitReport(bobListener_, 13), paused);
  EXPECT_FALSE(BobConsumerPaused(video));

  // Bob pauses and resumes his own consumer: here and at the service.
  BobRequestsTaken();
  const size_t resumes = BobRequests("ZRTC:Signal:ResumeConsumer").size();
  bob_->pauseConsumer(json({{"streamIds", {audio}}}).dump());
  BobRequestsTaken();
  EXPECT_TRUE(BobConsumerPaused(audio));
  EXPECT_TRUE(ServiceConsumerOfBobBecomes(audio, true)) << ServiceConsumerOfBob(audio).dump();
  bob_->resumeConsumer(json({{"streamIds", {audio}}}).dump());
  BobRequestsTaken();
  EXPECT_FALSE(BobConsumerPaused(audio));
  EXPECT_TRUE(ServiceConsumerOfBobBecomes(audio, false)) << ServiceConsumerOfBob(audio).dump();
  const json byId = {{"consumerId", audioConsumer["id"]}};
  EXPECT_EQ(BobRequests("ZRTC:Signal:PauseConsumer"), std::vector<json>({byId}));
  std::vector<json> resumed = BobRequests("ZRTC:Signal:ResumeConsumer");
  ASSERT_EQ(resumed.size(), resumes + 1);
  EXPECT_EQ(resumed.back(), byId);

  CheckRefusals(bob_.get(), "bob", audio,
                {{"ZRTC:Signal:PauseConsumer", &RoomClient::pauseConsumer, -1212, 43},
                 {"ZRTC:Signal:ResumeConsumer", &RoomClient::resumeConsumer, -1213, 44}});

  // All received audio of an ordinary room goes the per-stream way.
  const size_t before = BobRequests("ZRTC:Signal:PauseConsumer").size();
  bob_->pauseConsumerAudio(json({{"streamIds", {audio}}}).dump());
  bob_->flushForTesting();
  bob_->flushForTesting();
  EXPECT_TRUE(BobConsumerPaused(audio));
  EXPECT_FALSE(BobConsumerPaused(video));
  bob_->resumeConsumerAudio(json({{"streamIds", {audio}}}).dump());
  bob_->flushForTesting();
  bob_->flushForTesting();
  EXPECT_FALSE(BobConsumerPaused(audio));
  BobRequestsTaken();
  EXPECT_EQ(BobRequests("ZRTC:Signal:PauseConsumer").size() - before, 1u);
}

TEST_P(RoomClientMessagesServiceTest, ServerVolumesReachOnlyAPeerThatDoesNotMeasureItsOwn) {
  bobConfig_ = {{"get_audio_volumes_on_local", "false"}};
  JoinBoth();
  mic_ = factory_->CreateAudioTrack("mic", factory_->CreateAudioSource(cricket::AudioOptions()).get());
  ASSERT_EQ(client_->publishStream(mic_, nullptr, R"({"deviceType":1})"), 1);
  json published = WaitReport(listener_, 4);
  ASSERT_TRUE(published.is_object());
  ASSERT_EQ(service_->Command({{"cmd", "set"}, {"volumeIntervalMs", 100}})["ok"], true);
  json volumes = WaitReport(bobListener_, 15);
  ASSERT_TRUE(volumes.is_object());
  ASSERT_TRUE(volumes["volumes"].is_array() && !volumes["volumes"].empty());
  EXPECT_EQ(volumes["volumes"][0]["streamId"], published["streamInfos"][0]["streamId"]);
  // Every joined peer got the same pushes; Alice, measuring her own, passed none of them on (her room
  // timer's own figures may stand under the same type).
  ASSERT_TRUE(WaitReport(bobListener_, 15, 3).is_object());
  std::set<std::string> pushed;
  for (const RecordingListener::Response& r : bobListener_.snapshot())
    if (r.type == 15) pushed.insert(r.json);
  for (const RecordingListener::Response& r : listener_.snapshot())
    if (r.type == 15) EXPECT_EQ(pushed.count(r.json), 0u) << r.json;
}

INSTANTIATE_TEST_SUITE_P(Roads, RoomClientMessagesServiceTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "SocketIo" : "DataChannel";
                         });

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
