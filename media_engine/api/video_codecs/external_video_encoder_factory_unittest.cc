#include "api/video_codecs/external_video_encoder_factory.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace webrtc {
namespace {

using test::CodecSettings;
using test::EncodedCollector;
using test::EncoderSettings;

// Annex B units: SPS, PPS, IDR slice (each with a four-byte start code) and a lone non-IDR slice.
const std::vector<uint8_t> kKeyUnit = {0,    0,    0,    1,    0x67, 0x42, 0xe0, 0x1f, 0,    0,    0,    1,
                                       0x68, 0xce, 0x3c, 0x80, 0,    0,    1,    0x65, 0x88, 0x84, 0x00, 0x33};
const std::vector<uint8_t> kDeltaUnit = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x11};

VideoFrame EncodedFrame(const std::vector<uint8_t>& unit, uint32_t rtp_timestamp) {
  auto inner = EncodedVideoI420Buffer::Create(320, 240, unit.data(), unit.size());
  return VideoFrame::builder()
      .set_video_frame_buffer(EncodedVideoFrameBuffer::Create(inner))
      .set_timestamp_rtp(rtp_timestamp)
      .set_timestamp_ms(1234)
      .build();
}

class ExternalEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    encoder_ = factory_.CreateVideoEncoder(factory_.GetSupportedFormats().front());
    ASSERT_TRUE(encoder_);
    VideoCodec codec = CodecSettings(kVideoCodecH264, 320, 240, 500, 30);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->InitEncode(&codec, EncoderSettings()));
  }

  ExternalVideoEncoderFactory factory_;
  std::unique_ptr<VideoEncoder> encoder_;
  EncodedCollector collector_;
};

TEST(ExternalVideoEncoderFactoryTest, OffersTheH264FormatsAndCreatesAnEncoderForEach) {
  ExternalVideoEncoderFactory factory;
  EXPECT_EQ(SupportedH264Codecs(), factory.GetSupportedFormats());
  for (const SdpVideoFormat& format : factory.GetSupportedFormats()) {
    EXPECT_TRUE(factory.QueryVideoEncoder(format).is_hardware_accelerated);
    auto encoder = factory.CreateVideoEncoder(format);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(encoder->GetEncoderInfo().supports_native_handle);
    EXPECT_EQ("ExternalEncoder", encoder->GetEncoderInfo().implementation_name);
  }
}

TEST_F(ExternalEncoderTest, EncodeBeforeACallbackIsUninitialised) {
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder_->Encode(EncodedFrame(kKeyUnit, 90), nullptr));
}

TEST_F(ExternalEncoderTest, KeyUnitIsDeliveredByteExactWithOneFragmentPerNalUnit) {
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  std::vector<VideoFrameType> want_key = {VideoFrameType::kVideoFrameKey};
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(kKeyUnit, 9000), &want_key));
  ASSERT_EQ(1u, collector_.frames.size());
  const auto& out = collector_.frames[0];
  EXPECT_EQ(VideoFrameType::kVideoFrameKey, out.image._frameType);
  EXPECT_EQ(9000u, out.image.Timestamp());
  EXPECT_EQ(std::vector<uint8_t>(out.image.data(), out.image.data() + out.image.size()), kKeyUnit);
  EXPECT_EQ(kVideoCodecH264, out.info.codecType);
  const std::vector<std::pair<size_t, size_t>> expected = {{4, 4}, {12, 4}, {19, 5}};
  EXPECT_EQ(expected, out.fragments);
}

TEST_F(ExternalEncoderTest, KeyFrameRequestDoesNotTurnADeltaUnitIntoAKeyFrame) {
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  std::vector<VideoFrameType> want_key = {VideoFrameType::kVideoFrameKey};
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(kDeltaUnit, 1), &want_key));
  ASSERT_EQ(1u, collector_.frames.size());
  EXPECT_EQ(VideoFrameType::kVideoFrameDelta, collector_.frames[0].image._frameType);
  EXPECT_EQ(1u, collector_.frames[0].fragments.size());
}

TEST_F(ExternalEncoderTest, RejectsRawFramesAndUnitsWithoutStartCodes) {
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  auto raw = I420Buffer::Create(320, 240);
  I420Buffer::SetBlack(raw.get());
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER,
            encoder_->Encode(VideoFrame::builder().set_video_frame_buffer(raw).build(), nullptr));
  const std::vector<uint8_t> no_start_code = {0x65, 0x88, 0x84, 0x00};
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, encoder_->Encode(EncodedFrame(no_start_code, 1), nullptr));
  EXPECT_TRUE(collector_.frames.empty());
}

TEST(EncodedVideoFrameBufferTest, CarriesTheUnitAsItsI420ViewAndConvertsToBlankPixels) {
  auto buffer =
      EncodedVideoFrameBuffer::Create(EncodedVideoI420Buffer::Create(64, 48, kKeyUnit.data(), kKeyUnit.size()));
  EXPECT_EQ(VideoFrameBuffer::Type::kNative, buffer->type());
  EXPECT_EQ(64, buffer->width());
  const I420BufferInterface* view = buffer->GetI420();
  ASSERT_TRUE(view);
  EXPECT_EQ(static_cast<int>(kKeyUnit.size()), view->StrideY());
  EXPECT_EQ(0, std::memcmp(view->DataY(), kKeyUnit.data(), kKeyUnit.size()));
  EXPECT_EQ(nullptr, view->DataU());
  auto pixels = buffer->ToI420();
  ASSERT_TRUE(pixels);
  EXPECT_NE(view, pixels.get());
  EXPECT_EQ(48, pixels->height());
}

}  // namespace
}  // namespace webrtc
