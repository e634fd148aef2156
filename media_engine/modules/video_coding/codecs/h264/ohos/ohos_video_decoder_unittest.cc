// The hardware decoder against the AVCodec stand-in (libavcodec behind the platform's callbacks, pictures
// rendered into the native image's window): probe, set-up refusals, the key-frame gate, the input wait on
// fake time, the backlog limit, size changes, and libx264 streams decoded to texture frames.
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "testing/avcodec_testing.h"

namespace webrtc {
namespace ohos_video_decoder_unittest {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

// Texture frames are read back on the platform's thread, before the next picture overwrites the texture.
class Frames : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    Decoded(frame, std::nullopt, std::nullopt);
    return 0;
  }
  void Decoded(VideoFrame& frame, std::optional<int32_t>, std::optional<uint8_t> qp) override {
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    std::lock_guard<std::mutex> lock(mutex_);
    got_.push_back({frame.timestamp(), frame.render_time_ms(), frame.width(), frame.height(), i420, qp});
    cv_.notify_all();
  }
  struct Got {
    uint32_t rtp;
    int64_t capture_ms;
    int width, height;
    rtc::scoped_refptr<I420BufferInterface> i420;
    std::optional<uint8_t> qp;
  };
  bool WaitFor(size_t count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return got_.size() >= count; });
  }
  std::vector<Got> got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Got> got_;
};

VideoCodec Settings(VideoCodecType type = kVideoCodecH264, int width = kWidth, int height = kHeight) {
  VideoCodec settings;
  settings.codecType = type;
  settings.width = width;
  settings.height = height;
  return settings;
}


class OhosDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ohos_stub::AVCodecResetWithHardware();
    ResetOhosHardwareDecoderProbeForTesting();
    ASSERT_TRUE(gl_test::CurrentContext().ok());
  }
  void TearDown() override {
    ohos_stub::AVCodecHoldOutputs(false);
    ohos_stub::AVCodecReset();
    ResetOhosHardwareDecoderProbeForTesting();
  }

  // A decoder of 320x180 H.264 (room for 40 inputs) that took the first 30 of `units` while the codec held
  // every output back; null if that failed.
  std::unique_ptr<OhosVideoDecoder> StartWithABacklog(std::vector<EncodedImage>* units, Frames* frames) {
    *units = test::Libx264Units(dir_, 320, 180, 32);
    if (units->size() != 32u) return nullptr;
    ohos_stub::AVCodecDevice device;
    device.input_buffers = 40;
    ohos_stub::AVCodecSetDevice(device);
    auto decoder = std::make_unique<OhosVideoDecoder>();
    decoder->RegisterDecodeCompleteCallback(frames);
    VideoCodec settings = Settings(kVideoCodecH264, 320, 180);
    if (decoder->InitDecode(&settings, 1) != WEBRTC_VIDEO_CODEC_OK) return nullptr;
    ohos_stub::AVCodecHoldOutputs(true);
    for (int i = 0; i < 30; ++i) {
      if (decoder->Decode((*units)[i], false, 0) != WEBRTC_VIDEO_CODEC_OK) return nullptr;
    }
    return decoder;
  }

  test::TempDir dir_;
  gl_test::LogCapture logs_;
};

TEST_F(OhosDecoderTest, InitDecodeRefusals) {
  struct Case {
    const char* name;
    VideoCodecType type;
    int width, height;
    bool hardware;
    ohos_stub::AVCodecCall fail;
    const char* log;
  } cases[] = {
      {"H.265", kVideoCodecH265, kWidth, kHeight, true, ohos_stub::AVCodecCall::kDestroy, "Invalid codec type!"},
      {"VP8", kVideoCodecVP8, kWidth, kHeight, true, ohos_stub::AVCodecCall::kDestroy, "Invalid codec type!"},
      {"no hardware", kVideoCodecH264, kWidth, kHeight, false, ohos_stub::AVCodecCall::kDestroy,
       "Hardware not support!"},
      {"width 0", kVideoCodecH264, 0, kHeight, true, ohos_stub::AVCodecCall::kDestroy, "Invalid resolution!"},
      {"create", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kCreate, "Create decoder failed!"},
      {"configure", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kConfigure,
       "Configure decoder failed: "},
      {"surface", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kSetSurface, "Set surface failed: "},
      {"start", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kStart, "Start decoder failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::AVCodecResetWithHardware();
    ohos_stub::AVCodecDevice device;
    device.hardware_decoder = c.hardware;
    ohos_stub::AVCodecSetDevice(device);
    {
      OhosVideoDecoder decoder;
      VideoCodec settings = Settings(c.type, c.width, c.height);
      // A refused set-up holds no platform codec, however often it is tried again.
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (c.fail != ohos_stub::AVCodecCall::kDestroy) ohos_stub::AVCodecFailNext(c.fail, 6);
        EXPECT_EQ(WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, decoder.InitDecode(&settings, 1));
        EXPECT_TRUE(logs_.Has(c.log)) << logs_.Text();
        EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs()) << attempt;
      }
      if (c.type == kVideoCodecH265) EXPECT_TRUE(ohos_stub::AVCodecRecords().empty());
      // The set-up succeeds once the platform stops refusing.
      if (c.fail != ohos_stub::AVCodecCall::kDestroy) {
        EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.InitDecode(&settings, 1));
        EXPECT_EQ(1, ohos_stub::AVCodecLiveCodecs());
      }
    }
    EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
  }
  OhosVideoDecoder decoder;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, decoder.InitDecode(nullptr, 1));
  EncodedImage image;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, decoder.Decode(image, false, 0));
}

