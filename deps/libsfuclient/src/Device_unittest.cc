// The device over the engine's real peer connection: field-trial texts from the FEC flags, the audio
// switches from the router's codecs, what it can produce, and transport creation checks.
#include <string>

#include <gtest/gtest.h>

#include "Device.h"
#include "system_wrappers/include/field_trial.h"

namespace sfuclient {
namespace {

using json = nlohmann::json;

// Builds one entry of the router's codec list. Only audio entries get a channel count.
json Codec(const std::string& kind, const std::string& mime, int pt, int clockRate, json parameters = json::object()) {
  json c = {{"kind", kind},           {"mimeType", mime},         {"preferredPayloadType", pt},
            {"clockRate", clockRate}, {"parameters", parameters}, {"rtcpFeedback", json::array()}};
  if (kind == "audio") c["channels"] = 2;
  return c;
}

// Opus (100) and VP8 (101) are present in every result; the flags add the repair codecs. Each
// repair codec names the payload type it protects in "apt": 100 for the audio ones, 101 for video
// rs-fec.
json RouterCaps(bool audioRsFec, bool audioRtx, bool videoRsFec) {
  json codecs = json::array({Codec("audio", "audio/opus", 100, 48000), Codec("video", "video/VP8", 101, 90000)});
  if (audioRsFec) codecs.push_back(Codec("audio", "audio/rs-fec", 110, 48000, {{"apt", 100}}));
  if (audioRtx) codecs.push_back(Codec("audio", "audio/rtx", 111, 48000, {{"apt", 100}}));
  if (videoRsFec) codecs.push_back(Codec("video", "video/rs-fec", 112, 90000, {{"apt", 101}}));
  return {{"codecs", codecs}, {"headerExtensions", json::array()}};
}

// Every name and value ends with a slash, so further trials can be appended by plain
// concatenation.
const char kBase[] =
    "WebRTC-GenericPictureId/Enabled/WebRTC-GenericDescriptor/Enabled/WebRTC-GenericDescriptorAdvertised/Enabled/";

// The pieces come in a fixed order, FlexFEC, RSFec, RQFec, after the base text. Flags 6 (2 + 4)
// therefore give RSFec and then RQFec.
TEST(DeviceTest, FecFlagsGiveTheExactFieldTrialText) {
  const std::pair<uint16_t, std::string> cases[] = {
      {0, kBase},
      {1, std::string(kBase) + "WebRTC-FlexFEC-03/Enabled/WebRTC-FlexFEC-03-Advertised/Enabled/"},
      {2, std::string(kBase) + "WebRTC-RSFec/Enabled/"},
      {4, std::string(kBase) + "WebRTC-RQFec/Enabled/"},
      {6, std::string(kBase) + "WebRTC-RSFec/Enabled/WebRTC-RQFec/Enabled/"},
      {7, std::string(kBase) +
              "WebRTC-FlexFEC-03/Enabled/WebRTC-FlexFEC-03-Advertised/Enabled/WebRTC-RSFec/Enabled/"
              "WebRTC-RQFec/Enabled/"},
      // Bits past the three FEC schemes add nothing.
      {8, kBase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    PeerConnection::Options options;
    options.fecFlags = c.first;
    // A fresh device for each case, because a second Load on the same one would append to the
    // earlier text.
    Device device;
    device.Load(RouterCaps(false, true, false), &options, true);
    EXPECT_TRUE(device.IsLoaded());
    EXPECT_EQ(device.GetFecFlags(), c.first);
    EXPECT_EQ(device.GetFieldTrials(), c.second);
    // The engine's trial string is process-wide and still holds the previous case's text here.
    // Equality shows that a new device's text replaces it instead of being added.
    EXPECT_EQ(webrtc::field_trial::GetFieldTrialString(), c.second);
    EXPECT_EQ(webrtc::field_trial::IsEnabled("WebRTC-RQFec"), (c.first & 4) != 0);
    EXPECT_EQ(webrtc::field_trial::IsEnabled("WebRTC-FlexFEC-03-Advertised"), (c.first & 1) != 0);
  }
}

// The base text is repeated along with the FEC piece, so the result is exactly the first text
// doubled, both in the device and in the engine.
TEST(DeviceTest, LoadingTwiceAppliesTheTrialPiecesTwice) {
  PeerConnection::Options options;
  options.fecFlags = 2;
  Device device;
  device.Load(RouterCaps(false, true, false), &options, true);
  const std::string once = device.GetFieldTrials();
  device.Load(RouterCaps(false, true, false), &options, true);
  EXPECT_EQ(device.GetFieldTrials(), once + once);
  EXPECT_EQ(webrtc::field_trial::GetFieldTrialString(), once + once);
}

// The router's codecs can only switch the audio switches off.
TEST(DeviceTest, AudioSwitchesFollowTheRouter) {
  // The first three flags describe the router, the next two what the client asks for. Each wanted
  // audio switch is the AND of both sides: static FEC on with no audio rs-fec at the router gives
  // off.
  struct Case {
    const char* name;
    bool audioRsFec, audioRtx, videoRsFec;
    bool staticFec, staticRtx;
    bool wantFec, wantRtx;
    uint16_t wantVideoFec;
  };
  const Case cases[] = {
      {"audio rs-fec without rtx", true, false, false, true, true, true, false, 0},
      {"neither", false, false, false, true, true, false, false, 0},
      {"video rs-fec is not audio fec", false, true, true, true, true, false, true, 2},
      {"router never switches on", true, true, false, false, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    Device::WebRtcStaticTrial trial;
    trial.audioFec = c.staticFec;
    trial.audioRtx = c.staticRtx;
    // Set before Load, so that the router's codecs have the last word on what stays on.
    device.LoadStaticTrial(trial);
    device.Load(RouterCaps(c.audioRsFec, c.audioRtx, c.videoRsFec), nullptr, true);
    EXPECT_EQ(webrtc::field_trial::IsAudioFecFieldTrialEnabled(), c.wantFec);
    EXPECT_EQ(webrtc::field_trial::IsAudioRtxFieldTrialEnabled(), c.wantRtx);
    // Compared with the router's flag and not with the wanted switch: in the last case the router
    // supports audio FEC although the trial stays off.
    EXPECT_EQ(device.IsRemoteAudioFecSupported(), c.audioRsFec);
    EXPECT_EQ(device.GetRemoteVideoFecType(), c.wantVideoFec);
  }
}

TEST(DeviceTest, CapabilitiesAndCanProduce) {
  Device device;
  // Before Load the queries answer with false and null instead of failing.
  EXPECT_FALSE(device.CanProduce("audio"));
  EXPECT_TRUE(device.GetRtpCapabilities().is_null());
  device.Load(RouterCaps(false, true, false), nullptr, true);
  EXPECT_TRUE(device.CanProduce("audio"));
  EXPECT_FALSE(device.CanProduce("data"));
  // Receiving capabilities hold only what both sides have.
  const json& recv = device.GetRtpCapabilities();
  bool opus = false;
  for (const auto& codec : recv.at("codecs")) {
    // The client side does not offer video rs-fec here, so it must not appear in the shared set. A
    // codec without a mimeType reads as an empty string and does not throw.
    EXPECT_NE(codec.value("mimeType", ""), "video/rs-fec");
    opus = opus || codec.value("mimeType", "") == "audio/opus";
  }
  EXPECT_TRUE(opus) << recv.dump();
  // The SCTP stream counts are fixed numbers; the router capabilities built here say nothing about
  // SCTP.
  EXPECT_EQ(device.GetSctpCapabilities(), (json{{"numStreams", {{"OS", 1024}, {"MIS", 1024}}}}));
}

// VP8 is the only codec, so audio has no counterpart at the router while video does. This shows
// that the two kinds are decided separately.
TEST(DeviceTest, RouterWithoutAudioCannotProduceAudio) {
  json caps = {{"codecs", json::array({Codec("video", "video/VP8", 101, 90000)})},
               {"headerExtensions", json::array()}};
  Device device;
  device.Load(caps, nullptr, true);
  EXPECT_FALSE(device.CanProduce("audio"));
  EXPECT_TRUE(device.CanProduce("video"));
}

}  // namespace
}  // namespace sfuclient
