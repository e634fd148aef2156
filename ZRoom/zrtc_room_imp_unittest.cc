// The room object with its room context over a scripted room client: the room client's reports, as the room
// context hands them over, give the exact sequence of engine events; the join document, the join time-out,
// leaving, link losses, users and custom messages.
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZRoom/testing/room_fixture.h"

namespace ZRtcEngine {
namespace testing {
namespace zrtc_room_imp_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;
namespace label = zrtc::client::signal;

// The answer ties streams to users by peer id. The local user alice, found under peer 1, only gets
// her peer id from it, and the others become remote users. Their events must come before
// onJoinRoomSuccess, so that an application told of the join already knows who is there.
TEST_F(RoomTest, TheUsersAlreadyThereArriveBeforeTheJoin) {
  ASSERT_EQ(0, Join(Params()));
  EXPECT_EQ(1u, client_->callsStartingWith("joinRoom ").size());
  // The entries cover the incomplete cases too: "nobody" has no peer id and is not added, stream
  // "own" belongs to the local peer and raises no event, and carol's stream has no id, so no mute
  // event comes for her.
  Report(label::ZRTC_Signal_JoinRoom,
         {{"peers",
           {{{"userId", "alice"}, {"peerId", "1"}},
            {{"userId", "bob"}, {"peerId", "2"}, {"nickName", "Bob"}},
            {{"userId", "carol"}, {"peerId", "3"}},
            {{"userId", "nobody"}}}},
          {"streamInfos",
           {{{"peerId", "2"}, {"streamId", "v2"}, {"kind", "video"}},
            {{"peerId", "2"}, {"streamId", "a2"}, {"kind", "audio"}},
            {{"peerId", "1"}, {"streamId", "own"}, {"kind", "video"}},
            {{"peerId", "3"}, {"kind", "audio"}}}}});
  // An absent nick name reaches the application as empty text, hence the double space after carol.
  // Bob's two streams give one unmuted event each, between the arrivals and the join.
  EXPECT_THAT(observer_.lines(), ElementsAre("onUserJoined bob Bob 0", "onUserJoined carol  0",
                                             "onUserMuteVideo bob 0", "onUserMuteAudio bob 0", "onJoinRoomSuccess 0"));
  for (const std::string& thread : observer_.threads()) EXPECT_EQ("sdk_thread", thread);
  EXPECT_EQ("1", OnSdk([this] { return room_->localUser()->getPeerId(); }));
  EXPECT_EQ(2u, OnSdk([this] { return room_->remoteUserCount(); }));
  // The lookup by stream id also covers audio streams, and works as soon as the answer has been
  // handled.
  EXPECT_EQ("bob", OnSdk([this] { return room_->findUserIdByStreamId("a2"); }));
}

// An empty text and an unreadable one are treated differently: the first leaves the join running,
// while the second, with the success code 1, completes it with no users read from it.
TEST_F(RoomTest, AJoinAnswerThatIsNotJsonStillJoins) {
  ASSERT_EQ(0, Join(Params()));
  Report(1, label::ZRTC_Signal_JoinRoom, "");  // no answer at all
  EXPECT_THAT(observer_.lines(), IsEmpty());
  Report(1, label::ZRTC_Signal_JoinRoom, "not json");
  EXPECT_THAT(observer_.lines(), ElementsAre("onJoinRoomSuccess 0"));
  EXPECT_EQ(ZRtcRoomImp::RoomJoined, OnSdk([this] { return room_->roomState(); }));
}

// The whole text is compared. That is stable because nlohmann::json keeps object keys sorted, so
// the order in which the fields are set does not matter, while a renamed, added or dropped key
// fails the test.
TEST_F(RoomTest, TheJoinDocument) {
  device_.id = "dev-1";
  device_.model = "Model X";
  device_.type = "phone";
  device_.os = "5.0";
  JoinRoomParams params = Params();
  params.appId = "app-1";
  params.nonce = "n1";
  params.timestamp = "1700000000";
  params.pushLiveUrl = "rtmp://live";
  params.roomTemplate = 2;
  params.usedLive = true;
  params.isBroadcaster = true;
  params.publishEncodedVideo = true;
  ASSERT_EQ(0, Join(params));
  // The device model fills both deviceMode and deviceName. The options set above appear under
  // appData, and enableCustomAudioCapture is written as false although nothing here sets it.
  EXPECT_THAT(
      client_->callsStartingWith("joinRoom "),
      ElementsAre(
          "joinRoom "
          R"({"appData":{"enableCustomAudioCapture":false,"isBroadcaster":true,"publishEncodedVideo":true,)"
          R"("pushLiveUrl":"rtmp://live","usedLive":true},"authInfo":{"appId":"app-1","controlVersion":1,)"
          R"("nickName":"alice","nonce":"n1","roomTemplate":2,"timestamp":"1700000000","token":"secret-token",)"
          R"("userId":"alice","userRoomId":"room-1"},"deviceInfo":{"deviceId":"dev-1","deviceMode":"Model X",)"
          R"("deviceName":"Model X","deviceType":"phone","osVersion":"5.0"}})"));
}

// Without device facts, fixed placeholder values are sent, and the device id is built from the
// user id: "bob" gives "native_device_bob". Options left unset, such as appId, nonce, pushLiveUrl
// and usedLive, are left out, but enableCustomAudioCapture and publishEncodedVideo are still
// written as false.
TEST_F(RoomTest, TheJoinDocumentWithoutDeviceFactsOrOptions) {
  context_.device_info = nullptr;
  ASSERT_EQ(0, Join(Params("bob")));
  EXPECT_THAT(
      client_->callsStartingWith("joinRoom "),
      ElementsAre("joinRoom "
                  R"({"appData":{"enableCustomAudioCapture":false,"publishEncodedVideo":false},"authInfo":{)"
                  R"("controlVersion":1,"nickName":"bob","roomTemplate":1,"token":"secret-token","userId":"bob",)"
                  R"("userRoomId":"room-1"},"deviceInfo":{"deviceId":"native_device_bob","deviceMode":"NATIVE_Model",)"
                  R"("deviceName":"Native Device","deviceType":"NATIVE_Type","osVersion":"1.0.0"}})"));
}

// Arguments are checked before the room records anything, so a refused join changes neither the
// state nor the last request, and the room client is not called.
TEST_F(RoomTest, BadJoinArgumentsTouchNothing) {
  struct Case {
    const char* token;
    const char* user;
    const char* room;
  };
  // The first row empties the token and the room id together; the other two empty one field each,
  // the user id and then the room id.
  for (const Case& c : {Case{"", "alice", ""}, Case{"t", "", "room-1"}, Case{"t", "alice", ""}}) {
    JoinRoomParams params = Params();
    params.token = c.token;
    params.userId = c.user;
    params.roomId = c.room;
    EXPECT_EQ(-1, Join(params)) << c.token << "/" << c.user << "/" << c.room;
  }
  EXPECT_EQ(ZRtcRoomImp::RequestNone, OnSdk([this] { return room_->lastRequest(); }));
  EXPECT_EQ(ZRtcRoomImp::RoomInit, OnSdk([this] { return room_->roomState(); }));
  EXPECT_THAT(client_->calls(), IsEmpty());
  // A second join while the first runs is refused and leaves it running.
  ASSERT_EQ(0, Join(Params()));
  // The refusal must come before the ids are replaced: the user id stays "alice" and no second
  // joinRoom request goes out.
  EXPECT_EQ(-1, Join(Params("bob")));
  EXPECT_EQ(1u, client_->callsStartingWith("joinRoom ").size());
  EXPECT_EQ("alice", OnSdk([this] { return room_->getUserId(); }));
}

// The limit is checked on the timer tick against the time the join began: at 14999 ms nothing
// happens, and at 15000 ms the error is raised.
TEST_F(RoomTest, AJoinWithNoAnswerFailsOnceAfterFifteenSeconds) {
  ASSERT_EQ(0, Join(Params()));
  AdvanceAndTick(14999);
  EXPECT_THAT(observer_.lines(), IsEmpty());
  AdvanceAndTick(1);
  EXPECT_THAT(observer_.lines(), ElementsAre("onError -111 Join room timeout"));
  // Later ticks must not raise the error again, which holds because the room has moved from
  // RoomJoining to RoomUnJoined.
  AdvanceAndTick(1000);
  AdvanceAndTick(20000);
  EXPECT_THAT(observer_.lines(), ElementsAre("onError -111 Join room timeout"));
  EXPECT_EQ(ZRtcRoomImp::RoomUnJoined, OnSdk([this] { return room_->roomState(); }));
  // The time-out alone does not leave the service's room. The room context still holds the join,
  // and it is given up by a late answer, the next leave or the next join.
  EXPECT_THAT(client_->callsStartingWith("leaveRoom"), IsEmpty());

  // The answer comes after all: the service's room is left, and the application hears nothing of it.
  Report(label::ZRTC_Signal_JoinRoom, {{"peers", {{{"userId", "bob"}, {"peerId", "2"}}}}});
  EXPECT_THAT(observer_.lines(), ElementsAre("onError -111 Join room timeout"));
  EXPECT_THAT(client_->callsStartingWith("leaveRoom"), ElementsAre("leaveRoom 1"));
  // The leave that follows a late answer runs on sdk_thread, the thread that owns the room's
  // state.
  EXPECT_THAT(client_->leaveThreads(), ElementsAre("sdk_thread"));
  // The peers in a late answer are not read into the table, so bob does not appear as a remote
  // user.
  EXPECT_EQ(0u, OnSdk([this] { return room_->remoteUserCount(); }));
}

TEST_F(RoomTest, ALeaveAfterTheTimeOutReleasesTheLinkAndTheFactory) {
  ASSERT_EQ(0, Join(Params()));
  AdvanceAndTick(15000);
  // The result is -1 because the join is already over for the application, and no onLeaveRoom
  // follows. The call still has work to do: the room context holds the unanswered join, which is
  // left and released here.
  EXPECT_EQ(-1, OnSdk([this] { return room_->leaveRoom(); }));
  EXPECT_THAT(client_->callsStartingWith("leaveRoom"), ElementsAre("leaveRoom 1"));
  EXPECT_EQ(1, context_.wrapper->releases);
  // Once only: nothing is left to release.
  EXPECT_EQ(-1, OnSdk([this] { return room_->leaveRoom(); }));
  EXPECT_EQ(1, context_.wrapper->releases);
  EXPECT_THAT(observer_.lines(), ElementsAre("onError -111 Join room timeout"));
}

// An error report of the room client: its code, event type and text.
struct ErrorReport {
  int code;
  int type;
  const char* text;
};

// Any error of the room client while the join runs ends it at once: a refused join request, a refused or
// failed connect.
TEST_F(RoomTest, AJoinTheRoomClientFailsIsReportedAtOnce) {
  using Case = ErrorReport;
  // The three failures arrive under different event types. A disconnect while joining is reported
  // as a join error and not as a lost connection, which is kept for a room already joined.
  for (const Case& c : {Case{-1000, label::ZRTC_Signal_JoinRoom, "signal join room failed!!!-1501"},
                        Case{-1009, label::ZRTC_Signal_Connect, "sio connect failed"},
                        Case{-1011, label::ZRTC_Event_Net_Disconnect, "1000"}}) {
    SCOPED_TRACE(c.code);
    observer_.clear();
    client_->clearCalls();
    // One room runs through all the rounds, so the release count keeps growing and each round is
    // measured from its own start.
    const int releases = context_.wrapper->releases;
    // Joining again from RoomUnJoined is allowed. The previous round's late answer already gave up
    // its join, so no leave comes ahead of this request and each round sees exactly one.
    ASSERT_EQ(0, Join(Params()));
    Report(c.code, c.type, c.text);
    // The error comes first with the room client's own code and text, followed by one connection
    // state change.
    const std::vector<std::string> failed = {"onError " + std::to_string(c.code) + " " + c.text,
                                             "onConnectionStateChanged 5 3"};
    EXPECT_EQ(failed, observer_.lines());
    EXPECT_EQ(ZRtcRoomImp::RoomUnJoined, OnSdk([this] { return room_->roomState(); }));
    // The time-out is off and a late answer is left, not joined.
    AdvanceAndTick(20000);
    // An empty object with a success code would complete a running join. Here the join has already
    // failed, so the answer only causes the service's room to be left.
    Report(label::ZRTC_Signal_JoinRoom, json::object());
    EXPECT_EQ(failed, observer_.lines());
    EXPECT_THAT(client_->callsStartingWith("leaveRoom"), ElementsAre("leaveRoom 1"));
    EXPECT_EQ(releases + 1, context_.wrapper->releases);
  }
  // After a failure the leave releases what the join held.
  ASSERT_EQ(0, Join(Params()));
  Report(-1000, label::ZRTC_Signal_JoinRoom, "Device not Loaded!");
  client_->clearCalls();
  // As after a time-out, the result is -1 and the service's room is left all the same, this time
  // with no late answer to trigger it.
  EXPECT_EQ(-1, OnSdk([this] { return room_->leaveRoom(); }));
  EXPECT_THAT(client_->callsStartingWith("leaveRoom"), ElementsAre("leaveRoom 1"));
}

// The room context still holds the unanswered join, so it has to be left before the new request
// goes. The other order would make the leave end the new join.
TEST_F(RoomTest, AJoinAfterAnUnansweredOneLeavesTheServiceRoomFirst) {
  ASSERT_EQ(0, Join(Params()));
  AdvanceAndTick(15000);
  client_->clearCalls();
  ASSERT_EQ(0, Join(Params()));
  EXPECT_THAT(client_->calls(), ElementsAre("leaveRoom 1", ::testing::StartsWith("joinRoom ")));
}

// Unlike a leave after a failed join, a leave during RoomJoining succeeds with 0 and raises
// onLeaveRoom, because the application still has a join to end.
TEST_F(RoomTest, LeavingWhileJoiningEndsTheJoin) {
  ASSERT_EQ(0, Join(Params()));
  EXPECT_EQ(0, OnSdk([this] { return room_->leaveRoom(); }));
  EXPECT_THAT(observer_.lines(), ElementsAre("onLeaveRoom"));
  // The engine still reads the ids of the room just left while it handles the event.
  EXPECT_EQ("room-1/alice", observer_.idsAtLeave());
  // Joining the two texts checks both at once: the result is empty only when both ids are.
  EXPECT_EQ("", OnSdk([this] { return room_->getRoomId() + room_->getUserId(); }));
  // A join answer the room client had already made belongs to the room left.
  Report(label::ZRTC_Signal_JoinRoom, json::object());
  EXPECT_THAT(observer_.lines(), ElementsAre("onLeaveRoom"));
  EXPECT_EQ(-1, OnSdk([this] { return room_->leaveRoom(); }));
  // The late answer and the second leave add nothing: the join was given up by the first leave, so
  // one leaveRoom call is all the room client sees.
  EXPECT_THAT(client_->callsStartingWith("leaveRoom"), ElementsAre("leaveRoom 1"));
}

// From RoomInit the first leave still succeeds, raises its event and releases once. It moves the
// room out of that state, so the second returns -1 without a second event or release.
TEST_F(RoomTest, LeavingARoomNeverJoined) {
  EXPECT_EQ(0, OnSdk([this] { return room_->leaveRoom(); }));
  EXPECT_EQ(-1, OnSdk([this] { return room_->leaveRoom(); }));
  EXPECT_THAT(observer_.lines(), ElementsAre("onLeaveRoom"));
  EXPECT_EQ(1, context_.wrapper->releases);
}

TEST_F(RoomTest, LeavingRemovesTheUsersWithoutOfflineEventsAndDropsReportsOfTheRoomLeft) {
  JoinWithBob();
  // The room client reports a user while it leaves: that report belongs to the room left.
  client_->duringLeave = [this] {
    listener()->OnRoomResponse(1, label::ZRTC_Client_UserJoinRoom,
                               json({{"peerId", "3"}, {"userId", "carol"}, {"nickName", "C"}}).dump());
  };
  EXPECT_EQ(0, OnSdk([this] { return room_->leaveRoom(); }));
  // Lets the posted report run before the checks; without it the test would pass even if carol
  // were added later.
  Flush();
  // Removing bob reports his two streams as muted, and onLeaveRoom stands in for his
  // onUserOffline.
  EXPECT_THAT(observer_.lines(), ElementsAre("onUserMuteVideo bob 1", "onUserMuteAudio bob 1", "onLeaveRoom"));
  EXPECT_EQ(0u, OnSdk([this] { return room_->remoteUserCount(); }));
}

// Once the room is joined, these errors are passed to the room client's event report and raise
// nothing on the application's side. The report text is built from the event type and the original
// text, as in "label:<type> value:<text>".
TEST_F(RoomTest, ErrorReportsEndInTheEventReportOnly) {
  JoinWithBob();
  using Case = ErrorReport;
  // The last case carries a readable user record under a user-join type, but its negative code
  // makes it an error, so no user is added.
  for (const Case& c : {Case{-1000, label::ZRTC_Signal_JoinRoom, "signal join room failed!!!-1"},
                        Case{-1201, label::ZRTC_Signal_Produce, "PublishStream in wrong room status!"},
                        Case{-7, label::ZRTC_Client_UserJoinRoom, R"({"userId":"x","nickName":"x"})"}}) {
    Report(c.code, c.type, c.text);
    EXPECT_THAT(client_->calls(), ElementsAre("onErrorOccur " + std::to_string(c.code) + " label:" +
                                              std::to_string(c.type) + " value:" + c.text));
    client_->clearCalls();
  }
  EXPECT_THAT(observer_.lines(), IsEmpty());
}

// Each parameter holds the report's code, its event type and the two state numbers expected in
// onConnectionStateChanged.
class LinkLossTest : public RoomTest, public ::testing::WithParamInterface<std::tuple<int, int, const char*>> {};

TEST_P(LinkLossTest, ReachesTheApplicationOncePerJoin) {
  const auto [code, type, state] = GetParam();
  // With no join there is no connection to lose, and this report must not use up the one loss
  // event that the later join is allowed.
  Report(code, type, "{}");  // before any join
  EXPECT_THAT(observer_.lines(), IsEmpty());
  JoinWithBob();
  Report(code, type, "{}");
  EXPECT_THAT(observer_.lines(), ElementsAre("onConnectionLost", std::string("onConnectionStateChanged ") + state));
  // The second loss is a different report from the first in most rows, yet it is silenced: the
  // room remembers per join that a loss was reported, not which one.
  Report(-1011, label::ZRTC_Event_Net_Disconnect, "1000");
  EXPECT_EQ(2u, observer_.lines().size());
  // Errors still end in the event report; the link event of code 1 is no error.
  EXPECT_EQ(code == 1 ? 1u : 2u, client_->callsStartingWith("onErrorOccur").size());
}

// The event type decides the state pair, not the code: three codes under the same disconnect type
// all give "5 6", while each of the two close types has a pair of its own.
INSTANTIATE_TEST_SUITE_P(
    Events, LinkLossTest,
    ::testing::Values(std::make_tuple(1, label::ZRTC_Event_Net_Disconnect, "5 6"),
                      std::make_tuple(-1011, label::ZRTC_Event_Net_Disconnect, "5 6"),
                      std::make_tuple(-1400, label::ZRTC_Event_Net_Disconnect, "5 6"),
                      std::make_tuple(-1508, label::ZRTC_Event_Net_Close, "1 2"),
                      std::make_tuple(-1402, label::ZRTC_Event_Net_Socket_Close, "5 2")));

TEST_F(RoomTest, UsersJoiningAndLeaving) {
  JoinWithBob();
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "7"}, {"userId", "dave"}, {"nickName", "Dave"}});
  // A repeated arrival of a user already in the table raises no second event.
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "7"}, {"userId", "dave"}, {"nickName", "Dave"}});
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "8"}, {"userId", "eve"}});  // no nick name: not read
  // The nick name must be present but may be empty, so fay joins where eve, without the key, does
  // not.
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "9"}, {"userId", "fay"}, {"nickName", ""}});
  Report(1, label::ZRTC_Client_UserJoinRoom, "not json");
  Report(label::ZRTC_Client_UserLeaveRoom, {{"peerId", "7"}, {"userId", "dave"}});
  // A leave for a user who is not in the table raises nothing.
  Report(label::ZRTC_Client_UserLeaveRoom, {{"peerId", "5"}, {"userId", "nobody"}});
  EXPECT_THAT(observer_.lines(),
              ElementsAre("onUserJoined dave Dave 0", "onUserJoined fay  0", "onUserOffline dave"));
}

