// The local user inside a joined room: publish states and their reports, the publish time-out, success
// documents (the screen told apart by the stream id), unpublishing what succeeded too late, encoder settings,
// the local preview's render targets, and the screen capture that runs while the screen is to be shared.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZRoom/testing/room_fixture.h"
#include "ZRoom/zrtc_util.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "testing/screen_capture_testing.h"

namespace ZRtcEngine {
namespace testing {
namespace zrtc_local_user_imp_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using json = nlohmann::json;
namespace label = zrtc::client::signal;

// Builds the document that reports streams of alice as published, with one entry in streamInfos
// for each pair and in the order given. The order matters to tests that expect reports in the
// order of the entries.
json Published(std::vector<std::pair<const char*, const char*>> streams) {
  json infos = json::array();
  for (const auto& [kind, id] : streams) infos.push_back({{"kind", kind}, {"streamId", id}, {"peerId", "1"}});
  return {{"userId", "alice"}, {"nickName", "alice"}, {"peerId", 1}, {"streamInfos", infos}};
}

// An empty text gives no pieces at all, while an empty stretch between two delimiters, or after
// the last one, counts as a piece: "a.b." gives "a", "b" and "". Each character of the delimiter
// text splits on its own, so "a.b-c" with ".-" gives three pieces.
TEST(SplitStringTest, Pieces) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> pieces;
  };
  for (const Case& c : {Case{"", ".", {}}, Case{"a", ".", {"a"}}, Case{"a.b", ".", {"a", "b"}},
                        Case{"a..b", ".", {"a", "", "b"}}, Case{"a.b.", ".", {"a", "b", ""}},
                        Case{"a.b-c", ".-", {"a", "b", "c"}}}) {
    EXPECT_EQ(c.pieces, ZRtcUtil::splitString(c.text, c.delimiters)) << c.text;
  }
}

// The report lines hold the old state, the new state and a reason. Here 0 is idle, 1 publishing, 2
// published and 3 unpublished, so 0 1, 1 2 and 2 3 are one full round.
TEST_F(RoomTest, PublishingAudioReportsEachState) {
  JoinWithBob();
  EXPECT_EQ(0, OnSdk([this] { return room_->muteLocalAudioStream(false); }));
  EXPECT_EQ(0, OnSdk([this] { return room_->muteLocalAudioStream(false); }));  // already publishing
  // One call for two requests: the second request also returned 0, but found the publish under way
  // and sent nothing.
  EXPECT_THAT(client_->calls(),
              ElementsAre(R"(publishStream audio-id none {"highPriority":0,"stereo":0,"streamName":"audio"})"));
  Report(label::ZRTC_Client_StreamPublished, Published({{"audio", "s.1.r.0.a"}}));
  EXPECT_EQ(0, OnSdk([this] { return room_->muteLocalAudioStream(true); }));
  EXPECT_EQ(0, OnSdk([this] { return room_->muteLocalAudioStream(true); }));  // already unpublished
  EXPECT_THAT(observer_.lines(), ElementsAre("onAudioPublish 0 1 0", "onAudioPublish 1 2 0", "onAudioPublish 2 3 0"));
  // The unpublish names the id that the success document brought, and the repeated stop adds
  // neither a call nor a report.
  EXPECT_THAT(client_->callsStartingWith("unPublishStreams"),
              ElementsAre(R"(unPublishStreams {"streamIds":["s.1.r.0.a"]})"));
  // From unpublished a new publish starts over.
  EXPECT_EQ(0, OnSdk([this] { return room_->muteLocalAudioStream(false); }));
  // The lines pile up over the whole test, so only the last one is compared. It starts from 3, not
  // from 0, because an unpublished stream does not go back to idle by itself.
  EXPECT_EQ("onAudioPublish 3 1 0", observer_.lines().back());
}

// The video lines begin with the source type, which is 98 for the application-fed source. The test
// walks the clock up to the limit, over it, and then lets the success arrive after the failure was
// reported.
TEST_F(RoomTest, APublishWithNoSuccessFailsAfterTenSecondsAndALateSuccessIsUnpublished) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceCustom); }));
  // At 9999 ms the publish is still waiting; the next millisecond makes it ten seconds and brings
  // the 1 3 report. The further second shows that the failure is reported once and not on each
  // tick.
  AdvanceAndTick(9999);
  EXPECT_THAT(observer_.lines(), ElementsAre("onVideoPublish 98 0 1 0"));
  AdvanceAndTick(1);
  AdvanceAndTick(1000);
  EXPECT_THAT(observer_.lines(), ElementsAre("onVideoPublish 98 0 1 0", "onVideoPublish 98 1 3 0"));
  // At the time-out there is no stream id yet, so there is nothing that an unpublish could name.
  EXPECT_THAT(client_->callsStartingWith("unPublishStreams"), IsEmpty());
  Report(label::ZRTC_Client_StreamPublished, Published({{"video", "s.1.r.1.v"}}));
  // The late success is seen only as 2 3: there is no report of a step from 3 to 2, as the stream
  // is taken down as soon as its id is known.
  EXPECT_THAT(observer_.lines(),
              ElementsAre("onVideoPublish 98 0 1 0", "onVideoPublish 98 1 3 0", "onVideoPublish 98 2 3 0"));
  EXPECT_THAT(client_->callsStartingWith("unPublishStreams"),
              ElementsAre(R"(unPublishStreams {"streamIds":["s.1.r.1.v"]})"));
}

