// Two applications, each in a process of its own, join one room on the local test service through the
// engine's public interface: every handler callback each of them sees, in order, as users arrive, a link
// drops, the dropped one joins again and both leave.
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/support/local_service.h"
#include "test/support/node_json_lines.h"

namespace engine_room_service_test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using json = nlohmann::json;

const char kSignKey[] = "0123456789abcdef0123456789abcdef";

// One application process: its handler's callbacks as "callback args" texts.
class App {
 public:
  App(const std::string& user, const brisvel_test::LocalService& service) : user_(user) {
    process_ = std::make_unique<brisvel_test::JsonLinesProcess>(std::vector<std::string>{BRISVEL_ENGINE_ROOM_PEER},
                                                                "BRISVEL_PEER_LOG");
    process_->Send({{"cmd", "setup"}, {"origin", service.origin()}, {"caFile", service.caFile()}, {"signKey", kSignKey}});
    ready_ = !process_->TakeEvent("ready", 30000).is_null();
  }
  bool ready() const { return ready_; }
  int rtcStats() const { return rtcStats_; }
  // Template 2 rooms hear the room's mixed audio; in template 1 each user's audio is subscribed on its own.
  void Join(int roomTemplate = 2) {
    process_->Send({{"cmd", "join"}, {"room", "room-1"}, {"user", user_}, {"token", "token-" + user_},
                    {"template", roomTemplate}});
  }
  void Leave() { process_->Send({{"cmd", "leave"}}); }
  void PublishAudio() { process_->Send({{"cmd", "publishAudio"}}); }
  void PublishVideo() { process_->Send({{"cmd", "publishVideo"}}); }
  // The stand-in's back camera with one profile of the preset's size, captured and encoded at that preset.
  void PublishCamera(int width, int height, int resolution, int fps) {
    process_->Send({{"cmd", "publishCamera"}, {"width", width}, {"height", height}, {"resolution", resolution},
                    {"fps", fps}});
  }
  // The stand-in display at `width` x `height`, the screen captured and encoded at the preset.
  void PublishScreen(int width, int height, int resolution, int fps) {
    process_->Send({{"cmd", "publishScreen"}, {"width", width}, {"height", height}, {"resolution", resolution},
                    {"fps", fps}});
  }
  void Watch(const std::string& user, int source = 0) {
    process_->Send({{"cmd", "watch"}, {"user", user}, {"source", source}});
  }
  // The next `count` pictures reported by a watched view.
  std::vector<json> Pictures(size_t count, int ms = 30000) {
    std::vector<json> pictures;
    while (pictures.size() < count) {
      const json e = process_->events.Take([](const json& event) { return event.value("ev", "") == "picture"; }, ms);
      if (e.is_null()) break;
      pictures.push_back(e);
    }
    return pictures;
  }
  void Subscribe(const std::string& user, int source = 0) {
    process_->Send({{"cmd", "subscribe"}, {"user", user}, {"source", source}});
  }
  void Sei(const std::string& message) { process_->Send({{"cmd", "sei"}, {"message", message}}); }
  const json& lastStats() const { return lastStats_; }
  void Message(const std::string& event, const std::string& data) {
    process_->Send({{"cmd", "message"}, {"event", event}, {"data", data}});
  }
  // The result of the last call of `op`.
  json Called(const std::string& op, int ms = 20000) {
    const json e = process_->events.Take(
        [&op](const json& event) { return event.value("ev", "") == "called" && event.value("op", "") == op; }, ms);
    return e.is_null() ? e : e["ret"];
  }
  // Waits for the callback `name`; the callbacks up to and including it, in order, as texts. The statistics
  // that come every 2 s while joined are only counted.
  // `ms` bounds the whole wait: the statistics alone would keep a per-callback wait going for ever.
  std::vector<std::string> Until(const std::string& name, int ms = 30000) {
    return UntilSeen([&name](const json& e, const std::string&) { return e["ev"] == name; }, ms);
  }
  // Up to and including the callback described as `text`.
  std::vector<std::string> UntilText(const std::string& text, int ms = 30000) {
    return UntilSeen([&text](const json&, const std::string& seen) { return seen == text; }, ms);
  }
  std::vector<std::string> UntilSeen(const std::function<bool(const json&, const std::string&)>& last, int ms) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const json e = left.count() <= 0 ? json() : process_->events.Take(
          [](const json& event) { return event.contains("ev") && event["ev"] != "called"; }, int(left.count()));
      if (e.is_null()) {
        seen.push_back("(nothing more)");
        return seen;
      }
      if (e["ev"] == "onRtcStats") {
        ++rtcStats_;
        lastStats_ = e;
        if (!last(e, "onRtcStats")) continue;
      }
      seen.push_back(Describe(e));
      if (last(e, seen.back())) return seen;
    }
  }
  // Ends the process and gives its exit status.
  int Quit() {
    process_->Send({{"cmd", "quit"}});
    process_->TakeEvent("bye", 20000);
    process_->Stop(20000);
    return process_->exitStatus();
  }

 private:
  // "callback args", with the connection checked to be this user's in room-1.
  std::string Describe(const json& e) {
    std::string text = e.value("ev", "");
    if (e.value("room", "") != "room-1" || e.value("self", "") != user_)
      text += " [connection " + e.value("room", "") + "/" + e.value("self", "") + "]";
    for (const char* key : {"user", "nick", "event", "data", "muted", "source", "state", "reason", "code", "message",
                          "old", "new", "width", "height"}) {
      if (e.contains(key)) text += " " + (e[key].is_string() ? e[key].get<std::string>() : e[key].dump());
    }
    return text;
  }

  std::string user_;
  std::unique_ptr<brisvel_test::JsonLinesProcess> process_;
  bool ready_ = false;
  int rtcStats_ = 0;
  json lastStats_;
};

