// The room's reports as the application's handler sees them: one row per observer operation.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZEngine/testing/engine_fixture.h"
#include "system_wrappers/ohos/zrtc_context_wrapper_impl.h"

namespace ZRtcEngine {
namespace testing {
namespace {

using ::testing::ElementsAre;

// Plays the part of the room: tests raise reports through the observer interface and compare the
// lines that the recording handler wrote. The base SetUp runs first, then the room is configured,
// the engine started and the handler installed.
class EngineEventsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Set before initializedEngine(), so the streams are in place when the fake room is set up.
    // Two of the four should be reported as camera and two as screen.
    configure_room_ = [](FakeRtcRoom* room) {
      room->local_streams = {{"cam-stream", kVideoSourceCamera},
                             {"custom-stream", kVideoSourceCustom},
                             {"share-stream", kVideoSourceScreen},
                             {"app-screen", kVideoSourceCustomScreen}};
    };
    initializedEngine();
    engine()->setEventHandler(&handler_);
    // Read after initializedEngine(), because the pointer is expected to refer to the room that
    // the engine now uses.
    room = room_.load();
    observer = engine();
  }

  FakeRtcRoom* room = nullptr;
  // Held as the interface type, so the tests reach the engine by the same calls that a room makes.
  IRtcRoomObserver* observer = nullptr;
};

// One report to raise and the single line that the handler should record for it.
struct Row {
  std::function<void(IRtcRoomObserver*, IRtcRoom*)> raise;
  std::string expected;
};

TEST_F(EngineEventsTest, EveryObserverOperationReachesItsHandlerOperation) {
  // The lambdas below capture these by reference; they share the scope of the rows and so outlive
  // them.
  const std::string u = "u2", nick = "Nick", msg = "hello", ev = "evt", data = "{\"k\":1}";
  const std::vector<Row> rows = {
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onJoinRoomSuccess(r, 120); }, "onJoinRoomSuccess room-1 user-1 120"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onConnectionLost(r); }, "onConnectionLost room-1 user-1"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onUserJoined(r, u, nick, 0); },
       "onUserJoined room-1 user-1 u2 Nick 0"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onUserOffline(r, u); }, "onUserOffline room-1 user-1 u2"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) {
         // Enum values are recorded as numbers: state 4, then reason 2.
         o->onConnectionStateChanged(r, kConnectionStateReconnecting, kConnectionChangedInterrupted);
       },
       "onConnectionStateChanged room-1 user-1 4 2"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onLeaveRoom(r); }, "onLeaveRoom room-1 user-1"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onSEIMessageReceived(r, u, msg); },
       "onSEIMessageReceived room-1 user-1 u2 hello"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onCustomRoomMessage(r, u, nick, ev, data); },
       "onCustomRoomMessage room-1 user-1 u2 Nick evt {\"k\":1}"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onCustomMessage(r, u, nick, ev, data); },
       "onCustomMessage room-1 user-1 u2 Nick evt {\"k\":1}"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) {
         o->onAudioStreamPublishStateChanged(r, kStreamPublishing, kStreamPublished, 0);
       },
       "onAudioStreamPublishStateChanged room-1 user-1 1 2 0"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) {
         // The expected numbers read as source 2 (screen), old state 2 (published), new state 3
         // (unpublished) and elapsed 0.
         o->onVideoStreamPublishStateChanged(r, kVideoSourceScreen, kStreamPublished, kStreamUnpublished, 0);
       },
       "onVideoStreamPublishStateChanged room-1 user-1 2 2 3 0"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onConnectOtherRoom(r, u, 0, msg); },
       "onConnectOtherRoom room-1 user-1 u2 0 hello"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onDisconnectOtherRoom(r, u, -3, msg); },
       "onDisconnectOtherRoom room-1 user-1 u2 -3 hello"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onError(r, -111, "Join room timeout"); },
       "onError room-1 user-1 -111 Join room timeout"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onWarning(r, -1, "not joined"); },
       "onWarning room-1 user-1 -1 not joined"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) {
         // The 0 after u2 is the camera that the engine adds; the states 1 and 2 and the elapsed 0
         // follow it.
         o->onVideoSubscribeStateChanged(r, u, kStreamSubscribing, kStreamSubscribed, 0);
       },
       "onVideoSubscribeStateChanged room-1 user-1 u2 0 1 2 0"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) {
         // Audio has no source type, so the states 2 and 3 come directly after the user id.
         o->onAudioSubscribeStateChanged(r, u, kStreamSubscribed, kStreamUnsubscribed, 0);
       },
       "onAudioSubscribeStateChanged room-1 user-1 u2 2 3 0"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onUserMuteAudio(r, u, true); }, "onUserMuteAudio room-1 user-1 u2 1"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onUserMuteVideo(r, u, false); },
       "onUserMuteVideo room-1 user-1 u2 0 0"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) {
         // Checks that the round trip time of 42 comes through and that a remotePeerId may be a
         // number or a string. The input names 1002 before 1001, yet the expected list is
         // 1001,1002.
         o->onSDKStatsReceived(r, R"({"send":[{"type":"transport","roundTripTime":42}],
                                      "recv":[{"type":"inbound-rtp","kind":"audio","remotePeerId":1002},
                                              {"type":"inbound-rtp","kind":"video","remotePeerId":"1001"}]})");
       },
       "onRtcStats room-1 user-1 42 0 1001,1002"},
      // The source type comes from the producer record of the stream.
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onKeyFrameRequested(r, "share-stream"); },
       "onKeyFrameRequested room-1 user-1 2 "},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onKeyFrameRequested(r, "app-screen"); },
       "onKeyFrameRequested room-1 user-1 2 "},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onKeyFrameRequested(r, "custom-stream"); },
       "onKeyFrameRequested room-1 user-1 0 "},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onKeyFrameRequested(r, "screen-but-a-camera"); },
       "onKeyFrameRequested room-1 user-1 0 "},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onTargetBitrateUpdated(r, "share-stream", 1234567); },
       "onTargetBitrateUpdated room-1 user-1 2 1234"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onTargetBitrateUpdated(r, "cam-stream", 999); },
       "onTargetBitrateUpdated room-1 user-1 0 0"},
      {[&](IRtcRoomObserver* o, IRtcRoom* r) { o->onFirstRemoteVideoFrame(r, u, 640, 360); },
       "onFirstRemoteVideoFrameReceived room-1 user-1 u2 0 640 360 0"},
  };
  // A stream whose id mentions a screen but whose record says camera: the expected 0 shows that
  // the type is not guessed from the id. Adding it after the rows are built is fine, since the
  // lambdas run in the loop below.
  room->local_streams["screen-but-a-camera"] = kVideoSourceCamera;
  for (const Row& row : rows) {
    // Cleared for each row, so ElementsAre demands exactly one line per report and also catches an
    // event delivered twice.
    handler_.clear();
    row.raise(observer, room);
    EXPECT_THAT(handler_.lines(), ElementsAre(row.expected));
  }
}

