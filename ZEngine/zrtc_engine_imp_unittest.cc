/*
 * Drives the engine through its public calls and checks what arrives at a fake room and a
 * recording event handler. Many engine calls only queue their work on sdk_thread and return, so a
 * test usually makes its calls, flushes, and then reads what the room or the handler recorded.
 * Hooks such as configure_room_ shape the room while it is being made, so they must be set before
 * the engine is initialized. Tests that need sdk_thread to be busy park it on a promise and must
 * release it before they flush.
 */
#include "ZEngine/zrtc_engine_imp.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZEngine/testing/engine_fixture.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_global_callback.h"
#include "src/main/cpp/token_utils.h"
#include "system_wrappers/ohos/device_info.h"
#include "testing/camera_testing.h"

namespace ZRtcEngine {
namespace testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Both texts are passed on as given, nullptr and "" included, so a test can build exactly the
// connection that an argument check has to refuse.
RtcConnection Connection(const char* room = "room-1", const char* user = "user-1") {
  RtcConnection c;
  c.roomId = room;
  c.userId = user;
  return c;
}

// Counts the log lines that contain a text.
class LineCounter : public rtc::LogSink {
 public:
  // text_ is filled before the constructor body registers the sink, so a line logged by another
  // thread at that moment already finds its search text. Only lines logged during the object's
  // lifetime count, so create it before the action under test.
  explicit LineCounter(std::string text) : text_(std::move(text)) { rtc::LogMessage::AddLogToStream(this); }
  // The log keeps a plain pointer to this sink, so it has to be taken off before the members go
  // away.
  ~LineCounter() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    if (message.find(text_) != std::string::npos) ++count;
  }
  // Atomic because engine threads log while the test thread reads the count.
  std::atomic<int> count{0};

 private:
  const std::string text_;
};