// 20 pictures at 320x180, the stand-in's frame counters rising (each one readable).
void ExpectPicturesInOrder(const std::vector<json>& pictures) {
  ASSERT_EQ(pictures.size(), 20u);
  int last = -1;
  for (const json& picture : pictures) {
    SCOPED_TRACE(picture.dump());
    EXPECT_EQ(picture["width"], 320);
    EXPECT_EQ(picture["height"], 180);
    const int counter = picture["counter"];
    EXPECT_GT(counter, last) << "in order, each readable";
    last = counter;
  }
}

// The service and the two applications, alice and bob, each in a process of its own.
class EngineRoomServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.started()) << "the service did not start";
    ASSERT_TRUE(alice.ready() && bob.ready());
  }
  // Alice, then bob, into a template-1 room (each user's audio subscribed on its own).
  void JoinBothOneByOne() {
    alice.Join(1);
    EXPECT_THAT(alice.Until("onJoinRoomSuccess"), ElementsAre("onJoinRoomSuccess"));
    bob.Join(1);
    EXPECT_THAT(bob.Until("onJoinRoomSuccess"), ElementsAre("onUserJoined alice alice", "onJoinRoomSuccess"));
    EXPECT_THAT(alice.Until("onUserJoined"), ElementsAre("onUserJoined bob bob"));
  }
  // Both end, and each process exits with status 0.
  void QuitBoth() {
    const int aliceStatus = alice.Quit();
    const int bobStatus = bob.Quit();
    EXPECT_TRUE(WIFEXITED(aliceStatus) && WEXITSTATUS(aliceStatus) == 0) << aliceStatus;
    EXPECT_TRUE(WIFEXITED(bobStatus) && WEXITSTATUS(bobStatus) == 0) << bobStatus;
  }

  brisvel_test::LocalService service{std::vector<std::string>{"--sign-key", kSignKey, "--linger-ms", "300"}};
  App alice{"alice", service};
  App bob{"bob", service};
};