// Compares addresses, not contents: the row test already covers the texts themselves.
TEST_F(EngineEventsTest, HandlerTextsAreCopiesOfTheRoomsTexts) {
  const std::string user = "u2", nick = "Nick", event = "e", data = "d";
  observer->onCustomMessage(room, user, nick, event, data);
  const std::vector<const void*> pointers = handler_.pointers();
  // Six pointers are the connection's two ids plus the four texts. The count is asserted first, as
  // the loop would pass without checking anything on an empty list.
  ASSERT_EQ(6u, pointers.size());
  for (const void* p : pointers) {
    EXPECT_NE(p, user.c_str());
    EXPECT_NE(p, nick.c_str());
    EXPECT_NE(p, event.c_str());
    EXPECT_NE(p, data.c_str());
  }
}

TEST_F(EngineEventsTest, ConnectionCarriesTheRoomsCurrentIds) {
  // Changed after the engine was set up, so ids remembered from an earlier moment would fail the
  // first expected line.
  room->room_id = "room-2";
  room->user_id = "me";
  observer->onUserOffline(room, "u");
  // With a null room both ids are empty, which leaves three spaces in a row before the u.
  observer->onUserOffline(nullptr, "u");
  EXPECT_THAT(handler_.lines(), ElementsAre("onUserOffline room-2 me u", "onUserOffline   u"));
}

