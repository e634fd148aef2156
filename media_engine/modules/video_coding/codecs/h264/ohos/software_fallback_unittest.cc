// H.264 from the engine's factories on a device whose hardware codecs refuse (the AVCodec stand-in failing a
// call): the stream moves to openh264 / libavcodec once, logs it once, counts it, and its pictures still decode.
#include "api/video_codecs/software_fallback_wrappers.h"

#include <gtest/gtest.h>
#include <multimedia/player_framework/native_avcodec_base.h>

#include <string>

#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "common_video/ohos/gl_test_support.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "testing/avcodec_testing.h"

namespace webrtc {
namespace software_fallback_unittest {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 30;
constexpr char kEncoderLog[] = "encodes this stream from now on";
constexpr char kDecoderLog[] = "decodes this stream from now on";

class SoftwareFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ohos_stub::AVCodecResetWithHardware();
    ResetOhosHardwareEncoderProbeForTesting();
    ResetOhosHardwareDecoderProbeForTesting();
    ResetSoftwareFallbackCountsForTesting();
    ASSERT_TRUE(gl_test::CurrentContext().ok());
  }
  void TearDown() override {
    ohos_stub::AVCodecReset();
    ResetOhosHardwareEncoderProbeForTesting();
    ResetOhosHardwareDecoderProbeForTesting();
  }
  test::TempDir dir_;
  gl_test::LogCapture logs_;
};

// A refusal at set-up or at a frame: openh264 takes over (the hardware codec released), its first picture a
// key frame, and libavcodec decodes every picture it makes.
TEST_F(SoftwareFallbackTest, RefusedHardwareEncoderHandsTheStreamToOpenh264) {
  struct Case {
    const char* name;
    ohos_stub::AVCodecCall fail;
    int32_t code;
    bool at_set_up;
  } cases[] = {
      {"configure refused", ohos_stub::AVCodecCall::kConfigure, AV_ERR_UNSUPPORT, true},
      {"start fails", ohos_stub::AVCodecCall::kStart, AV_ERR_UNKNOWN, true},
      {"frame refused", ohos_stub::AVCodecCall::kPushInput, AV_ERR_SERVICE_DIED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::AVCodecResetWithHardware();
    ResetSoftwareFallbackCountsForTesting();
    const int logs_before = logs_.Count(kEncoderLog);
    test::EncodedCollector encoded;
    std::unique_ptr<VideoEncoder> encoder =
        CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(CreateH264Format("42e01f", "1"));
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(encoder->GetEncoderInfo().is_hardware_accelerated);
    VideoCodec settings = test::CodecSettings(kVideoCodecH264, kWidth, kHeight, 500, kFps);
    if (c.at_set_up) ohos_stub::AVCodecFailNext(c.fail, c.code);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&settings, test::EncoderSettings()));
    encoder->RegisterEncodeCompleteCallback(&encoded);
    encoder->SetRates(test::Rates(500, kFps));
    if (!c.at_set_up) ohos_stub::AVCodecFailNext(c.fail, c.code);
    constexpr int kFrames = 6;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK,
                test::EncodeWhenTaken(encoder.get(), test::PatternFrame(kWidth, kHeight, i, kFps)))
          << i;
    }
    ASSERT_TRUE(encoded.WaitForFrames(kFrames));
    EXPECT_EQ(VideoFrameType::kVideoFrameKey, encoded.frames[0].image._frameType);
    const VideoEncoder::EncoderInfo info = encoder->GetEncoderInfo();
    EXPECT_FALSE(info.is_hardware_accelerated);
    EXPECT_NE(std::string::npos, info.implementation_name.find("OpenH264 (fallback from ")) << info.implementation_name;
    EXPECT_EQ(1u, GetSoftwareFallbackCounts().encoders);
    EXPECT_EQ(0u, GetSoftwareFallbackCounts().decoders);
    EXPECT_EQ(1, logs_.Count(kEncoderLog) - logs_before);
    EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
    std::unique_ptr<VideoDecoder> decoder = H264Decoder::CreateSoftware();
    test::DecodedCollector decoded;
    decoder->RegisterDecodeCompleteCallback(&decoded);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->InitDecode(&settings, 1));
    for (const auto& frame : encoded.frames) EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->Decode(frame.image, false, 0));
    EXPECT_EQ(encoded.frames.size(), decoded.frames.size());
  }
}

