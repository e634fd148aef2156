// The threaded buffer-mode decoder against the AVCodec stand-in: its pixel-format choice, libx264 streams from
// padded output buffers cropped to the coded size above 35 dB, and a codec in the wrong state set up again.
#include "modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_decoder.h"

#include <gtest/gtest.h>
#include <multimedia/player_framework/native_avcodec_base.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common_video/ohos/gl_test_support.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "testing/avcodec_testing.h"

namespace webrtc {
namespace ohos_h264_hardware_decoder_unittest {
namespace {

// Collects what the decoder delivers. Frames arrive on the decoder's thread while the test waits
// on its own, so the list is touched under mutex_ alone.
class Pictures : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    cv_.notify_all();
    return 0;
  }
  // Returns true as soon as at least `count` frames are there and false after ten seconds, so a
  // decoder that stalls fails the test instead of hanging it.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= count; });
  }
  // Hands out a copy, so the test can index the frames without the lock while more may still
  // arrive.
  std::vector<VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<VideoFrame> frames_;
};

VideoCodec Settings(int width, int height) {
  VideoCodec settings;
  settings.codecType = kVideoCodecH264;
  settings.width = width;
  settings.height = height;
  return settings;
}


class InnerDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ohos_stub::AVCodecResetWithHardware(); }
  void TearDown() override { ohos_stub::AVCodecReset(); }
  test::TempDir dir_;
  gl_test::LogCapture logs_;
};

// Checks the order of preference rather than the order of the list: 1 wins although it comes last
// in {2, 3, 1}, 3 wins over 5, and 5 is taken when only 2 stands beside it. A list with nothing
// but 2 makes InitDecode fail and leaves pixel_format() at 0.
TEST_F(InnerDecoderTest, PixelFormatChoice) {
  struct Case {
    std::vector<int32_t> listed;
    int32_t want;
  } cases[] = {{{2, 3, 1}, 1}, {{3, 5}, 3}, {{2, 5}, 5}, {{2}, 0}};
  for (const Case& c : cases) {
    ohos_stub::AVCodecResetWithHardware();
    ohos_stub::AVCodecDevice device;
    device.decoder_pixel_formats = c.listed;
    ohos_stub::AVCodecSetDevice(device);
    OHOSH264HardwareDecoder decoder;
    VideoCodec settings = Settings(320, 180);
    EXPECT_EQ(c.want ? 0 : -16, decoder.InitDecode(&settings, 1)) << c.want;
    EXPECT_EQ(c.want, decoder.pixel_format());
    if (!c.want) EXPECT_TRUE(logs_.Has("Init Decoder Failed Can`t Find Support Pixel"));
  }
  ohos_stub::AVCodecResetWithHardware();
  // A codec that cannot start fails InitDecode too, and the decoder then counts as not set up:
  // Decode answers -7, which is WEBRTC_VIDEO_CODEC_UNINITIALIZED.
  ohos_stub::AVCodecFailNext(ohos_stub::AVCodecCall::kStart, 6);
  OHOSH264HardwareDecoder failing;
  VideoCodec settings = Settings(320, 180);
  EXPECT_EQ(-16, failing.InitDecode(&settings, 1));
  EncodedImage image;
  EXPECT_EQ(-7, failing.Decode(image, false, 0));
}

// Output buffers padded to 32 in both directions: 1280x720 lies in 1280x736 and 640x360 in 640x384; the
// frames are cropped back, in I420 and NV21 alike.
TEST_F(InnerDecoderTest, DecodesPaddedOutputsCroppedToTheCodedSize) {
  struct Case {
    int width, height;
    std::vector<int32_t> formats;
  } cases[] = {{1280, 720, {1}}, {640, 360, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ohos_stub::AVCodecResetWithHardware();
    ohos_stub::AVCodecDevice device;
    device.decoder_pixel_formats = c.formats;
    device.decoder_alignment = 32;
    ohos_stub::AVCodecSetDevice(device);
    std::vector<rtc::scoped_refptr<I420Buffer>> source;
    constexpr int kFrames = 20;
    std::vector<EncodedImage> units = test::Libx264Units(dir_, c.width, c.height, kFrames, 500, &source, "-crf 18");
    ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
    // Declared before the decoder and so destroyed after it; the callback pointer stays valid
    // until the decoder's thread is done.
    Pictures pictures;
    OHOSH264HardwareDecoder decoder;
    decoder.RegisterDecodeCompleteCallback(&pictures);
    VideoCodec settings = Settings(c.width, c.height);
    ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
    for (const EncodedImage& unit : units) ASSERT_EQ(0, decoder.Decode(unit, false, 0));
    ASSERT_TRUE(pictures.WaitFor(kFrames));
    std::vector<VideoFrame> frames = pictures.frames();
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(c.width, frames[i].width());
      EXPECT_EQ(c.height, frames[i].height());
      // Frame i must carry the times of unit i, so a lost or swapped frame record shows up here
      // even when the picture looks right.
      EXPECT_EQ(units[i].Timestamp(), frames[i].timestamp()) << i;
      EXPECT_EQ(units[i].capture_time_ms_, frames[i].render_time_ms()) << i;
      // Compares with the picture that went into libx264. Reading the planes with the wrong stride
      // or slice height would shift them and push the value far below 35 dB.
      EXPECT_GT(test::Psnr(*source[i], *frames[i].video_frame_buffer()->ToI420()), 35.0) << i;
    }
    // The codec reports the padded size, not the coded one: (720 + 31) / 32 * 32 = 736 and (360 +
    // 31) / 32 * 32 = 384. Both widths are multiples of 32 already.
    EXPECT_TRUE(logs_.Has("OnStreamChanged " + std::to_string(c.width) + "x" +
                          std::to_string((c.height + 31) / 32 * 32)));
  }
}