// The set folds equal pointers together, so a size of 1 means all eight threads were handed the
// same engine. The context count shows that no second engine was set up and thrown away on the
// way.
TEST_F(EngineTest, ConcurrentFirstCallsGetOneEngine) {
  std::vector<IRtcEngine*> engines(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and the vector never grows, so no lock is needed; the
  // joins make the slots readable afterwards.
  for (size_t i = 0; i < engines.size(); ++i)
    threads.emplace_back([&engines, i] { engines[i] = createBrisvelRtcEngine(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1u, std::set<IRtcEngine*>(engines.begin(), engines.end()).size());
  EXPECT_EQ(1, contexts_made_.load());
}

// An application calls into the room right after initialize, while the start-up that makes the room is still
// queued on sdk_thread: the call is taken and reaches the room once it exists.
TEST_F(EngineTest, RoomCallsRightAfterInitializeWaitForTheStartUp) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Parks sdk_thread until release is set, so whatever initialize queues has to wait behind this
  // task. A shared_future is used because the task holds its own copy of it, which a plain future
  // does not allow.
  engine()->sdkThreadForTesting()->PostTask(RTC_FROM_HERE, [released] { released.wait(); });
  EngineContext context;
  // Only a non-null address is wanted here; being static, it stays valid for as long as the engine
  // might hold it.
  static int platform = 0;
  context.context = &platform;
  engine()->initialize(context);
  EXPECT_EQ(nullptr, room_.load());
  // 0 means the call was accepted, not that it has run: sdk_thread is still parked and no room
  // exists yet.
  EXPECT_EQ(0, engine()->leaveRoom(Connection()));
  release.set_value();
  flush();
  ASSERT_TRUE(room_.load());
  EXPECT_THAT(room_.load()->callNames(), ::testing::Contains("leaveRoom"));
  // Without a room to come, the caller hears so at once.
  ZRtcEngineImp::destroyInstance();
  // The engine asked now was never initialized, so no start-up is pending that could still bring a
  // room.
  EXPECT_EQ(-1, engine()->leaveRoom(Connection()));
}

TEST_F(EngineTest, SecondInitializeKeepsTheRoom) {
  initializedEngine();
  FakeRtcRoom* room = room_.load();
  ASSERT_TRUE(room);
  // The cast turns the observer pointer back into the engine's own type, so both sides compare as
  // the same kind of pointer even if the observer base sits at another address inside the engine.
  EXPECT_EQ(engine(), static_cast<ZRtcEngineImp*>(room->observer()));
  // A second initialize must neither replace the room nor make another one: both the fixture's
  // pointer and the engine's own must still name the first.
  initializedEngine();
  EXPECT_EQ(room, room_.load());
  EXPECT_EQ(room, engine()->roomForTesting());
}

TEST_F(EngineTest, InitializeWithoutAPlatformContextStillMakesTheRoom) {
  // The context field is left untouched, unlike in the tests that hand over a platform pointer.
  engine()->initialize(EngineContext());
  flush();
  EXPECT_TRUE(room_.load());
}

TEST_F(EngineTest, TimerTicksTheRoomEverySecondOnFakeTime) {
  // Installed before the engine starts, so that the timer takes its first due time from the fake
  // clock and not from real time.
  rtc::ScopedFakeClock clock;
  initializedEngine();
  FakeRtcRoom* room = room_.load();
  ASSERT_TRUE(room);
  // Counting starts from whatever the start-up left, so a tick during initialization does not
  // upset the test.
  const int start = room->ticks.load();
  for (int second = 1; second <= 5; ++second) {
    // There is no flush before the check: the test relies on the tick having run by the time the
    // advance returns.
    clock.AdvanceTimeMs(1000);
    EXPECT_EQ(start + second, room->ticks.load());
  }
  // Together with the five full seconds this makes 5999 ms, one short of the sixth tick at 6000
  // ms.
  clock.AdvanceTimeMs(999);
  EXPECT_EQ(start + 5, room->ticks.load());
  // The engine's own threads read the clock; they must be gone before it is.
  ZRtcEngineImp::destroyInstance();
}

TEST_F(EngineTest, DestructionLeavesTheRoomOnSdkThreadAndANewEngineCanFollow) {
  initializedEngine();
  FakeRtcRoom* room = room_.load();
  ASSERT_TRUE(room);
  std::vector<FakeRtcRoom::Call> calls;
  // The call list must be copied while the room is being destroyed, since nothing can be asked of
  // it afterwards. The hook refers to locals of this test, so destruction has to finish before
  // they go out of scope.
  room->on_destroyed = [&] {
    // Event reports (the dump housekeeper's first tick among them) reach the room at any time: only the room's
    // own life counts here.
    for (const FakeRtcRoom::Call& call : room->calls())
      if (call.what.rfind("sendEventReport", 0) != 0) calls.push_back(call);
    // Clears the fixture's pointer so that no later check follows it to a dead room, and so that
    // the null check below proves the hook ran before destroyInstance returned.
    room_ = nullptr;
  };
  ZRtcEngineImp::destroyInstance();
  // Must stop the test on failure: with fewer than two calls, the unsigned size() - 2 below would
  // wrap to a huge index.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("leaveRoom", calls[calls.size() - 2].what);
  EXPECT_EQ("sdk_thread", calls[calls.size() - 2].thread);
  // Detaching the observer is the room's last recorded call, after leaveRoom, so events raised by
  // leaving still find the engine while nothing can call it later.
  EXPECT_EQ("setObserver null", calls.back().what);
  EXPECT_EQ(nullptr, room_.load());

  initializedEngine();
  // One context for the destroyed engine and one for its successor.
  EXPECT_EQ(2, contexts_made_.load());
  EXPECT_TRUE(room_.load());
}

TEST_F(EngineTest, WorkPostedBeforeDestructionNeverReachesADestroyedRoom) {
  initializedEngine();
  std::atomic<bool> destroyed{false};
  FakeRtcRoom* room = room_.load();
  room->on_destroyed = [&] { destroyed = true; };
  // Each call only queues its work, so some of the fifty may still be waiting when destruction
  // begins.
  for (int i = 0; i < 50; ++i) engine()->muteLocalAudioStream(true);
  ZRtcEngineImp::destroyInstance();
  // Checked without a flush: the room has to be gone by the time destroyInstance returns.
  EXPECT_TRUE(destroyed.load());
}

TEST_F(EngineTest, EventReportsReachTheRoomUntilTheEngineIsGone) {
  initializedEngine();
  std::vector<std::string> args = {"320010", "x"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
  // The recorded line is the event name, the number and then the arguments, joined by blanks. No
  // flush comes first, so the report must reach the room before the callback returns.
  EXPECT_THAT(room_.load()->callNames(), ::testing::Contains("sendEventReport rtcEvent 0 320010 x"));
  ZRtcEngineImp::destroyInstance();
  callGlobalEventReportCallback("rtcEvent", 0, args);  // nothing left to call
}

TEST_F(EngineTest, NullHandlerStopsDelivery) {
  initializedEngine();
  engine()->setEventHandler(&handler_);
  // The test plays the room's part here: the engine is the room's observer, so calling this
  // interface directly raises events without any real room activity.
  IRtcRoomObserver* observer = engine();
  observer->onUserOffline(room_.load(), "u2");
  engine()->setEventHandler(nullptr);
  observer->onUserOffline(room_.load(), "u3");
  // Only u2 appears: the event for u3 came after the handler was set to null. Setting the handler
  // and delivering both take effect without a flush.
  EXPECT_THAT(handler_.lines(), ElementsAre("onUserOffline room-1 user-1 u2"));
}

TEST_F(EngineTest, JoinCopiesItsParametersAndReportsARefusalAsAnError) {
  JoinRoomParams seen;
  // Set before initializing, because the hook runs on the room while it is made. The refusal of -1
  // and the copy of the parameters are therefore in place before the first join.
  configure_room_ = [&](FakeRtcRoom* room) {
    room->join_result = -1;
    room->on_join = [&](const JoinRoomParams& p) { seen = p; };
  };
  initializedEngine();
  engine()->setEventHandler(&handler_);
  // An empty user id is accepted by joinRoom, while a null one is refused, as JoinArgumentChecks
  // shows.
  std::string room_id = "r-7", user_id = "";
  RtcAuthInfo auth;
  auth.appId = "app";
  auth.token = "tok";
  RtcRoomConfigInfo config;
  config.roomTemplate = 2;
  RoomMediaOptions options;
  options.publishEncodedVideo = true;
  // Returns 0 although the room will refuse: the caller learns only that the join was queued, and
  // the refusal follows as an onError event.
  EXPECT_EQ(0, engine()->joinRoom(Connection(room_id.c_str(), user_id.c_str()), auth, config, options));
  // Changes the buffer behind the connection's room id before the flush; the room must still see
  // "r-7".
  room_id = "changed after the call";
  flush();
  EXPECT_EQ("r-7", seen.roomId);
  EXPECT_EQ("", seen.userId);
  EXPECT_EQ("app", seen.appId);
  EXPECT_EQ("tok", seen.token);
  EXPECT_EQ("", seen.nonce);
  EXPECT_EQ(2, seen.roomTemplate);
  EXPECT_TRUE(seen.publishEncodedVideo);
  EXPECT_FALSE(seen.enableCustomAudioCapture);
  // The two blanks after r-7 enclose the empty user id; -1 is the room's join_result.
  EXPECT_THAT(handler_.lines(), ElementsAre("onError r-7  -1 joinRoom return error"));
}

TEST_F(EngineTest, JoinArgumentChecks) {
  initializedEngine();
  RtcAuthInfo auth;
  RtcRoomConfigInfo config;
  RoomMediaOptions options;
  EXPECT_EQ(-1, engine()->joinRoom(Connection(), auth, config, options)) << "null token";
  auth.token = "";
  EXPECT_EQ(-1, engine()->joinRoom(Connection(), auth, config, options)) << "empty token";
  auth.token = "t";
  EXPECT_EQ(-1, engine()->joinRoom(Connection(nullptr, "u"), auth, config, options));
  EXPECT_EQ(-1, engine()->joinRoom(Connection("r", nullptr), auth, config, options));
  flush();
  // The refusals happen before anything is queued, so even after the flush the room has seen no
  // join at all.
  for (const std::string& call : room_.load()->callNames()) EXPECT_EQ(std::string::npos, call.find("joinRoom"));
}

// A start-up that fails leaves no room: operations answer "not joined" instead of being taken for a room that
// never comes.
TEST_F(EngineTest, AFailedStartUpLeavesOperationsRefused) {
  // Throwing from the hook makes the start-up fail while the room is being made; the engine has to
  // survive that and remain callable.
  configure_room_ = [](FakeRtcRoom*) { throw std::runtime_error("no room for you"); };
  auto* e = initializedEngine();
  EXPECT_EQ(nullptr, room_.load());
  EXPECT_EQ(-1, e->leaveRoom(Connection()));
  EXPECT_EQ(-1, e->muteLocalAudioStream(true));
  // The refusal code belongs to the operation, not to the missing room: -2 here, -1 for the two
  // calls above.
  EXPECT_EQ(-2, e->stopPublishMixStream());
}

TEST_F(EngineTest, SeiTextIsNotLogged) {
  auto* e = initializedEngine();
  // Counting starts before the send and ends after the flush, so lines logged by the caller's
  // thread and by sdk_thread are both covered.
  LineCounter text("sei-payload-7");
  e->sendSEIMsg("sei-payload-7", Connection());
  flush();
  EXPECT_EQ(0, text.count.load());
}

TEST_F(EngineTest, RoomOperationsWithoutARoomAnswerNotJoined) {
  auto* e = engine();  // not initialised: no room
  const RtcConnection c = Connection();
  VideoCanvas canvas;
  EXPECT_EQ(-1, e->leaveRoom(c));
  EXPECT_EQ(-1, e->muteLocalAudioStream(true));
  EXPECT_EQ(-1, e->muteLocalAudioStream(true, c));
  // The overload with a connection drops the result of the plain one and answers 0, while the
  // plain call on the next line reports -1.
  EXPECT_EQ(0, e->muteLocalVideoStream(true, kVideoSourceCamera, c));
  EXPECT_EQ(-1, e->muteLocalVideoStream(true, kVideoSourceCamera));
  EXPECT_EQ(-2, e->enableInEarMonitoring(true));
  EXPECT_EQ(-1, e->stopPreview(kVideoSourceCamera));
  // The connection is valid here, so the missing room is what gets reported. In the next two calls
  // a bad connection wins over it with -1 and -2.
  EXPECT_EQ(-3, e->setupRemoteVideo(canvas, "u", c));
  EXPECT_EQ(-1, e->setupRemoteVideo(canvas, "u", Connection("", "x"))) << "connection checked first";
  EXPECT_EQ(-2, e->setupRemoteVideo(canvas, "u", Connection("r", "")));
  EXPECT_EQ(-2, e->stopPublishMixStream());
  EXPECT_EQ(-1, e->subscribeMillionAudio(c));
  EXPECT_FALSE(e->sendSEIMsg("x", c));
  EXPECT_FALSE(e->sendCustomRoomMessage("e", "d", c));
  EXPECT_EQ(-3, e->changeSubscribeVideoStream("u", static_cast<VideoStreamModelType>(7), kVideoStreamHigh,
                                              kVideoSourceCamera, c))
      << "the room is checked before the model type";
}

TEST_F(EngineTest, CrossRoomChecksInOrder) {
  initializedEngine();
  const RtcConnection c = Connection();
  // Each call breaks one argument, so each code can be tied to its check: -1 for the connection's
  // room, -2 for its user, -4 for the other user and -5 for the other room.
  EXPECT_EQ(-1, engine()->connectOtherRoom(true, "u", "r2", Connection("", "x")));
  EXPECT_EQ(-2, engine()->connectOtherRoom(true, "u", "r2", Connection("r", nullptr)));
  EXPECT_EQ(-4, engine()->connectOtherRoom(true, nullptr, "r2", c));
  EXPECT_EQ(-5, engine()->connectOtherRoom(true, "u", nullptr, c));
  // Disconnecting uses -4 for either missing argument, unlike connecting, which tells them apart.
  EXPECT_EQ(-4, engine()->disconnectOtherRoom("u", nullptr, c));
  EXPECT_EQ(-4, engine()->disconnectOtherRoom(nullptr, "r2", c));
  // Answered with 0 but never passed on, which is why the list of recorded calls below holds no
  // entry for room-1.
  EXPECT_EQ(0, engine()->connectOtherRoom(true, "u", "room-1", c)) << "the own room";
  EXPECT_EQ(0, engine()->connectOtherRoom(false, "u9", "r2", c));
  EXPECT_EQ(0, engine()->disconnectOtherRoom("u9", "r2", c));
  flush();
  std::vector<std::string> cross;
  for (const std::string& call : room_.load()->callNames())
    if (call.find("OtherRoom") != std::string::npos) cross.push_back(call);
  EXPECT_THAT(cross, ElementsAre("connectOtherRoom r2 u9 0", "disconnectOtherRoom r2 u9 1"));
}

TEST_F(EngineTest, ChangeSubscribeVideoStreamChecksTypesAndTheRoom) {
  initializedEngine();
  const RtcConnection c = Connection();
  // 3 and, in the next call, 2 are values outside what the engine accepts for the model and stream
  // types; the casts let them past the compiler.
  EXPECT_EQ(-4, engine()->changeSubscribeVideoStream("u", static_cast<VideoStreamModelType>(3), kVideoStreamHigh,
                                                     kVideoSourceCamera, c));
  EXPECT_EQ(-5, engine()->changeSubscribeVideoStream("u", kVideoStreamModelMulti, static_cast<VideoStreamType>(2),
                                                     kVideoSourceCamera, c));
  // Both types are valid here, so -6 can only come from the connection naming another room than
  // room-1.
  EXPECT_EQ(-6, engine()->changeSubscribeVideoStream("u", kVideoStreamModelMulti, kVideoStreamLow, kVideoSourceCamera,
                                                     Connection("other", "x")));
  EXPECT_EQ(
      0, engine()->changeSubscribeVideoStream(nullptr, kVideoStreamModelMulti, kVideoStreamLow, kVideoSourceScreen, c));
  flush();
  // The double blank is the null user id, which reached the room as an empty text.
  EXPECT_THAT(room_.load()->callNames(), ::testing::Contains("changeSubscribeVideoStream  2 1 2"));
}

TEST_F(EngineTest, MixParametersAreOwnedCopies) {
  initializedEngine();
  StreamEncoderParam encoder;
  encoder.pushLiveUrl = "rtmp://live";
  StreamMixingConfig mixing;
  EXPECT_EQ(-1, engine()->startPublishMixStream(nullptr, &mixing));
  EXPECT_EQ(0, engine()->startPublishMixStream(&encoder, &mixing)) << "no layouts";
  std::string user = "u1";
  VideoLayout layouts[2];
  // The layout points into user's own buffer, and the second layout keeps its null user id, so
  // both a text and a null have to survive the copy.
  layouts[0].userId = user.c_str();
  mixing.layouts = layouts;
  mixing.layoutCount = 2;
  EXPECT_EQ(0, engine()->startPublishMixStream(&encoder, &mixing));
  // Overwrites the text after the call but before the flush. Had the engine kept the caller's
  // pointers, the room could record this text instead of u1.
  user = "overwritten";
  flush();
  EXPECT_THAT(room_.load()->callNames(),
              ::testing::IsSupersetOf({"startPublishMixStream rtmp://live layouts=0",
                                       "startPublishMixStream rtmp://live layouts=2 u1 null"}));
}

TEST_F(EngineTest, MessagesWaitForTheRoomsAnswer) {
  configure_room_ = [](FakeRtcRoom* room) { room->message_result = false; };
  initializedEngine();
  const RtcConnection c = Connection();
  EXPECT_FALSE(engine()->sendSEIMsg("", c));
  // The room's own false comes back, so the send has to wait for the room's answer instead of only
  // queueing the message.
  EXPECT_FALSE(engine()->sendSEIMsg("hello", c)) << "the room's answer";
  room_.load()->message_result = true;
  EXPECT_TRUE(engine()->sendSEIMsg("hello", c));
  // The room would now answer true, so the two refusals here come from the engine's own checks of
  // the user and the event name.
  EXPECT_FALSE(engine()->sendCustomMessage("", "e", "d", c));
  EXPECT_FALSE(engine()->sendCustomMessage("u", nullptr, "d", c));
  // Null data is allowed and arrives as an empty text, hence the trailing blank in the expected
  // "sendCustomMessage u e ".
  EXPECT_TRUE(engine()->sendCustomMessage("u", "e", nullptr, c));
  EXPECT_TRUE(engine()->sendCustomRoomMessage("e", "d", c));
  EXPECT_THAT(room_.load()->callNames(),
              ::testing::IsSupersetOf({"sendSEIMsg hello", "sendCustomMessage u e ", "sendCustomRoomMessage e d"}));
}

TEST_F(EngineTest, SettingsAndVersion) {
  initializedEngine();
  engine()->setEnv(true);
  // setEnv does its work on sdk_thread, so the value may be read only after a flush; true is
  // stored as 1 and false as 2.
  flush();
  EXPECT_EQ(1, zrtc::client::signal::getEnv());
  engine()->setEnv(false);
  flush();
  EXPECT_EQ(2, zrtc::client::signal::getEnv());
  EXPECT_EQ(-1, engine()->setSDKConfig(""));
  EXPECT_EQ(0, engine()->setSDKConfig("{\"a\":1}"));
  // Read without a flush: setSDKConfig has stored the text by the time it returns 0.
  EXPECT_EQ("{\"a\":1}", zrtc::client::signal::getSDKConfigString());
  engine()->setDeviceId("device-9");
  flush();
  EXPECT_EQ("device-9", getDeviceId());
  // The device id is kept outside the engine and would otherwise carry over into later tests.
  setZrtcUserDeviceId("");
  EXPECT_STREQ("v5.5.100", engine()->getVersion());
  EXPECT_STREQ("Unknown error", engine()->getErrorDescription(-5));
}

TEST_F(EngineTest, OpusFramesAreCheckedAndBoundedWhileSdkThreadIsBusy) {
  initializedEngine();
  std::vector<uint8_t> payload(40, 1);
  AudioFrame frame;
  frame.codecType = kAudioCodecOpus;
  frame.data = payload.data();
  frame.dataSize = payload.size();
  frame.samples = 960;
  frame.channels = 1;
  frame.sampleRate = 0;
  engine()->pushExternalAudioFrame(frame);
  // Needs no flush, as the frame is turned away before it is counted as pending.
  EXPECT_EQ(0, engine()->pendingOpusFramesForTesting()) << "a rate of 0 is refused";

  frame.sampleRate = 48000;
  // Each frame that does get handled on sdk_thread logs this line once, because no audio stream is
  // being published.
  LineCounter unsent("no sending audio stream");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  engine()->sdkThreadForTesting()->PostTask(RTC_FROM_HERE, [released] { released.wait(); });
  // With sdk_thread parked nothing is taken off, so the pending count climbs to
  // kMaxPendingOpusFrames and stays there; 250 must remain above that limit for the test to mean
  // anything.
  for (int i = 0; i < 250; ++i) engine()->pushExternalAudioFrame(frame);
  EXPECT_EQ(ZRtcEngineImp::kMaxPendingOpusFrames, engine()->pendingOpusFramesForTesting());
  release.set_value();
  flush();
  EXPECT_EQ(0, engine()->pendingOpusFramesForTesting());
  // Matching the limit exactly proves two things: each accepted frame was handled once, and the
  // surplus frames were dropped and not merely delayed.
  EXPECT_EQ(ZRtcEngineImp::kMaxPendingOpusFrames, unsent.count.load()) << "no audio stream is published";
}

TEST_F(EngineTest, MixedAudioNeedsOneToEightChannels) {
  initializedEngine();
  // Room for the largest case tried, 480 samples on 9 channels or 4320 values, so that the refusal
  // is about the channel count and not about a short buffer.
  std::vector<int16_t> pcm(480 * 9);
  AudioFrame frame;
  frame.data = pcm.data();
  frame.samples = 480;
  frame.sampleRate = 48000;
  // 1 and 8 are the accepted ends, 0 and 9 the first values outside them. Two accepted counts
  // through two calls give the four expected entries.
  for (uint64_t channels : {0u, 1u, 8u, 9u}) {
    frame.channels = channels;
    engine()->mixExternalAudioData(frame, Connection());
    engine()->mixShareAudioData(frame, Connection());
  }
  // Two channels are valid, so only the null data can be the reason why no entry with 2 appears.
  frame.channels = 2;
  frame.data = nullptr;
  engine()->mixExternalAudioData(frame, Connection());
  std::vector<std::string> mixes;
  // The mix calls hand the audio over before they return, so the list is read without a flush.
  for (const std::string& call : room_.load()->callNames())
    if (call.rfind("mix", 0) == 0) mixes.push_back(call);
  EXPECT_THAT(mixes, ElementsAre("mixExternalAudioData 1", "mixShareAudioData 1", "mixExternalAudioData 8",
                                 "mixShareAudioData 8"));
}

TEST_F(EngineTest, CameraControlsWithoutACaptureManagerAnswerDefaults) {
  // No capture has started yet, so there is no capture manager. Controls that need a camera answer
  // -1, while stopping and orienting nothing counts as done and answers 0.
  EXPECT_EQ(-1, engine()->switchCamera(true));
  EXPECT_EQ(-1, engine()->setCameraZoomRatio(2.0f));
  EXPECT_FLOAT_EQ(1.0f, engine()->getCameraZoomMaxRatio());
  EXPECT_FALSE(engine()->isFrontCamera());
  EXPECT_EQ(0, engine()->stopCameraCapture());
  EXPECT_EQ(0, engine()->setScreenCaptureOrientation(0, 90));
  // 98 is the number of kVideoSourceCustom, as the recorded "startPreview 98" in the preview test
  // shows.
  EXPECT_EQ(0, engine()->externalVideoBuffer(98, nullptr, 0, kVideoRotation0));
  // A device without cameras: the camera road fails the start and nothing runs.
  ohos_stub::CameraSetDevices({});
  EXPECT_EQ(-1, engine()->startCameraCapture(CapturerConfiguration())) << "no camera at the position";
  // The failed start has still made the capture manager, so the call now reaches it and gets -7
  // because no screen capturer exists, where it was 0 before.
  EXPECT_EQ(-7, engine()->setScreenCaptureOrientation(0, 90));
  EXPECT_EQ(0, engine()->switchCamera(false)) << "the capturer answers now; stopped, it only picks the camera";
  EXPECT_FALSE(engine()->isFrontCamera());
  // The stubbed camera state is shared by all tests in the process and has to be put back.
  ohos_stub::CameraReset();
}

// With the camera running, the camera operations reach its capturer: the back camera turns to the front one,
// and the controls this platform has no means for answer their defaults.
TEST_F(EngineTest, CameraOperationsReachTheRunningCamera) {
  CapturerConfiguration config;
  config.frameRate = 15;
  // Position 1 is the back camera, as the isFrontCamera check after the start confirms.
  config.cameraPosition = 1;
  // The engine is never initialized in this test: camera capture runs on the caller's thread and
  // needs no room.
  ASSERT_EQ(0, engine()->startCameraCapture(config));
  EXPECT_EQ(0, engine()->startCameraCapture(config)) << "already running";
  EXPECT_FALSE(engine()->isFrontCamera());
  EXPECT_EQ(0, engine()->switchCamera(true));
  EXPECT_TRUE(engine()->isFrontCamera());
  // Still exactly one session after the switch, so the back camera's session was ended when the
  // front one began.
  EXPECT_EQ(1, ohos_stub::CameraGetStats().running_sessions);
  EXPECT_EQ(0, engine()->setCameraDeviceOrientation(0, 90));
  // Answers 0 although zoom is reported as unsupported below: on this platform the call is
  // accepted without effect.
  EXPECT_EQ(0, engine()->setCameraZoomRatio(2.0f));
  EXPECT_EQ(0, engine()->enableCameraTorch(true));
  EXPECT_FALSE(engine()->isCameraZoomSupported());
  EXPECT_FALSE(engine()->isCameraTorchSupported());
  EXPECT_FLOAT_EQ(1.0f, engine()->getCameraZoomMaxRatio());
  EXPECT_EQ(0, engine()->stopCameraCapture());
  EXPECT_EQ(0, ohos_stub::CameraGetStats().running_sessions);
  EXPECT_EQ(0, engine()->stopCameraCapture()) << "nothing runs";
  ohos_stub::CameraReset();
}

TEST_F(EngineTest, PreviewStartsOnlyTheRequestedSourcesCapturer) {
  initializedEngine();
  // Opening a camera capturer here would leave this line in the log, so a count of 0 shows that
  // neither preview touched the camera.
  LineCounter camera_made("ZCameraCapturer: backend create failed");
  engine()->startPreview(kVideoSourceCustom);
  engine()->startPreview(kVideoSourceScreen);
  flush();
  ZRtcVideoCaptureManager* manager = engine()->videoCaptureManagerForExt();
  EXPECT_TRUE(manager->IsCustomCapturing());
  // 0 instead of the -7 that a manager without a screen capturer gives.
  EXPECT_EQ(0, manager->SetScreenOrientation(0)) << "the screen capturer exists";
  EXPECT_EQ(0, engine()->stopScreenCapture()) << "started on sdk_thread, its worker";
  EXPECT_EQ(0, camera_made.count.load()) << "no camera capturer was made";
  EXPECT_THAT(room_.load()->callNames(), ::testing::IsSupersetOf({"startPreview 98", "startPreview 2"}));
}

// The JavaScript thread's stop does not hold the capture manager while it waits for sdk_thread, where the
// previewed screen runs its operations: sdk_thread work that needs the manager just then goes on, and the stop
// follows it.
TEST_F(EngineTest, AScreenStopFromAnotherThreadLetsSdkThreadWorkNeedingTheManagerFinish) {
  initializedEngine();
  engine()->startPreview(kVideoSourceScreen);
  flush();
  ZRtcVideoCaptureManager* manager = engine()->videoCaptureManagerForExt();
  LineCounter stopping("ScreenCapturerOhosWrap Stop begin");
  std::promise<bool> sourced;
  // The task refers to locals of this test, so the test must wait for sourced before it returns.
  engine()->sdkThreadForTesting()->PostTask(RTC_FROM_HERE, [&] {
    // Busy until the stop has begun elsewhere, or for half a second when the stop waits for this work.
    for (int i = 0; i < 50 && stopping.count.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // ScreenSource needs the capture manager. If the stopping thread held the manager while it
    // waited for sdk_thread, this call would never come back.
    sourced.set_value(manager->ScreenSource() != nullptr);
  });
  // launch::async forces a real second thread; a deferred call would run only inside get() and
  // could not overlap with the task above.
  std::future<int> stopped = std::async(std::launch::async, [this] { return engine()->stopScreenCapture(); });
  // Waits with a limit because the future's destructor blocks until the stop has ended, so on a
  // deadlock the test could not even leave this scope.
  if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop and sdk_thread wait for each other";
    std::abort();  // neither can be ended
  }
  EXPECT_EQ(0, stopped.get());
  EXPECT_TRUE(sourced.get_future().get());
  EXPECT_EQ(1, stopping.count.load());
  EXPECT_EQ(0, engine()->stopScreenCapture()) << "nothing runs";
}

TEST_F(EngineTest, GeneratedTokenIsACopyOfTheHelpersToken) {
  char* token = generateRtcEngineToken(nullptr, "k", nullptr, "u", "s", 5);
  ASSERT_TRUE(token);
  // The two null arguments must give the same token as empty texts do.
  EXPECT_EQ(TokenUtils::generateToken("", "k", "", "u", "s", 5), token);
  // The token is a new array that belongs to the caller and has to be released with delete[].
  delete[] token;
}

TEST_F(EngineTest, CustomPtsIsTheEngineClockInNanoseconds) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(5000);
  // 5000 ms are 5,000,000,000 ns; the 7 microseconds added next bring it to 5,000,007,000.
  EXPECT_EQ(5000 * rtc::kNumNanosecsPerMillisec, generateCustomPts());
  clock.AdvanceTimeUs(7);
  EXPECT_EQ(5000 * rtc::kNumNanosecsPerMillisec + 7000, generateCustomPts());
}

}  // namespace
}  // namespace testing
}  // namespace ZRtcEngine