// The shared root context is made while the stream waits for its first frame, not on that frame's way.
TEST_F(OhosDecoderTest, ConstructionMakesTheSharedContextBeforeTheFirstFrame) {
  OhosEGLContextManager::Instance().Clear();
  ASSERT_FALSE(OhosEGLContextManager::Instance().HasEGLContextResourceForTesting());
  { OhosVideoDecoder decoder; }
  EXPECT_TRUE(OhosEGLContextManager::Instance().HasEGLContextResourceForTesting());
  // And a decoder set up while it is being made shares the one root.
  OhosEGLContextManager::Instance().Clear();
  OhosVideoDecoder decoder;
  VideoCodec settings = Settings(kVideoCodecH264, kWidth, kHeight);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.InitDecode(&settings, 1));
  EXPECT_TRUE(OhosEGLContextManager::Instance().HasEGLContextResourceForTesting());
}

// libx264 baseline through the decoder: texture frames that read back above 35 dB, each with its own frame's
// times; the gate keeps delta frames out until a key frame; Release and InitDecode start over.
TEST_F(OhosDecoderTest, DecodesLibx264ToTextureFrames) {
  if (!test::FfmpegAvailable()) GTEST_FAIL() << "ffmpeg not installed";
  std::vector<rtc::scoped_refptr<I420Buffer>> source;
  constexpr int kFrames = 30;
  std::vector<EncodedImage> units = test::Libx264Units(dir_, kWidth, kHeight, kFrames, 1000, &source);
  ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
  Frames frames;
  OhosVideoDecoder decoder;
  decoder.RegisterDecodeCompleteCallback(&frames);
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    VideoCodec settings = Settings();
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.InitDecode(&settings, 1));
    // A delta frame first takes no input buffer.
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_NO_OUTPUT, decoder.Decode(units[1], false, 0));
    ASSERT_TRUE(ohos_stub::AVCodecSettle());
    EXPECT_EQ(0, ohos_stub::AVCodecRecords().back().pushed);
    // Paced by the pictures: a slow read-back (a loaded machine, the sanitizers) must not run the 100 ms input
    // wait out.
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.Decode(units[i], false, 0)) << i;
      ASSERT_TRUE(frames.WaitFor(static_cast<size_t>(kFrames * cycle + i + 1))) << i;
    }
    std::vector<Frames::Got> got = frames.got();
    for (int i = 0; i < kFrames; ++i) {
      const Frames::Got& g = got[kFrames * cycle + i];
      EXPECT_EQ(units[i].Timestamp(), g.rtp) << i;
      EXPECT_EQ(units[i].capture_time_ms_, g.capture_ms) << i;
      EXPECT_EQ(kWidth, g.width);
      ASSERT_TRUE(g.i420) << i;
      EXPECT_GT(test::Psnr(*source[i], *g.i420), 35.0) << i;
      ASSERT_TRUE(g.qp);
      EXPECT_LE(*g.qp, 51);
    }
    EXPECT_EQ(0u, decoder.pending_frames());
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.Release());
    EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
  }
}