// A push the codec refuses as being in the wrong state sets the decoder up again with the same settings.
TEST_F(InnerDecoderTest, InvalidStateSetsUpAgain) {
  std::vector<rtc::scoped_refptr<I420Buffer>> source;
  std::vector<EncodedImage> units = test::Libx264Units(dir_, 320, 180, 4, 500, &source, "-crf 18");
  ASSERT_EQ(4u, units.size());
  Pictures pictures;
  OHOSH264HardwareDecoder decoder;
  decoder.RegisterDecodeCompleteCallback(&pictures);
  VideoCodec settings = Settings(320, 180);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  ohos_stub::AVCodecFailNext(ohos_stub::AVCodecCall::kPushInput, AV_ERR_INVALID_STATE);
  ASSERT_EQ(0, decoder.Decode(units[0], false, 0));
  // The refusal and the new set-up happen on the worker, so the log and the records are read after
  // its queue has run.
  decoder.Flush();
  EXPECT_TRUE(logs_.Has("ReInit Decoder"));
  std::vector<ohos_stub::AVCodecRecord> records = ohos_stub::AVCodecRecords();
  // One record is the refused codec, which must be destroyed, and the other its replacement with
  // the same configuration.
  ASSERT_EQ(2u, records.size());
  EXPECT_TRUE(records[0].destroyed);
  EXPECT_EQ(records[0].configured, records[1].configured);
  // The stream starts over from its first unit, because the new codec has seen none of it and
  // needs the key frame.
  for (const EncodedImage& unit : units) ASSERT_EQ(0, decoder.Decode(unit, false, 0));
  ASSERT_TRUE(pictures.WaitFor(4));
  // A record left behind by the refused push would shift the times of the frames that follow.
  EXPECT_EQ(units[0].Timestamp(), pictures.frames()[0].timestamp());
}

// Frames keep coming while the worker sets the codec up again after each refused push: Decode must not read
// the codec the worker replaces (a race under TSan).
TEST_F(InnerDecoderTest, DecodeWhileTheWorkerSetsUpAgain) {
  std::vector<EncodedImage> units = test::Libx264Units(dir_, 320, 180, 2);
  ASSERT_EQ(2u, units.size());
  OHOSH264HardwareDecoder decoder;
  VideoCodec settings = Settings(320, 180);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  constexpr int kRefusals = 20;
  // The refusals are spread over the first pushes, while the loop offers 80 units, four times as
  // many.
  ohos_stub::AVCodecFailNext(ohos_stub::AVCodecCall::kPushInput, AV_ERR_INVALID_STATE, kRefusals);
  for (int i = 0; i < 4 * kRefusals; ++i) {
    const int32_t result = decoder.Decode(units[i % 2], false, 0);
    // Either result is right, depending on whether the call falls into a moment when the codec is
    // being replaced.
    EXPECT_TRUE(result == WEBRTC_VIDEO_CODEC_OK || result == WEBRTC_VIDEO_CODEC_UNINITIALIZED) << result;
  }
  decoder.Flush();
  EXPECT_TRUE(logs_.Has("ReInit Decoder"));
  // How many codecs were made depends on timing, so the test asks for more than one and not for an
  // exact count.
  EXPECT_GT(ohos_stub::AVCodecRecords().size(), 1u);
}

}  // namespace
}  // namespace ohos_h264_hardware_decoder_unittest
}  // namespace webrtc