TEST_F(RoomTest, ASuccessDocumentWithTwoEntriesHandlesBoth) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalAudioStream(false); }));
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceCamera); }));
  // The audio's unpublish comes before its id is known: it goes once the id arrives.
  EXPECT_EQ(-1, OnSdk([this] { return room_->muteLocalAudioStream(true); }));
  // Drops the two 0 1 reports of the publish requests, so that what follows comes from the success
  // document alone.
  observer_.clear();
  Report(label::ZRTC_Client_StreamPublished, Published({{"audio", "s.1.r.0.a"}, {"video", "s.1.r.1.v"}}));
  // One document, two outcomes: the audio meets the kept wish to stop and ends at 3, while the
  // video simply becomes published at 2. Had handling stopped after the first entry, the second
  // line would be absent.
  EXPECT_THAT(observer_.lines(), ElementsAre("onAudioPublish 2 3 0", "onVideoPublish 0 1 2 0"));
  EXPECT_EQ("s.1.r.1.v", OnSdk([this] { return room_->localUser()->videoStreamId(); }));
}

// Both kinds arrive as "video", so the id has to decide. A 3 as the fourth piece between the dots
// marks the screen, as in p.1.r.3.x; p.3.x has a 3 too, but only three pieces, and counts as
// ordinary video.
TEST_F(RoomTest, TheScreenIsToldApartByTheDeviceTypeInItsStreamId) {
  JoinWithBob();
  // Joins both ids with a bar so that each check also proves that the other id was left alone. A
  // text that begins with the bar means that no video id is known.
  auto ids = [this] {
    return OnSdk([this] { return room_->localUser()->videoStreamId() + "|" + room_->localUser()->screenStreamId(); });
  };
  // No publish was asked for in this test; the ids are recorded from the documents all the same.
  Report(label::ZRTC_Client_StreamPublished, Published({{"video", "p.1.r.3.x"}}));
  EXPECT_EQ("|p.1.r.3.x", ids());
  Report(label::ZRTC_Client_StreamPublished, Published({{"video", "p.1.r.1.x"}}));
  EXPECT_EQ("p.1.r.1.x|p.1.r.3.x", ids());
  Report(label::ZRTC_Client_StreamPublished, Published({{"video", "p.3.x"}}));
  EXPECT_EQ("p.3.x|p.1.r.3.x", ids());
  // A document of the local user without stream infos changes nothing.
  Report(label::ZRTC_Client_StreamPublished, {{"userId", "alice"}});
  EXPECT_EQ("p.3.x|p.1.r.3.x", ids());
  // Starts as the camera on purpose: finding the screen in it afterwards proves that the lookup
  // wrote the value.
  VideoSourceType type = kVideoSourceCamera;
  EXPECT_TRUE(OnSdk([&] { return room_->getLocalStreamSourceType("p.1.r.3.x", &type); }));
  EXPECT_EQ(kVideoSourceScreen, type);
  EXPECT_FALSE(OnSdk([&] { return room_->getLocalStreamSourceType("v2", &type); }));
}

// Stopping a camera that was never published succeeds with nothing done. A source type that this
// call does not accept gives -1 in either direction, and none of the three requests leaves a
// report or a client call.
TEST_F(RoomTest, UnpublishingBeforeAnyPublish) {
  JoinWithBob();
  EXPECT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(true, kVideoSourceCamera); }));
  EXPECT_EQ(-1, OnSdk([this] { return room_->muteLocalVideoStream(true, kVideoSourceCustomScreen); }));
  EXPECT_EQ(-1, OnSdk([this] { return room_->muteLocalVideoStream(false, static_cast<VideoSourceType>(1)); }));
  EXPECT_THAT(observer_.lines(), IsEmpty());
  EXPECT_THAT(client_->calls(), IsEmpty());
}

