// Two applications, each in a process of its own, join one room on the local test service through the
// engine's public interface: every handler callback each of them sees, in order, as users arrive, a link
// drops, the dropped one joins again and both leave.
#include <sys/wait.h>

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
  void Join() { process_->Send({{"cmd", "join"}, {"room", "room-1"}, {"user", user_}, {"token", "token-" + user_}}); }
  void Leave() { process_->Send({{"cmd", "leave"}}); }
  void PublishAudio() { process_->Send({{"cmd", "publishAudio"}}); }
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
  std::vector<std::string> Until(const std::string& name, int ms = 30000) {
    std::vector<std::string> seen;
    while (true) {
      const json e = process_->events.Take(
          [](const json& event) { return event.contains("ev") && event["ev"] != "called"; }, ms);
      if (e.is_null()) {
        seen.push_back("(nothing more)");
        return seen;
      }
      if (e["ev"] == "onRtcStats" && name != "onRtcStats") {
        ++rtcStats_;
        continue;
      }
      seen.push_back(Describe(e));
      if (e["ev"] == name) return seen;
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
    for (const char* key :
         {"user", "nick", "event", "data", "muted", "state", "reason", "code", "message", "old", "new"}) {
      if (e.contains(key)) text += " " + (e[key].is_string() ? e[key].get<std::string>() : e[key].dump());
    }
    return text;
  }

  std::string user_;
  std::unique_ptr<brisvel_test::JsonLinesProcess> process_;
  bool ready_ = false;
  int rtcStats_ = 0;
};

// The service and the two applications, alice and bob, each in a process of its own.
class EngineRoomServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.started()) << "the service did not start";
    ASSERT_TRUE(alice.ready() && bob.ready());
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
  alice.Leave();
  EXPECT_THAT(alice.Until("onLeaveRoom"), ElementsAre("onLeaveRoom"));
  // Alice was in the room all along: the room client answered the engine's statistics requests.
  EXPECT_GT(alice.rtcStats(), 0);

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

}  // namespace
}  // namespace engine_room_service_test