// The room client names senders by peer id while the application knows user ids, so the peer is
// looked up among the remote users and the local user before the event is raised.
TEST_F(RoomTest, CustomMessagesNameTheSenderByItsUserId) {
  JoinWithBob();
  // Dave joins after alice: the arrival carries his peer id.
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "7"}, {"userId", "dave"}, {"nickName", "Dave"}});
  observer_.clear();
  const int room = label::ZRTC_Client_CustomSignalToRoom;
  const int peer = label::ZRTC_Client_CustomSignalToPeer;
  struct Case {
    int type;
    std::string text;
    std::string line;
  };
  // Peers 2, 7 and 1 resolve to bob, dave and the local alice. With no peer id the nick name
  // stands in, and the unknown peer 99 is passed on as it is. Missing names become "-1". The
  // content is the "data" field of an appData object, or appData itself when it is text; an object
  // without "data" gives empty text.
  const std::vector<Case> cases = {
      {room, R"({"fromPeer":{"peerId":"2","nickName":"Bob"},"eventName":"e","appData":{"data":"d"}})",
       "onCustomRoomMessage bob|Bob|e|d"},
      {peer, R"({"fromPeer":{"peerId":"7","nickName":"Dave"},"eventName":"hi","appData":"plain"})",
       "onCustomMessage dave|Dave|hi|plain"},
      {room, R"({"fromPeer":{"peerId":"1","nickName":"Alice"},"eventName":"self"})", "onCustomRoomMessage alice|Alice|self|"},
      {room, R"({"fromPeer":{"nickName":"Zed"}})", "onCustomRoomMessage Zed|Zed||"},
      {room, R"({"fromPeer":{"peerId":"99"},"appData":{"other":1}})", "onCustomRoomMessage 99|-1||"},
      {peer, "not json", "onCustomMessage -1|-1||"},
      {room, R"({"fromPeer":"2","eventName":"","appData":""})", "onCustomRoomMessage -1|-1||"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    Report(1, c.type, c.text);
    expected.push_back(c.line);
  }
  EXPECT_EQ(expected, observer_.lines());
}