TEST_F(EngineRoomServiceTest, TwoApplicationsInOneRoom) {
  alice.Join();
  EXPECT_THAT(alice.Until("onJoinRoomSuccess"), ElementsAre("onJoinRoomSuccess"));
  // The user already there comes before the join.
  bob.Join();
  EXPECT_THAT(bob.Until("onJoinRoomSuccess"), ElementsAre("onUserJoined alice alice", "onJoinRoomSuccess"));
  EXPECT_THAT(alice.Until("onUserJoined"), ElementsAre("onUserJoined bob bob"));

  // Bob's link drops: he hears it; when the service lets him go, alice sees him leave.
  ASSERT_EQ(service.Command({{"cmd", "drop"}, {"user", "bob"}})["ok"], true);
  EXPECT_THAT(bob.Until("onConnectionStateChanged"),
              ElementsAre("onConnectionLost", "onConnectionStateChanged 5 6"));
  EXPECT_THAT(alice.Until("onUserOffline"), ElementsAre("onUserOffline bob"));

  // He leaves and joins again, as the application does after a lost link.
  bob.Leave();
  EXPECT_THAT(bob.Until("onLeaveRoom"), ElementsAre("onLeaveRoom"));
  bob.Join();
  EXPECT_THAT(bob.Until("onJoinRoomSuccess"), ElementsAre("onUserJoined alice alice", "onJoinRoomSuccess"));
  EXPECT_THAT(alice.Until("onUserJoined"), ElementsAre("onUserJoined bob bob"));

  bob.Leave();
  EXPECT_THAT(bob.Until("onLeaveRoom"), ElementsAre("onLeaveRoom"));
  EXPECT_THAT(alice.Until("onUserOffline"), ElementsAre("onUserOffline bob"));
  // Alice has been in the room all along: the room client answers the engine's statistics requests, every 2 s
  // (a fast machine gets through the rest in less).
  if (alice.rtcStats() == 0) alice.Until("onRtcStats", 10000);
  EXPECT_GT(alice.rtcStats(), 0);
  alice.Leave();
  EXPECT_THAT(alice.Until("onLeaveRoom"), ElementsAre("onLeaveRoom"));

  QuitBoth();
}

// The first publishes her microphone's stream: she sees it go to published, the newcomer learns from the join
// answer that her audio is on, and his room message reaches her handler.
TEST_F(EngineRoomServiceTest, PublishedAudioAndARoomMessage) {
  alice.Join();
  EXPECT_THAT(alice.Until("onJoinRoomSuccess"), ElementsAre("onJoinRoomSuccess"));
  alice.PublishAudio();
  EXPECT_EQ(0, alice.Called("muteLocalAudioStream"));
  EXPECT_THAT(alice.Until("onAudioStreamPublishStateChanged"), ElementsAre("onAudioStreamPublishStateChanged 0 1"));
  EXPECT_THAT(alice.Until("onAudioStreamPublishStateChanged"), ElementsAre("onAudioStreamPublishStateChanged 1 2"));
  const json produced = service.WaitEvent("produced");
  EXPECT_EQ("audio", produced.value("kind", "")) << produced.dump();

  bob.Join();
  EXPECT_THAT(bob.Until("onJoinRoomSuccess"),
              ElementsAre("onUserJoined alice alice", "onUserMuteAudio alice false", "onJoinRoomSuccess"));
  EXPECT_THAT(alice.Until("onUserJoined"), ElementsAre("onUserJoined bob bob"));

  bob.Message("chat", "hello from bob");
  EXPECT_EQ(true, bob.Called("sendCustomRoomMessage"));
  EXPECT_THAT(alice.Until("onCustomRoomMessage"), ElementsAre("onCustomRoomMessage bob bob chat hello from bob"));

  // Leaving, each is told that what it had of the room is gone: her audio for him, her own stream for her.
  bob.Leave();
  EXPECT_THAT(bob.Until("onLeaveRoom"), ElementsAre("onUserMuteAudio alice true", "onLeaveRoom"));
  alice.Leave();
  EXPECT_THAT(alice.Until("onLeaveRoom"),
              ElementsAre("onUserOffline bob", "onAudioStreamPublishStateChanged 2 3", "onLeaveRoom"));
  QuitBoth();
}

// The statistics record of `user` among the remote ones; null when there is none.
json RemoteStatsOf(const json& stats, const std::string& user) {
  for (const json& r : stats.value("remote", json::array()))
    if (r.value("user", "") == user) return r;
  return json();
}

// The local record that carries the video.
json LocalVideoStats(const json& stats) {
  for (const json& r : stats.value("local", json::array()))
    if (r.value("videoBitrate", 0) > 0) return r;
  return json();
}