// Includes onError and onWarning, which write to the log before their checks; the test looks at
// lines(), so that logging does not disturb it.
TEST_F(EngineEventsTest, WithoutAnApplicationHandlerNothingIsCalled) {
  engine()->setEventHandler(nullptr);
  observer->onJoinRoomSuccess(room, 1);
  observer->onError(room, -111, "Join room timeout");
  observer->onWarning(room, -1, "w");
  EXPECT_TRUE(handler_.lines().empty());
}

// Keeps the address of the frame rather than a copy, so the test can prove identity. The stored
// pointers are meaningful only while the caller's frame exists.
class RecordingAudioObserver : public IRtcAudioFrameObserver {
 public:
  void onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) override {
    users.push_back(userId);
    frames.push_back(&frame);
  }
  std::vector<std::string> users;
  std::vector<const AudioFrame*> frames;
};

TEST_F(EngineEventsTest, RemoteAudioGoesToTheRegisteredObserverUncopied) {
  AudioFrame frame;
  observer->onRemoteAudioFrame(room, "u2", frame);  // no observer: nothing
  RecordingAudioObserver audio;
  engine()->registerAudioFrameObserver(&audio);
  // Waits for queued engine work, so the registration is in place before the next report.
  flush();
  observer->onRemoteAudioFrame(room, "u2", frame);
  ASSERT_EQ(1u, audio.users.size());
  EXPECT_EQ("u2", audio.users[0]);
  EXPECT_EQ(&frame, audio.frames[0]);
  // The observer is a local of this test and dies before the engine does. It has to be
  // unregistered, and that flushed, before the scope ends.
  engine()->registerAudioFrameObserver(nullptr);
  flush();
}

TEST_F(EngineEventsTest, FirstRenderedFrameOfTheWrapperReachesTheHandler) {
  // The cast is unchecked and relies on the fixture's engine using this concrete wrapper type.
  auto* wrapper = static_cast<ZRtcContextWrapperImpl*>(engine()->contextForTesting()->getWrapper());
  // Fractional sizes show the cut to whole pixels, 640.9 to 640 and 360.2 to 360; the second text
  // must not appear in the result.
  wrapper->reportFirstVideoFrame("u5", "unused", "room-9", 640.9f, 360.2f);
  EXPECT_THAT(handler_.lines(), ElementsAre("onFirstRemoteVideoFrameReceived room-9 u5 u5 0 640 360 0"));
}

TEST_F(EngineEventsTest, LogLinesReachTheHandlerAsTagColonLine) {
  RTC_LOG(LS_WARNING) << "a warning for the handler";
  RTC_LOG(LS_VERBOSE) << "a verbose line nobody sees";
  bool found = false;
  // Other log lines may be present, so the loop searches for its own text instead of expecting an
  // exact list.
  for (const std::string& line : handler_.logs()) {
    if (line.find("verbose line nobody sees") != std::string::npos) ADD_FAILURE() << line;
    if (line.find("a warning for the handler") == std::string::npos) continue;
    found = true;
    // Position 0 means the line has to start with this prefix, not just contain it.
    EXPECT_EQ(0u, line.find("3||zrtc_engine_events_unittest.cc: ")) << line;
  }
  // Without this the test would pass on an empty log.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace testing
}  // namespace ZRtcEngine