// Sending does the reverse lookup, from user id to peer id. It returns false and sends nothing for
// a user not in the room ("zed"), a peer id that is not a number ("x1"), or a user whose arrival
// carried no peer id.
TEST_F(RoomTest, CustomMessagesToUsersGoToTheirPeerIds) {
  JoinWithBob();
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "7"}, {"userId", "dave"}, {"nickName", "Dave"}});
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "x1"}, {"userId", "odd"}, {"nickName", "O"}});
  Report(label::ZRTC_Client_UserJoinRoom, {{"userId", "nopeer"}, {"nickName", "N"}});
  EXPECT_TRUE(OnSdk([this] { return room_->sendCustomMessage("dave", "ev", "x"); }));
  EXPECT_TRUE(OnSdk([this] { return room_->sendCustomMessage("bob", "ev", "y"); }));
  EXPECT_FALSE(OnSdk([this] { return room_->sendCustomMessage("zed", "ev", "z"); }));
  EXPECT_FALSE(OnSdk([this] { return room_->sendCustomMessage("odd", "ev", "z"); }));
  EXPECT_FALSE(OnSdk([this] { return room_->sendCustomMessage("nopeer", "ev", "z"); }));
  // A message to the whole room needs no peer lookup, so it goes out whatever the users' peer ids
  // are.
  EXPECT_TRUE(OnSdk([this] { return room_->sendCustomRoomMessage("all", "w"); }));
  EXPECT_THAT(client_->callsStartingWith("customSignal"),
              ElementsAre("customSignalToPeer 7 ev x", "customSignalToPeer 2 ev y", "customSignalToRoom all w"));
}