TEST_F(OhosDecoderTest, InputWaitRunsOnFakeTime) {
  rtc::ScopedFakeClock clock;
  ohos_stub::AVCodecDevice device;
  device.offer_input = false;
  ohos_stub::AVCodecSetDevice(device);
  OhosVideoDecoder decoder;
  VideoCodec settings = Settings();
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.InitDecode(&settings, 1));
  EncodedImage key;
  static const uint8_t kIdr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  key.SetEncodedData(EncodedImageBuffer::Create(kIdr, sizeof(kIdr)));
  key._frameType = VideoFrameType::kVideoFrameKey;
  std::atomic<int> result{1000};
  std::thread decode([&] { result = decoder.Decode(key, false, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(1000, result.load());  // still waiting: no fake time has passed
  clock.AdvanceTimeMs(OhosVideoDecoder::kInputWaitMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(1000, result.load());
  clock.AdvanceTimeMs(1);
  decode.join();
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, result.load());
  EXPECT_TRUE(logs_.Has("No valid input buffer!"));
  EXPECT_EQ(0u, decoder.pending_frames());
}

TEST_F(OhosDecoderTest, BacklogIsRefusedBeforeThePush) {
  std::vector<EncodedImage> units;
  Frames frames;
  auto decoder = StartWithABacklog(&units, &frames);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, decoder->Decode(units[30], false, 0));
  EXPECT_TRUE(logs_.Has("Decoder is far behind input!"));
  ASSERT_TRUE(ohos_stub::AVCodecSettle());
  EXPECT_EQ(30, ohos_stub::AVCodecRecords().back().pushed);
  ohos_stub::AVCodecHoldOutputs(false);
  ASSERT_TRUE(frames.WaitFor(30));
  std::vector<Frames::Got> got = frames.got();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(units[i].Timestamp(), got[i].rtp) << i;
}

// A burst that finds the codec behind (frames held while the decoder was set up, taken at once) waits for its
// outputs instead of being refused.
TEST_F(OhosDecoderTest, ABacklogWaitsForTheCodecToCatchUp) {
  std::vector<EncodedImage> units;
  Frames frames;
  auto decoder = StartWithABacklog(&units, &frames);
  ASSERT_TRUE(decoder);
  std::atomic<int> result{1000};
  std::thread decode([&] { result = decoder->Decode(units[30], false, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1000, result.load()) << "waits while the codec holds 30 frames";
  ohos_stub::AVCodecHoldOutputs(false);
  decode.join();
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, result.load());
  EXPECT_FALSE(logs_.Has("Decoder is far behind input!"));
  ASSERT_TRUE(ohos_stub::AVCodecSettle());
  EXPECT_EQ(31, ohos_stub::AVCodecRecords().back().pushed);
}

// A stream that changes size: the change is logged once and the frames after it carry the new size.
TEST_F(OhosDecoderTest, SizeChange) {
  std::vector<EncodedImage> large = test::Libx264Units(dir_, 1280, 720, 3);
  std::vector<EncodedImage> small = test::Libx264Units(dir_, 640, 360, 3);
  ASSERT_EQ(3u, large.size());
  ASSERT_EQ(3u, small.size());
  for (size_t i = 0; i < small.size(); ++i) small[i].capture_time_ms_ += 1000;
  Frames frames;
  OhosVideoDecoder decoder;
  decoder.RegisterDecodeCompleteCallback(&frames);
  VideoCodec settings = Settings(kVideoCodecH264, 1280, 720);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.InitDecode(&settings, 1));
  size_t decoded = 0;
  for (const std::vector<EncodedImage>* stream : {&large, &small}) {
    for (const EncodedImage& unit : *stream) {
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.Decode(unit, false, 0));
      ASSERT_TRUE(frames.WaitFor(++decoded));
    }
  }
  EXPECT_EQ(1, logs_.Count("Input video size changed from 1280x720 to 640x360"));
  std::vector<Frames::Got> got = frames.got();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(i < 3 ? 1280 : 640, got[i].width) << i;
  EXPECT_EQ(640u, decoder.width());
}

// Corrupt input, an empty image and a frame larger than the input buffer: codes, never a crash; the next
// good key frame still decodes. Frames as a sender hands them (with capture times) and as the receive path
// hands them (none): the corrupt frame's record never goes with a good frame's picture, nor stays behind.
TEST_F(OhosDecoderTest, BadInput) {
  for (const bool received : {false, true}) {
    SCOPED_TRACE(received ? "received frames" : "frames with capture times");
    std::vector<EncodedImage> units = test::Libx264Units(dir_, 320, 180, 2);
    ASSERT_EQ(2u, units.size());
    if (received) {
      for (EncodedImage& unit : units) unit.capture_time_ms_ = 0;
    }
    Frames frames;
    OhosVideoDecoder decoder;
    decoder.RegisterDecodeCompleteCallback(&frames);
    VideoCodec settings = Settings(kVideoCodecH264, 320, 180);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.InitDecode(&settings, 1));
    std::vector<uint8_t> garbage(4000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    garbage[0] = garbage[1] = garbage[2] = 0;
    garbage[3] = 1;
    garbage[4] = 0x65;
    EncodedImage bad;
    bad.SetEncodedData(EncodedImageBuffer::Create(garbage.data(), garbage.size()));
    bad._frameType = VideoFrameType::kVideoFrameKey;
    bad.capture_time_ms_ = received ? 0 : 5;
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.Decode(bad, false, 0));
    EncodedImage empty;
    empty._frameType = VideoFrameType::kVideoFrameKey;
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, decoder.Decode(empty, false, 0));
    std::vector<uint8_t> huge(1 << 20, 0);
    EncodedImage large;
    large.SetEncodedData(EncodedImageBuffer::Create(huge.data(), huge.size()));
    large._frameType = VideoFrameType::kVideoFrameKey;
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, decoder.Decode(large, false, 0));
    for (const EncodedImage& unit : units) ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder.Decode(unit, false, 0));
    ASSERT_TRUE(frames.WaitFor(2));
    ASSERT_TRUE(ohos_stub::AVCodecSettle());
    // The good frames' own records, never the corrupt one's.
    std::vector<Frames::Got> got = frames.got();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(units[0].Timestamp(), got[0].rtp);
    EXPECT_EQ(units[1].Timestamp(), got[1].rtp);
    EXPECT_EQ(0u, decoder.pending_frames());
  }
}

}  // namespace
}  // namespace ohos_video_decoder_unittest
}  // namespace webrtc