// Both push a tone and a moving picture, publish them and subscribe each other: every step each application
// expects arrives in order, the pictures decode at the size pushed, and the statistics carry the call's figures.
TEST_F(EngineRoomServiceTest, PushedMediaBothWays) {
  JoinBothOneByOne();

  // One at a time, so that each one's own states and the other's announcements cannot interleave.
  struct Side {
    App* app;
    App* other;
    std::string name;
  };
  for (const Side& side : {Side{&alice, &bob, "alice"}, Side{&bob, &alice, "bob"}}) {
    SCOPED_TRACE(side.name);
    side.app->PublishVideo();
    EXPECT_EQ(0, side.app->Called("muteLocalVideoStream"));
    side.app->PublishAudio();
    EXPECT_EQ(0, side.app->Called("muteLocalAudioStream"));
    EXPECT_THAT(side.app->UntilText("onAudioStreamPublishStateChanged 1 2"),
                ElementsAre("onVideoStreamPublishStateChanged 98 0 1", "onAudioStreamPublishStateChanged 0 1",
                            "onVideoStreamPublishStateChanged 98 1 2", "onAudioStreamPublishStateChanged 1 2"));
    EXPECT_THAT(side.other->UntilText("onUserMuteAudio " + side.name + " false"),
                ElementsAre("onUserMuteVideo " + side.name + " false", "onUserMuteAudio " + side.name + " false"));
  }

  for (const Side& side : {Side{&alice, &bob, "bob"}, Side{&bob, &alice, "alice"}}) {
    SCOPED_TRACE(side.name);
    side.app->Subscribe(side.name);
    EXPECT_EQ(0, side.app->Called("muteRemoteAudioStream"));
    EXPECT_EQ(0, side.app->Called("muteRemoteVideoStream"));
    const std::vector<std::string> seen = side.app->Until("onFirstRemoteVideoFrameReceived");
    ASSERT_EQ(seen.size(), 5u) << ::testing::PrintToString(seen);
    EXPECT_THAT(std::vector<std::string>(seen.begin(), seen.begin() + 2),
                ElementsAre("onAudioSubscribeStateChanged " + side.name + " 0 1",
                            "onVideoSubscribeStateChanged " + side.name + " 0 1"));
    // The two consumers are created as the service answers; either may come first.
    EXPECT_THAT(std::vector<std::string>(seen.begin() + 2, seen.begin() + 4),
                UnorderedElementsAre("onAudioSubscribeStateChanged " + side.name + " 1 2",
                                     "onVideoSubscribeStateChanged " + side.name + " 1 2"));
    EXPECT_EQ(seen[4], "onFirstRemoteVideoFrameReceived " + side.name + " 320 180");
  }

  // A message carried in the picture reaches the other with its sender.
  alice.Sei("scene 1");
  EXPECT_EQ(true, alice.Called("sendSEIMsg"));
  EXPECT_THAT(bob.Until("onSEIMessageReceived"), ElementsAre("onSEIMessageReceived alice scene 1"));

  // A few seconds of the call, then each one's statistics: the service numbers a room's peers from 1 in the
  // order they joined, and the remote records are named by those numbers.
  for (App* app : {&alice, &bob}) {
    for (int i = 0; i < 2; ++i) EXPECT_THAT(app->Until("onRtcStats", 5000), ElementsAre("onRtcStats"));
  }
  const json aliceStats = alice.lastStats(), bobStats = bob.lastStats();
  struct View {
    const json& own;
    const json& others;
    const char* otherPeer;
  };
  for (const View& v : {View{aliceStats, bobStats, "2"}, View{bobStats, aliceStats, "1"}}) {
    SCOPED_TRACE(v.own.dump());
    ASSERT_EQ(v.own["remote"].size(), 1u);
    const json remote = RemoteStatsOf(v.own, v.otherPeer);
    ASSERT_FALSE(remote.is_null());
    EXPECT_EQ(remote["width"], 320);
    EXPECT_EQ(remote["height"], 180);
    EXPECT_EQ(remote["videoLossRate"], 0) << "loopback loses nothing";
    EXPECT_GE(remote["frameRate"].get<int>(), 5) << "about the 15 pushed a second, fewer on a loaded machine";
    // Frames queued for the encoder through a stall on a loaded machine come out as a burst after it.
    EXPECT_LE(remote["frameRate"].get<int>(), 30);
    EXPECT_GT(remote["audioBitrate"].get<int>(), 4);
    // What arrives is what the other sent, with the packets' headers on top.
    const json sent = LocalVideoStats(v.others);
    ASSERT_FALSE(sent.is_null());
    EXPECT_EQ(sent["width"], 320);
    EXPECT_EQ(sent["height"], 180);
    EXPECT_GE(remote["videoBitrate"].get<int>(), sent["videoBitrate"].get<int>() * 8 / 10);
    EXPECT_LE(remote["videoBitrate"].get<int>(), sent["videoBitrate"].get<int>() * 2);
    EXPECT_GT(v.own["bytesSent"].get<int64_t>(), 10000);
  }

  // Leaving, bob ends his publications and what he received of alice (her audio subscription goes with the
  // room); alice sees his streams end with their consumers, then him leave.
  bob.Leave();
  EXPECT_THAT(bob.Until("onLeaveRoom"),
              ElementsAre("onVideoStreamPublishStateChanged 98 2 3", "onAudioStreamPublishStateChanged 2 3",
                          "onVideoSubscribeStateChanged alice 2 3", "onUserMuteVideo alice true",
                          "onUserMuteAudio alice true", "onLeaveRoom"));
  const std::vector<std::string> bobGone = alice.Until("onUserOffline");
  ASSERT_EQ(bobGone.size(), 3u) << ::testing::PrintToString(bobGone);
  EXPECT_THAT(std::vector<std::string>(bobGone.begin(), bobGone.begin() + 2),
              UnorderedElementsAre("onVideoSubscribeStateChanged bob 2 3", "onAudioSubscribeStateChanged bob 2 3"));
  EXPECT_EQ(bobGone[2], "onUserOffline bob");
  alice.Leave();
  EXPECT_THAT(alice.Until("onLeaveRoom"),
              ElementsAre("onVideoStreamPublishStateChanged 98 2 3", "onAudioStreamPublishStateChanged 2 3",
                          "onLeaveRoom"));
  QuitBoth();
}