TEST_F(RoomTest, TheLocalCameraDropsItsEncodeLevelAsTheRoomFills) {
  ASSERT_EQ(0, Join(Params()));
  Report(label::ZRTC_Signal_JoinRoom, json::object());
  auto level = [this] { return OnSdk([this] { return room_->localUser()->videoEncoderConfig().resolution; }); };
  // The level after each arrival: one remote user gives 2, two or three give 1, and four or more
  // give 0.
  const std::vector<int> expected = {2, 1, 1, 0, 0};
  for (int i = 0; i < 5; ++i) {
    const std::string user = "u" + std::to_string(i);
    Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", std::to_string(10 + i)}, {"userId", user}, {"nickName", user}});
    EXPECT_EQ(expected[i], level()) << (i + 1) << " remote users";
  }
  for (int i = 0; i < 5; ++i) Report(label::ZRTC_Client_UserLeaveRoom, {{"userId", "u" + std::to_string(i)}});
  // The level is worked out from the current count, so it rises again as users leave; with no
  // remote user it is 3.
  EXPECT_EQ(3, level());

  // With multi-stream publishing the room client chooses the layers: nothing is sent.
  VideoEncoderConfiguration config;
  config.multiStream = true;
  config.resolution = 4;
  ASSERT_EQ(0, OnSdk([&] { return room_->setVideoEncoderConfiguration(config); }));
  // One remote user would bring the level down to 2 in the single-stream case; with multiStream
  // set, the configured 4 stays.
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "20"}, {"userId", "v"}, {"nickName", "v"}});
  EXPECT_EQ(4, level());
  // The screen's settings are not the camera's.
  VideoEncoderConfiguration screen;
  screen.sourceType = kVideoSourceScreen;
  screen.resolution = 0;
  // The call succeeds, but the screen's resolution 0 must not overwrite the stored camera
  // configuration.
  ASSERT_EQ(0, OnSdk([&] { return room_->setVideoEncoderConfiguration(screen); }));
  EXPECT_EQ(4, level());
}

