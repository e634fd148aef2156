// The room context over a scripted room client: the encodings and appData documents of each publish, the
// media options a join hands the wrapper, the documents of its other requests, and the reports it drops.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZRoom/testing/room_fixture.h"

namespace ZRtcEngine {
namespace testing {
namespace zrtc_room_context_imp_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Checks the room context from both sides: the encodings and appData texts it computes, and the
// requests it passes to a fake room client and wrapper. The encoding tests need no room, since
// they call static functions with tables of configurations. The tests on the RoomTest fixture make
// their requests through OnSdk and then compare the calls the fakes recorded, as texts and in
// order, so a refused request shows up as a missing entry. The last test builds its own context
// without a report thread or an observer.
VideoEncoderConfiguration Config(int resolution, int orientation, int frameRate, int maxFrameRate, int maxBitrate,
                                 int minBitrate) {
  VideoEncoderConfiguration config;
  config.resolution = resolution;
  config.orientation = orientation;
  config.frameRate = frameRate;
  config.maxFrameRate = maxFrameRate;
  config.maxBitrate = maxBitrate;
  config.minBitrate = minBitrate;
  return config;
}

// Each row gives a configuration and the single layer it must produce. In the row with level 1 and
// limits of 600000 and 300000, the layer still gets 1000000 and 800000, the same as level 0
// without limits.
TEST(RoomContextEncodingTest, TheCameraLayer) {
  struct Case {
    VideoEncoderConfiguration config;
    // Empty when the level sets no target size, as for level 7, whose layer is expected to carry
    // rates only.
    std::optional<webrtc::Resolution> target;
    int maxBitrate;
    int minBitrate;
    double framerate;
  };
  const std::vector<Case> cases = {
      // The camera takes its level's rates.
      {Config(0, 0, 20, 20, 0, 0), webrtc::Resolution{320, 180}, 1000000, 800000, 20},
      {Config(2, 0, 20, 20, 0, 0), webrtc::Resolution{960, 540}, 1000000, 800000, 20},
      {Config(3, 0, 20, 20, 0, 0), webrtc::Resolution{1280, 720}, 1400000, 1000000, 20},
      {Config(4, 0, 20, 20, 0, 0), webrtc::Resolution{1920, 1080}, 2500000, 1500000, 20},
      {Config(7, 0, 20, 20, 0, 0), std::nullopt, 700000, 100000, 20},
      // Portrait swaps the size.
      {Config(3, 1, 20, 20, 0, 0), webrtc::Resolution{720, 1280}, 1400000, 1000000, 20},
      // Its own limits are not the camera's: the level's hold whatever they are.
      {Config(1, 0, 20, 20, 600000, 300000), webrtc::Resolution{640, 360}, 1000000, 800000, 20},
      {Config(1, 0, 20, 20, 600000, 0), webrtc::Resolution{640, 360}, 1000000, 800000, 20},
      {Config(0, 0, 20, 20, 1400000, 1000000), webrtc::Resolution{320, 180}, 1000000, 800000, 20},
      {Config(4, 0, 20, 20, 1400000, 1000000), webrtc::Resolution{1920, 1080}, 2500000, 1500000, 20},
      // The frame rate: the wanted one below the bound, else the bound, else 15.
      {Config(3, 0, 30, 15, 0, 0), webrtc::Resolution{1280, 720}, 1400000, 1000000, 15},
      {Config(3, 0, 0, 0, 0, 0), webrtc::Resolution{1280, 720}, 1400000, 1000000, 15},
      {Config(3, 0, 10, 20, 0, 0), webrtc::Resolution{1280, 720}, 1400000, 1000000, 10},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::vector<webrtc::RtpEncodingParameters> encodings =
        ZRtcRoomContextImp::buildSingleStreamEncodings(c.config);
    // Fatal on purpose: the next line takes element 0, which must exist.
    ASSERT_EQ(1u, encodings.size());
    const webrtc::RtpEncodingParameters& e = encodings[0];
    EXPECT_EQ(c.target, e.target_resolution) << "case " << i;
    // -1 stands for an unset field, so a missing rate fails the comparison instead of reading an
    // empty optional. The other optional numbers are read the same way.
    EXPECT_EQ(c.maxBitrate, e.max_bitrate_bps.value_or(-1)) << "case " << i;
    EXPECT_EQ(c.minBitrate, e.min_bitrate_bps.value_or(-1)) << "case " << i;
    EXPECT_EQ(c.framerate, e.max_framerate.value_or(-1)) << "case " << i;
    // A camera layer states its size as a target and must leave the scale unset; the screen layer
    // below does the reverse.
    EXPECT_FALSE(e.scale_resolution_down_by) << "case " << i;
    EXPECT_TRUE(e.active);
  }
}

// A screen is sized by a scale factor between the capture level and the encode level. With the
// heights of the camera table, 4 over 3 is 1080 / 720 = 1.5 and 4 over 1 is 1080 / 360 = 3.0.
TEST(RoomContextEncodingTest, TheScreenLayer) {
  struct Case {
    int capture;
    int encode;
    int maxBitrate;
    int minBitrate;
    double scale;
    int expectedMax;
    int expectedMin;
  };
  // Capture 0 with encode 3 expects 1.0, so a small capture is not enlarged, and the unlisted
  // capture level 9 with encode 2 expects 2.0, the same as 1080 / 540. Limits count only as a
  // pair: 2000000 with no minimum keeps the level's 2500000 and 1500000, while 2000000 with 900000
  // replaces both.
  for (const Case& c : {Case{4, 3, 0, 0, 1.5, 2500000, 1500000}, Case{0, 3, 0, 0, 1.0, 2500000, 1500000},
                        Case{4, 4, 0, 0, 1.0, 4000000, 2000000}, Case{4, 1, 0, 0, 3.0, 1500000, 1000000},
                        Case{4, 3, 2000000, 0, 1.5, 2500000, 1500000}, Case{4, 3, 2000000, 900000, 1.5, 2000000, 900000},
                        Case{9, 2, 0, 0, 2.0, 1500000, 1000000}}) {
    VideoEncoderConfiguration config = Config(c.encode, 0, 15, 15, c.maxBitrate, c.minBitrate);
    // Config has no parameter for the capture level, so it is set afterwards.
    config.captureResolution = c.capture;
    const webrtc::RtpEncodingParameters e = ZRtcRoomContextImp::buildScreenEncodings(config).at(0);
    EXPECT_EQ(c.scale, e.scale_resolution_down_by.value_or(-1)) << c.capture << "/" << c.encode;
    EXPECT_EQ(c.expectedMax, e.max_bitrate_bps.value_or(-1)) << c.capture << "/" << c.encode;
    EXPECT_EQ(c.expectedMin, e.min_bitrate_bps.value_or(-1)) << c.capture << "/" << c.encode;
    EXPECT_FALSE(e.target_resolution);
    EXPECT_EQ(15, e.max_framerate.value_or(-1));
  }
}

// The documents are compared as whole texts, so key order and number format count too; the keys
// are expected in alphabetical order.
TEST(RoomContextEncodingTest, AppDataDocuments) {
  struct Case {
    int resolution;
    int codec;
    const char* camera;
    const char* screen;
  };
  // Camera and screen part ways where the level is not one of the screen's: level 0 is "180" for
  // the camera but "1080" for the screen, and level 7 is "720" against "1080". Codec 1 adds
  // preferCodec, while codec 0 leaves the key out.
  for (const Case& c : {
           Case{0, 0, R"({"highPriority":0,"resolution":"180","streamName":"video"})",
                R"({"deviceType":3,"highPriority":0,"resolution":"1080","streamName":"video"})"},
           Case{2, 0, R"({"highPriority":0,"resolution":"540","streamName":"video"})",
                R"({"deviceType":3,"highPriority":0,"resolution":"540","streamName":"video"})"},
           Case{3, 1, R"({"highPriority":0,"preferCodec":"H265","resolution":"720","streamName":"video"})",
                R"({"deviceType":3,"highPriority":0,"preferCodec":"H265","resolution":"720","streamName":"video"})"},
           Case{4, 0, R"({"highPriority":0,"resolution":"1080","streamName":"video"})",
                R"({"deviceType":3,"highPriority":0,"resolution":"1080","streamName":"video"})"},
           Case{7, 0, R"({"highPriority":0,"resolution":"720","streamName":"video"})",
                R"({"deviceType":3,"highPriority":0,"resolution":"1080","streamName":"video"})"},
       }) {
    VideoEncoderConfiguration config;
    config.resolution = c.resolution;
    config.codecType = c.codec;
    EXPECT_EQ(c.camera, ZRtcRoomContextImp::cameraAppData(config)) << c.resolution;
    EXPECT_EQ(c.screen, ZRtcRoomContextImp::screenAppData(config)) << c.resolution;
  }
  EXPECT_EQ(R"({"highPriority":0,"stereo":0,"streamName":"audio"})", ZRtcRoomContextImp::audioAppData());
}

TEST_F(RoomTest, PublishRequestsOfTheRoomContext) {
  VideoEncoderConfiguration config;
  // Index 2 is refused with -1, whatever the configuration.
  EXPECT_EQ(-1, OnSdk([&] { return roomContext_->startPublishVideoStream(2, config, nullptr); }));
  config.multiStream = true;
  // A value outside the named source types, cast in to reach the refusal. The empty call list
  // below proves that neither refused request got to the room client.
  config.sourceType = static_cast<VideoSourceType>(5);
  EXPECT_EQ(-1, OnSdk([&] { return roomContext_->startPublishVideoStream(0, config, nullptr); }));
  EXPECT_THAT(client_->calls(), IsEmpty());
  // From here the requests are accepted, and each adds one entry to the list checked below: a
  // custom source, then a custom screen at index 0, then index 1, which publishes as a screen with
  // the same configuration.
  config.sourceType = kVideoSourceCustom;
  EXPECT_EQ(0, OnSdk([&] { return roomContext_->startPublishVideoStream(0, config, nullptr); }));
  config.sourceType = kVideoSourceCustomScreen;
  config.multiStream = false;
  EXPECT_EQ(0, OnSdk([&] { return roomContext_->startPublishVideoStream(0, config, nullptr); }));
  EXPECT_EQ(0, OnSdk([&] { return roomContext_->startPublishVideoStream(1, config, nullptr); }));
  EXPECT_THAT(client_->calls(),
              ElementsAre(StartsWith("publishStream video none "), StartsWith("publishStream custom-screen 1 "),
                          StartsWith("publishStream screen 1 {\"deviceType\":3")));
  // A change to a published screen keeps its shape.
  config.sourceType = kVideoSourceScreen;
  // Capture level 4 over encode level 3 must again give 1080 / 720 = 1.5, this time through the
  // change request instead of a publish.
  config.captureResolution = 4;
  config.resolution = 3;
  EXPECT_EQ(0, OnSdk([&] { return roomContext_->setVideoEncoderConfiguration(config, "scr"); }));
  EXPECT_EQ(1.5, client_->encodeParams().at(0).at(0).scale_resolution_down_by.value_or(-1));
  // With multiStream set, the change is accepted with 0 but sends no new encodings, so the count
  // stays at one.
  config.multiStream = true;
  EXPECT_EQ(0, OnSdk([&] { return roomContext_->setVideoEncoderConfiguration(config, "scr"); }));
  EXPECT_EQ(1u, client_->encodeParams().size());
}

// Four joins with one leave between the third and the fourth, each join trying another form of the
// options.
TEST_F(RoomTest, TheJoinHandsItsMediaOptionsToTheWrapperFirst) {
  OnSdk([this] {
    roomContext_->joinRoom("not json");
    // The string "true" is not a boolean and must be skipped, while the real boolean beside it is
    // still applied. This join therefore adds only "enableCustomAudioCapture 1".
    roomContext_->joinRoom(R"({"appData":{"publishEncodedVideo":"true","enableCustomAudioCapture":true}})");
    roomContext_->joinRoom(R"({"appData":{"publishEncodedVideo":false}})");
    roomContext_->leaveRoom();
    roomContext_->joinRoom("{}");
  });
  // Only two entries from four joins: the unreadable text and the empty object set nothing.
  EXPECT_THAT(context_.wrapper->options, ElementsAre("enableCustomAudioCapture 1", "publishEncodedVideo 0"));
  // Each text must reach the room client as it was given, even the one that does not parse.
  EXPECT_THAT(client_->callsStartingWith("joinRoom"),
              ElementsAre("joinRoom not json", StartsWith("joinRoom {\"appData\""), StartsWith("joinRoom {\"appData\""),
                          "joinRoom {}"));
  // Every join fetches the factory; the leave released the one before.
  EXPECT_EQ(4, context_.wrapper->factories);
  EXPECT_EQ(1, context_.wrapper->releases);
}

TEST_F(RoomTest, DocumentsOfTheOtherRequests) {
  OnSdk([this] {
    // An empty message is accepted and shows up below as two spaces before v1, while an empty
    // stream id is refused with 0 and leaves no entry.
    EXPECT_EQ(1, roomContext_->sendSEIMsg("", "v1"));
    EXPECT_EQ(0, roomContext_->sendSEIMsg("x", ""));
    // A number for the room id and a text that is not JSON are both refused before the exit or
    // stop request is made, so neither appears in the list.
    EXPECT_EQ(-1, roomContext_->disconnectOtherRoom(R"({"userRoomId":5})"));
    EXPECT_EQ(-1, roomContext_->disconnectOtherRoom("nope"));
    EXPECT_EQ(-1, roomContext_->pushEncodedVideoFrame("", VideoFrame()));
    VideoFrame frame;
    frame.type = 1;
    // Static, so the bytes outlive the frame, which holds only a pointer to them.
    static const uint8_t kBytes[4] = {0, 0, 0, 1};
    frame.data = kBytes;
    frame.dataSize = 4;
    frame.width = 640;
    frame.height = 360;
    frame.timestampNs = 77;
    EXPECT_EQ(0, roomContext_->pushEncodedVideoFrame("v1", frame));
    roomContext_->stopPublishMixStream();
    roomContext_->subscribeVideoStream("v3", 2, 1);
  });
  // Exactly the four accepted requests, in the order made; the refused ones would break the match
  // if they had got through.
  EXPECT_THAT(client_->calls(),
              ElementsAre("sendSEIMessage  v1", "pushEncodedVideoFrame v1 4 640x360 77",
                          R"(StopLiveConnectMcu {"bizType":1})",
                          R"(subscribeStreamsByInfo {"subInfos":[{"spatialLayer":2,"streamId":"v3","subModel":1}]})"));
}

// Every handler uses the observer unchecked, so deliver's own check is what keeps these reports
// from calling through a null pointer.
TEST(RoomContextObserverTest, ReportsWithoutAnObserverAreDropped) {
  auto client = std::make_shared<FakeRoomClient>();
  FakeContext context;
  // The null report thread makes deliver run each report at once on the calling thread, so nothing
  // has to be waited for. The context is declared first because the room context keeps only a
  // pointer to it.
  ZRtcRoomContextImp roomContext(&context, nullptr, client);
  EXPECT_EQ(0, roomContext.getSDKStats());
  EXPECT_TRUE(client->answerStats("{}"));
  // One failed and one successful response, to cover both ways through handleRoomResponse. Neither
  // may start: the failed one would call onErrorOccur on the client before it touched the
  // observer.
  roomContext.OnRoomResponse(-1000, 34, "x");
  roomContext.OnRoomResponse(1, 34, "{}");
  EXPECT_THAT(client->calls(), ElementsAre("getRTCSDKStats"));
}

}  // namespace
}  // namespace zrtc_room_context_imp_unittest
}  // namespace testing
}  // namespace ZRtcEngine