// The first settings are set before any publish and the second after it. Only the second may reach
// the client as a change of encoder parameters.
TEST_F(RoomTest, EncoderSettingsGoToThePublishedStream) {
  JoinWithBob();
  VideoEncoderConfiguration config;
  config.resolution = 1;
  config.maxBitrate = 600000;
  config.minBitrate = 300000;
  // Before the publish they are only kept.
  ASSERT_EQ(0, OnSdk([&] { return room_->setVideoEncoderConfiguration(config); }));
  EXPECT_THAT(client_->calls(), IsEmpty());
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceCustom); }));
  Report(label::ZRTC_Client_StreamPublished, Published({{"video", "s.1.r.1.v"}}));
  // Only the level changes, so the configuration still carries 600000 as its maximum. That is how
  // the 1000000 expected below can be told to come from level 2.
  config.resolution = 2;
  ASSERT_EQ(0, OnSdk([&] { return room_->setVideoEncoderConfiguration(config); }));
  ASSERT_EQ(1u, client_->encodeParams().size());
  const webrtc::RtpEncodingParameters e = client_->encodeParams()[0].at(0);
  // The resolution is an optional value, so the test must stop here if it is unset, before the
  // next line reads through it.
  ASSERT_TRUE(e.target_resolution);
  EXPECT_EQ(960, e.target_resolution->width);
  // The level's rate, not the configuration's own.
  EXPECT_EQ(1000000, e.max_bitrate_bps.value_or(0));
  EXPECT_THAT(client_->callsStartingWith("setVideoEncodeParams"), ElementsAre("setVideoEncodeParams s.1.r.1.v 1"));
  // The published track is the application-fed source's.
  ASSERT_EQ(1u, client_->publishes().size());
  EXPECT_EQ("video", client_->publishes()[0].track->id());
}

// The expected renders follow the steps: each setup before the publish draws every target again,
// so local-1 appears twice before changed. The publish then binds both views to the track, and the
// canvas without a view unbinds both and empties the list.
TEST_F(RoomTest, TheLocalPreviewMovesFromTheSourceToThePublishedTrack) {
  VideoCanvas canvas;
  std::string view = "local-1";
  canvas.view = view.c_str();
  canvas.renderMode = 1;
  ASSERT_EQ(0, OnSdk([&] { return room_->setupLocalVideo(canvas); }));
  // The application's text is its own: the preview keeps a copy.
  view = "changed";
  // The pointer is fetched again because changing a string may invalidate what c_str returned
  // before.
  canvas.view = view.c_str();
  ASSERT_EQ(0, OnSdk([&] { return room_->setupLocalVideo(canvas); }));  // a second view
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceCustom); }));
  VideoCanvas none;
  ASSERT_EQ(0, OnSdk([&] { return room_->setupLocalVideo(none); }));
  EXPECT_THAT(context_.wrapper->renders(),
              ElementsAre(R"(source source local-1 {"renderMode":1,"roomId":"","streamId":"","userId":""})",
                          R"(source source local-1 {"renderMode":1,"roomId":"","streamId":"","userId":""})",
                          R"(source source changed {"renderMode":1,"roomId":"","streamId":"","userId":""})",
                          R"(stream video local-1 {"renderMode":1,"roomId":"room-1","streamId":"","userId":"alice"})",
                          R"(stream video changed {"renderMode":1,"roomId":"room-1","streamId":"","userId":"alice"})",
                          R"(stream null local-1 {"roomId":"room-1","streamId":"","userId":"alice"})",
                          R"(stream null changed {"roomId":"room-1","streamId":"","userId":"alice"})"));
  EXPECT_EQ(0u, OnSdk([this] { return room_->localUser()->canvasCount(); }));
}

// Views are compared by their text, so the second setup with another render mode replaces the
// target and does not add one. Stopping the preview then draws null into that view, which releases
// it.
TEST_F(RoomTest, TheSameViewTwiceKeepsOneTarget) {
  VideoCanvas canvas;
  canvas.view = "v";
  ASSERT_EQ(0, OnSdk([&] { return room_->setupLocalVideo(canvas); }));
  canvas.renderMode = 2;
  ASSERT_EQ(0, OnSdk([&] { return room_->setupLocalVideo(canvas); }));
  EXPECT_EQ(1u, OnSdk([this] { return room_->localUser()->canvasCount(); }));
  ASSERT_EQ(0, OnSdk([&] { return room_->stopPreview(kVideoSourceCamera); }));
  EXPECT_EQ(R"(source null v {"roomId":"","streamId":"","userId":""})", context_.wrapper->renders().back());
}