TEST_F(RoomTest, OperationsRefusedOutsideTheJoinedState) {
  EXPECT_EQ(-1, OnSdk([this] { return room_->subscribeMillionAudio(); }));
  EXPECT_EQ(-1, OnSdk([this] { return room_->muteLocalAudioStream(false); }));
  EXPECT_EQ(-1, OnSdk([this] { return room_->muteAllRemoteVideoStreams(true); }));
  // This operation has its own code, -4, for a room not joined, and raises no warning, which is
  // why only three warnings are expected below.
  EXPECT_EQ(-4, OnSdk([this] { return room_->changeSubscribeVideoStream("bob", kVideoStreamModelSingle,
                                                                       kVideoStreamHigh, kVideoSourceCamera); }));
  EXPECT_THAT(observer_.lines(),
              ElementsAre("onWarning -1 subscribeMillionAudio: not in Joined state.",
                          "onWarning -1 Cannot mute local audio stream when not in Joined state.",
                          "onWarning -1 Cannot mute all remote video streams when not in Joined state."));
  EXPECT_THAT(client_->calls(), IsEmpty());
}

TEST_F(RoomTest, CrossRoomUsersAndRequests) {
  JoinWithBob();
  // Bob's media already arrives here.
  EXPECT_EQ(0, OnSdk([this] { return room_->connectOtherRoom({"room-2", "bob", true, true}); }));
  EXPECT_THAT(client_->calls(), IsEmpty());
  // Repeating the request sends it again, but the table keeps one entry for the same room and
  // user.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(0, OnSdk([this] { return room_->connectOtherRoom({"room-2", "zoe", false, true}); }));
  EXPECT_EQ(1u, OnSdk([this] { return room_->connectedRooms().size(); }));
  EXPECT_THAT(client_->calls(),
              ElementsAre(R"(StartUserStreamForwarding {"mutualPulling":false,"userId":"zoe","userRoomId":"room-2"})",
                          R"(StartUserStreamForwarding {"mutualPulling":false,"userId":"zoe","userRoomId":"room-2"})"));
  // Zoe's arrival completes the connection, so her ordinary join event is followed by
  // onConnectOtherRoom. Her leaving raises onDisconnectOtherRoom before onUserOffline and removes
  // the entry from the table.
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "30"}, {"userId", "zoe"}, {"nickName", "Zoe"}});
  Report(label::ZRTC_Client_UserLeaveRoom, {{"userId", "zoe"}});
  EXPECT_THAT(observer_.lines(),
              ElementsAre("onUserJoined zoe Zoe 0", "onConnectOtherRoom zoe 0 User joined room successfully",
                          "onDisconnectOtherRoom zoe 0 User left room", "onUserOffline zoe"));
  EXPECT_EQ(0u, OnSdk([this] { return room_->connectedRooms().size(); }));

  // Disconnecting mutes the user's streams before the request goes.
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, false); }));
  // Bob's video has to be subscribed and delivered first; otherwise the disconnect would have no
  // stream to unsubscribe.
  listener()->OnNewConsumer(RemoteVideoTrack("bob-video").get(), "2", "v2", false);
  Flush();
  client_->clearCalls();
  EXPECT_EQ(0, OnSdk([this] { return room_->disconnectOtherRoom({"room-3", "bob", true, true}); }));
  // The order matters: the stream v2 is dropped first, then the room and the user's forwarding are
  // ended with two separate requests.
  EXPECT_THAT(client_->calls(), ElementsAre(R"(unSubscribeStreams {"streamIds":["v2"]})",
                                            R"(ExitRoomsUserStreamForwarding {"userRoomIds":["room-3"]})",
                                            R"(StopUserStreamForwarding {"userId":"bob","userRoomId":"room-3"})"));
}