// A refusal at set-up or at a key frame: libavcodec decodes it at once. At a delta frame: refused (the caller
// asks for a key frame), and the next key frame decodes.
TEST_F(SoftwareFallbackTest, RefusedHardwareDecoderHandsTheStreamToLibavcodec) {
  std::vector<rtc::scoped_refptr<I420Buffer>> source;
  std::vector<EncodedImage> units = test::Libx264Units(dir_, kWidth, kHeight, 3, 500, &source);
  ASSERT_EQ(3u, units.size());
  ASSERT_EQ(VideoFrameType::kVideoFrameKey, units[0]._frameType);
  ASSERT_NE(VideoFrameType::kVideoFrameKey, units[1]._frameType);
  struct Case {
    const char* name;
    ohos_stub::AVCodecCall fail;
    // Units decoded by the hardware decoder before the failure is armed; -1 arms it before the set-up.
    int before;
    std::vector<int32_t> results;
  } cases[] = {
      {"configure refused", ohos_stub::AVCodecCall::kConfigure, -1, {0, 0, 0}},
      {"key frame refused", ohos_stub::AVCodecCall::kPushInput, 0, {0, 0, 0}},
      {"delta frame refused", ohos_stub::AVCodecCall::kPushInput, 1, {0, WEBRTC_VIDEO_CODEC_ERROR, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::AVCodecResetWithHardware();
    ResetOhosHardwareDecoderProbeForTesting();
    ResetSoftwareFallbackCountsForTesting();
    const int logs_before = logs_.Count(kDecoderLog);
    test::DecodedCollector decoded;
    std::unique_ptr<VideoDecoder> decoder =
        CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(CreateH264Format("42e01f", "1"));
    ASSERT_TRUE(decoder);
    EXPECT_STREQ("OhosVideoDecoder", decoder->ImplementationName());
    decoder->RegisterDecodeCompleteCallback(&decoded);
    VideoCodec settings = test::CodecSettings(kVideoCodecH264, kWidth, kHeight, 500, kFps);
    if (c.before < 0) ohos_stub::AVCodecFailNext(c.fail, AV_ERR_UNSUPPORT);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->InitDecode(&settings, 1));
    // The delta case goes back to the key frame after its refusal.
    const int order[] = {0, 1, c.results[1] == WEBRTC_VIDEO_CODEC_OK ? 2 : 0};
    for (int i = 0; i < 3; ++i) {
      if (i == c.before) {
        ASSERT_TRUE(decoded.WaitForFrames(static_cast<size_t>(i)));
        ohos_stub::AVCodecFailNext(c.fail, AV_ERR_UNSUPPORT);
      }
      EXPECT_EQ(c.results[i], decoder->Decode(units[order[i]], false, 0)) << i;
    }
    EXPECT_NE(std::string::npos, std::string(decoder->ImplementationName()).find("FFmpeg (fallback from OhosVideoDecoder"))
        << decoder->ImplementationName();
    EXPECT_EQ(1u, GetSoftwareFallbackCounts().decoders);
    EXPECT_EQ(1, logs_.Count(kDecoderLog) - logs_before);
    EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
    // Pictures from the software decoder are the source's.
    const size_t software = c.before <= 0 ? 3u : 1u;
    ASSERT_TRUE(decoded.WaitForFrames(software));
    const VideoFrame& last = decoded.frames.back();
    EXPECT_EQ(kWidth, last.width());
    EXPECT_GT(test::Psnr(*source[static_cast<size_t>(order[2])], *last.video_frame_buffer()->ToI420()), 35.0);
  }
}

}  // namespace
}  // namespace software_fallback_unittest
}  // namespace webrtc