// The published screen source is fed only by the capture manager's screen capture: the screen's publish runs
// it at the screen encoder's capture size, and the wish to stop sharing stops it, also before the publish was
// confirmed; a capture the application runs itself is not the local user's to stop.
TEST_F(RoomTest, TheScreenCaptureRunsWhileTheScreenIsToBeShared) {
  // The counters belong to the stub and not to the fixture, so they are cleared before the first
  // reading.
  ohos_stub::ScreenCaptureReset();
  auto running = [] { return ohos_stub::ScreenCaptureGetStats().running; };
  JoinWithBob();
  VideoEncoderConfiguration screen;
  // The source type inside the configuration sends these settings to the screen and not to the
  // camera. They are set before the publish, which starts the capture with them.
  screen.sourceType = kVideoSourceScreen;
  screen.captureResolution = 2;
  screen.resolution = 2;
  ASSERT_EQ(0, OnSdk([&] { return room_->setVideoEncoderConfiguration(screen); }));
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceScreen); }));
  EXPECT_EQ(1, running());
  // 960x540 fitted to the portrait display.
  EXPECT_EQ(540, ohos_stub::ScreenCaptureGetStats().last_config.videoInfo.videoCapInfo.videoFrameHeight);
  ASSERT_EQ(1u, client_->publishes().size());
  EXPECT_EQ("screen", client_->publishes()[0].track->id());

  // Stopped while the publish is under way: the capture stops at once; asked for again, it runs again.
  EXPECT_EQ(-1, OnSdk([this] { return room_->muteLocalVideoStream(true, kVideoSourceScreen); }));
  EXPECT_EQ(0, running());
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceScreen); }));
  EXPECT_EQ(1, running());
  // The last wish was to publish, so this success is accepted and the state stays at published,
  // although a stop had been asked for in between.
  Report(label::ZRTC_Client_StreamPublished, Published({{"video", "p.1.r.3.x"}}));
  EXPECT_EQ(kStreamPublished, OnSdk([this] { return room_->localUser()->screenPublishState(); }));

  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(true, kVideoSourceScreen); }));
  EXPECT_EQ(0, running());
  // The capture object must be gone as well, not merely stopped.
  EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().instances);

  // The application's own capture outlives a share of it, a stop asked for with no share, and the leave.
  ASSERT_EQ(0, OnSdk([this] { return capture_->StartScreenCapture(CapturerConfiguration()); }));
  // The capture already runs when the share begins, so the local user does not count it as its
  // own. That is why the stop two steps below leaves it running.
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceScreen); }));
  Report(label::ZRTC_Client_StreamPublished, Published({{"video", "p.1.r.3.y"}}));
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(true, kVideoSourceScreen); }));
  EXPECT_EQ(1, running());
  EXPECT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(true, kVideoSourceScreen); }));
  ASSERT_EQ(0, OnSdk([this] { return room_->leaveRoom(); }));
  EXPECT_EQ(1, running());
  OnSdk([this] { return capture_->StopScreenCapture(); });
  EXPECT_EQ(0, running());
  zrtc::ohos::OhosDeviceManager::Inst()->ReleasePeerConnectionFactory();
}

// Publishes two kinds, clears the records and then leaves, so that the lists below show what
// leaving alone does and in which order.
TEST_F(RoomTest, LeavingUnpublishesEverything) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalAudioStream(false); }));
  ASSERT_EQ(0, OnSdk([this] { return room_->muteLocalVideoStream(false, kVideoSourceCustom); }));
  Report(label::ZRTC_Client_StreamPublished, Published({{"audio", "s.1.r.0.a"}, {"video", "s.1.r.1.v"}}));
  client_->clearCalls();
  observer_.clear();
  ASSERT_EQ(0, OnSdk([this] { return room_->leaveRoom(); }));
  // The streams are unpublished while the client is still in the room, one call for each stream
  // and video before audio; leaveRoom has to come last.
  EXPECT_THAT(client_->calls(), ElementsAre(StartsWith("StopLiveConnectMcu"),
                                            R"(unPublishStreams {"streamIds":["s.1.r.1.v"]})",
                                            R"(unPublishStreams {"streamIds":["s.1.r.0.a"]})", "leaveRoom 1"));
  // The two lines for bob are those a remote user reports when it goes away with stream ids still
  // set, again video before audio.
  EXPECT_THAT(observer_.lines(), ElementsAre("onVideoPublish 98 2 3 0", "onAudioPublish 2 3 0", "onUserMuteVideo bob 1",
                                             "onUserMuteAudio bob 1", "onLeaveRoom"));
  // After the reported step to 3 the state returns to idle without a report of its own, so the
  // next room begins from 0.
  EXPECT_EQ(kStreamPublishIdle, OnSdk([this] { return room_->localUser()->videoPublishState(); }));
}

}  // namespace
}  // namespace zrtc_local_user_imp_unittest
}  // namespace testing
}  // namespace ZRtcEngine