TEST_F(RoomTest, ChangingTheSubscribedVideoLayer) {
  JoinWithBob();
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "7"}, {"userId", "dave"}, {"nickName", "Dave"}});
  auto change = [this](const char* user) {
    return OnSdk([&] {
      return room_->changeSubscribeVideoStream(user, kVideoStreamModelMulti, kVideoStreamLow, kVideoSourceScreen);
    });
  };
  // The refusals are told apart by code: -6 for a user not in the room, and -7 for one who is
  // there but has no video stream. Only bob, who publishes v2, causes a request.
  EXPECT_EQ(-6, change("nobody"));
  EXPECT_EQ(-7, change("dave"));
  EXPECT_EQ(0, change("bob"));
  EXPECT_THAT(client_->callsStartingWith("changeStreamLayer"), ElementsAre("changeStreamLayer v2 2 1"));
}

TEST_F(RoomTest, TheMixedStreamDocument) {
  JoinWithBob();
  // The local user must be publishing, and the notification below must give the stream its id;
  // without that id alice's layout could not be resolved and the request would fail.
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceCustom); }));
  Report(label::ZRTC_Client_StreamPublished,
         {{"userId", "alice"}, {"peerId", 1}, {"streamInfos", {{{"kind", "video"}, {"streamId", "s.1.r.1.v"}}}}});
  client_->clearCalls();
  RoomStreamMixParam params;
  params.pushLiveUrl = "rtmp://mix";
  params.seiText = "sei";
  params.backgroundColor = 0x112233;
  RoomVideoLayout alice;
  alice.userId = std::make_unique<std::string>("alice");
  alice.width = 640;
  alice.height = 360;
  RoomVideoLayout empty;
  // An entry with an empty user id is skipped without failing the request, so three layouts give
  // two entries in mcuUserInfos.
  empty.userId = std::make_unique<std::string>("");
  RoomVideoLayout bob;
  bob.userId = std::make_unique<std::string>("bob");
  bob.sourceType = kVideoSourceCustom;
  bob.locationX = 640;
  bob.layer = 1;
  bob.audioMix = false;
  bob.backgroundColor = 7;
  bob.backgroundImg = std::make_unique<std::string>("bg.png");
  bob.renderMode = 2;
  params.layouts.push_back(alice);
  params.layouts.push_back(empty);
  params.layouts.push_back(bob);
  // Switches are written as numbers, so bob's audioMix false becomes 0. His background colour and
  // image appear because they are set, and alice's entry leaves both keys out. The colour 0x112233
  // is sent as the decimal 1122867.
  EXPECT_EQ(0, OnSdk([&] { return room_->startPublishMixStream(params); }));
  EXPECT_THAT(
      client_->calls(),
      ElementsAre(
          "StartLiveConnectMcu "
          R"({"layoutTemplate":2,"mcuUserInfos":[{"audioMix":1,"height":360,"layer":0,"locationX":0,"locationY":0,)"
          R"("renderMode":0,"streamId":"s.1.r.1.v","userId":"alice","videoMix":1,"width":640},{"audioMix":0,)"
          R"("backgroundColor":7,"backgroundImg":"bg.png","height":0,"layer":1,"locationX":640,"locationY":0,)"
          R"("renderMode":2,"streamId":"v2","userId":"bob","videoMix":1,"width":0}],"outputEncode":{)"
          R"("audioBitrate":64,"audioChannels":2,"audioSampleRate":44100,"backgroundColor":1122867,"seiText":"sei",)"
          R"("videoBitrate":1000,"videoFrame":15,"videoGop":30,"videoHeight":480,"videoWidth":640},"outputType":2,)"
          R"("pushLiveUrl":"rtmp://mix"})"));

  // A camera entry for a user not in the room, or a screen nobody publishes, fails the whole request.
  for (VideoSourceType type : {kVideoSourceCamera, kVideoSourceScreen}) {
    RoomStreamMixParam bad;
    RoomVideoLayout layout;
    layout.userId = std::make_unique<std::string>(type == kVideoSourceCamera ? "zed" : "bob");
    layout.sourceType = type;
    bad.layouts.push_back(layout);
    EXPECT_EQ(-1, OnSdk([&] { return room_->startPublishMixStream(bad); }));
  }
  // The first two lines come from publishing alice's stream and are matched by prefix, as the
  // elapsed time at their end varies. Each bad request then adds one error.
  EXPECT_THAT(observer_.lines(),
              ElementsAre(::testing::StartsWith("onVideoPublish 98 0 1"), ::testing::StartsWith("onVideoPublish 98 1 2"),
                          "onError -112 Failed to start publish mix stream: cannot find streamId for userId",
                          "onError -112 Failed to start publish mix stream: cannot find streamId for userId"));
  // Still the one request from the valid layout: a layout that cannot be resolved stops the whole
  // request before anything is sent.
  EXPECT_EQ(1u, client_->callsStartingWith("StartLiveConnectMcu").size());
}

TEST_F(RoomTest, SeiMessagesNameTheirSender) {
  JoinWithBob();
  listener()->OnSEIMessageReceived("v2", "hello");
  // A message whose stream id is empty or belongs to no known user has no sender to name, so it is
  // dropped.
  listener()->OnSEIMessageReceived("", "lost");
  listener()->OnSEIMessageReceived("unknown", "lost");
  Flush();
  EXPECT_THAT(observer_.lines(), ElementsAre("onSEIMessageReceived bob hello"));
  EXPECT_FALSE(OnSdk([this] { return room_->sendSEIMsg("m"); })) << "no local video stream yet";
}

TEST_F(RoomTest, StatisticsAreAskedForEveryTwoSecondsWhileJoined) {
  // Ticks outside RoomJoined ask for nothing, however many pass.
  Tick();
  Tick();
  EXPECT_THAT(client_->callsStartingWith("getRTCSDKStats"), IsEmpty());
  JoinWithBob();
  // With kStatsIntervalTicks at 2, four ticks give two requests. The count is of ticks, so the
  // interval in seconds follows from the timer's period.
  for (int i = 0; i < 4; ++i) AdvanceAndTick(1000);
  EXPECT_EQ(2u, client_->callsStartingWith("getRTCSDKStats").size());
  // The answer's text is handed to the application unchanged, through onSDKStatsReceived.
  ASSERT_TRUE(client_->answerStats(R"({"send":[]})"));
  Flush();
  EXPECT_THAT(observer_.lines(), ElementsAre(R"(onSDKStatsReceived {"send":[]})"));
}

}  // namespace
}  // namespace zrtc_room_imp_unittest
}  // namespace testing
}  // namespace ZRtcEngine