// She publishes her camera (source type 0) at the preset of its only profile: he receives it at that size, and
// the camera's frame counters come in order.
TEST_F(EngineRoomServiceTest, CameraPublishedAndReceivedInOrder) {
  JoinBothOneByOne();

  alice.PublishCamera(320, 180, 0, 15);
  EXPECT_EQ(0, alice.Called("setVideoEncoderConfiguration"));
  EXPECT_EQ(0, alice.Called("startCameraCapture"));
  EXPECT_EQ(0, alice.Called("muteLocalVideoStream"));
  EXPECT_THAT(alice.UntilText("onVideoStreamPublishStateChanged 0 1 2"),
              ElementsAre("onVideoStreamPublishStateChanged 0 0 1", "onVideoStreamPublishStateChanged 0 1 2"));
  const json produced = service.WaitEvent("produced");
  EXPECT_EQ("video", produced.value("kind", "")) << produced.dump();
  EXPECT_THAT(bob.UntilText("onUserMuteVideo alice false"), ElementsAre("onUserMuteVideo alice false"));

  bob.Watch("alice");
  EXPECT_EQ(0, bob.Called("setupRemoteVideo"));
  bob.Subscribe("alice");
  EXPECT_EQ("onFirstRemoteVideoFrameReceived alice 320 180", bob.Until("onFirstRemoteVideoFrameReceived").back());
  ExpectPicturesInOrder(bob.Pictures(20));
  QuitBoth();
}

// She shares her screen (source type 2) at a preset: he receives it at the display's fit of that size, and the
// stand-in screen's frame counters come in order.
TEST_F(EngineRoomServiceTest, ScreenPublishedAndReceivedInOrder) {
  JoinBothOneByOne();

  alice.PublishScreen(1280, 720, 0, 15);
  EXPECT_EQ(0, alice.Called("setVideoEncoderConfiguration"));
  EXPECT_EQ(0, alice.Called("startScreenCapture"));
  EXPECT_EQ(0, alice.Called("muteLocalVideoStream"));
  EXPECT_THAT(alice.UntilText("onVideoStreamPublishStateChanged 2 1 2"),
              ElementsAre("onVideoStreamPublishStateChanged 2 0 1", "onVideoStreamPublishStateChanged 2 1 2"));
  const json produced = service.WaitEvent("produced");
  EXPECT_EQ("video", produced.value("kind", "")) << produced.dump();
  EXPECT_THAT(bob.UntilText("onUserMuteVideo alice false"), ElementsAre("onUserMuteVideo alice false"));

  bob.Watch("alice", 2);
  EXPECT_EQ(0, bob.Called("setupRemoteVideo"));
  bob.Subscribe("alice", 2);
  EXPECT_EQ("onFirstRemoteVideoFrameReceived alice 320 180", bob.Until("onFirstRemoteVideoFrameReceived").back());
  ExpectPicturesInOrder(bob.Pictures(20));
  QuitBoth();
}

}  // namespace
}  // namespace engine_room_service_test
