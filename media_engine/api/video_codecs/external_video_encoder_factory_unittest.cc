/*
 * Checks that the external encoder forwards access units byte for byte, with the right frame type
 * and fragment list, and that it refuses input it cannot use. Small hand-made units with known
 * offsets cover the edge cases, while streams made by the ffmpeg tool cover real encoder output.
 * The fixture builds an encoder through the factory, and each test registers its own callback,
 * after any further Init(). Output is gathered in a collector that tests clear between cases when
 * they expect exactly one frame.
 */
#include "api/video_codecs/external_video_encoder_factory.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "media/base/codec.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "test/peer_skip.h"

namespace webrtc {
namespace {

using test::CodecSettings;
using test::EncodedCollector;
using test::EncoderSettings;

// Annex B units: SPS, PPS, IDR slice (each with a four-byte start code) and a lone non-IDR slice.
const std::vector<uint8_t> kKeyUnit = {0,    0,    0,    1,    0x67, 0x42, 0xe0, 0x1f, 0,    0,    0,    1,
                                       0x68, 0xce, 0x3c, 0x80, 0,    0,    1,    0x65, 0x88, 0x84, 0x00, 0x33};
const std::vector<uint8_t> kDeltaUnit = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x11};

// The 320x240 size is only declared on the buffer, not read from the bytes, so any unit will do,
// even a malformed one.
VideoFrame EncodedFrame(const std::vector<uint8_t>& unit, uint32_t rtp_timestamp) {
  auto inner = EncodedVideoI420Buffer::Create(320, 240, unit.data(), unit.size());
  return VideoFrame::builder()
      .set_video_frame_buffer(EncodedVideoFrameBuffer::Create(inner))
      .set_timestamp_rtp(rtp_timestamp)
      .set_timestamp_ms(1234)
      .build();
}

// Two-byte H.265 NAL headers (type in bits 1..6), each behind a start code, with a little payload.
std::vector<uint8_t> H265Unit(const std::vector<int>& types) {
  std::vector<uint8_t> unit;
  for (int type : types) {
    // Each unit takes 8 bytes: 4 of start code, 2 of header, 2 of payload. Type 19 is stored as 19
    // << 1 = 38, which leaves bit 0 clear.
    unit.insert(unit.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01, 0xaf, 0x09});
  }
  return unit;
}

// Fails every send, as a transport that refused the frame.
class FailingSink : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage&, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    // Counted so that a test can tell a failed send from a frame that never reached the callback.
    ++calls;
    return Result(Result::ERROR_SEND_FAILED);
  }
  int calls = 0;
};

// Starts each test with an H.264 encoder and no callback registered, so a test can also check the
// state before registration.
class ExternalEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { Init(kVideoCodecH264); }

  // Picks the format by its place in the list: H.265 is last, an H.264 format is first. The new
  // encoder replaces the old one together with its callback, so registration has to follow this
  // call.
  void Init(VideoCodecType type) {
    const SdpVideoFormat format =
        type == kVideoCodecH265 ? factory_.GetSupportedFormats().back() : factory_.GetSupportedFormats().front();
    encoder_ = factory_.CreateVideoEncoder(format);
    ASSERT_TRUE(encoder_);
    VideoCodec codec = CodecSettings(type, 320, 240, 500, 30);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->InitEncode(&codec, EncoderSettings()));
  }

  ExternalVideoEncoderFactory factory_;
  std::unique_ptr<VideoEncoder> encoder_;
  EncodedCollector collector_;
};

// The whole list is compared, order included, because the fixture relies on front() and back().
TEST(ExternalVideoEncoderFactoryTest, OffersTheH264FormatsThenH265AndCreatesAnEncoderForEach) {
  ExternalVideoEncoderFactory factory;
  std::vector<SdpVideoFormat> expected = SupportedH264Codecs();
  expected.emplace_back(cricket::kH265CodecName);
  EXPECT_EQ(expected, factory.GetSupportedFormats());
  EXPECT_TRUE(factory.GetSupportedFormats().back().parameters.empty());
  for (const SdpVideoFormat& format : factory.GetSupportedFormats()) {
    EXPECT_TRUE(factory.QueryVideoEncoder(format).is_hardware_accelerated);
    EXPECT_FALSE(factory.QueryVideoEncoder(format).has_internal_source);
    auto encoder = factory.CreateVideoEncoder(format);
    ASSERT_TRUE(encoder);
    const VideoEncoder::EncoderInfo info = encoder->GetEncoderInfo();
    EXPECT_TRUE(info.supports_native_handle);
    EXPECT_TRUE(info.has_trusted_rate_controller);
    EXPECT_EQ("ExternalEncoder", info.implementation_name);
    // The video stream encoder builds its quality controller for it.
    EXPECT_TRUE(encoder->SupportsVideoQualityControl());
  }
}

TEST_F(ExternalEncoderTest, EncodeBeforeACallbackIsUninitialised) {
  // The unit itself is valid, so the missing callback is the only possible cause of the error.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder_->Encode(EncodedFrame(kKeyUnit, 90), nullptr));
}

TEST_F(ExternalEncoderTest, KeyUnitIsDeliveredByteExactWithOneFragmentPerNalUnit) {
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  // Asks for what the unit already is; the delta test below makes the same request where it does
  // not fit.
  std::vector<VideoFrameType> want_key = {VideoFrameType::kVideoFrameKey};
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(kKeyUnit, 9000), &want_key));
  ASSERT_EQ(1u, collector_.frames.size());
  const auto& out = collector_.frames[0];
  EXPECT_EQ(VideoFrameType::kVideoFrameKey, out.image._frameType);
  EXPECT_EQ(9000u, out.image.Timestamp());
  EXPECT_EQ(std::vector<uint8_t>(out.image.data(), out.image.data() + out.image.size()), kKeyUnit);
  EXPECT_EQ(kVideoCodecH264, out.info.codecType);
  // Pairs of payload offset and length in the 24-byte unit. Bytes 0-3 are a start code and 4-7 the
  // SPS; 8-11 a start code and 12-15 the PPS. The last start code has only three bytes, 16-18, so
  // the IDR slice fills 19-23.
  const std::vector<std::pair<size_t, size_t>> expected = {{4, 4}, {12, 4}, {19, 5}};
  EXPECT_EQ(expected, out.fragments);
}

TEST_F(ExternalEncoderTest, KeyFrameRequestDoesNotTurnADeltaUnitIntoAKeyFrame) {
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  std::vector<VideoFrameType> want_key = {VideoFrameType::kVideoFrameKey};
  // The request is accepted, not reported as an error, but the frame type still follows the bytes.
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(kDeltaUnit, 1), &want_key));
  ASSERT_EQ(1u, collector_.frames.size());
  EXPECT_EQ(VideoFrameType::kVideoFrameDelta, collector_.frames[0].image._frameType);
  EXPECT_EQ(1u, collector_.frames[0].fragments.size());
}

TEST_F(ExternalEncoderTest, RejectsRawFramesAndUnitsWithoutStartCodes) {
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  auto raw = I420Buffer::Create(320, 240);
  I420Buffer::SetBlack(raw.get());
  // The two refusals differ: a buffer of the wrong type is a bad parameter, while a native buffer
  // without any start code is an encoder error.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER,
            encoder_->Encode(VideoFrame::builder().set_video_frame_buffer(raw).build(), nullptr));
  const std::vector<uint8_t> no_start_code = {0x65, 0x88, 0x84, 0x00};
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, encoder_->Encode(EncodedFrame(no_start_code, 1), nullptr));
  EXPECT_TRUE(collector_.frames.empty());
}

TEST_F(ExternalEncoderTest, AFailedSendIsAnErrorOfThisFrame) {
  FailingSink sink;
  encoder_->RegisterEncodeCompleteCallback(&sink);
  // The callback's failure must come back from Encode() itself, and one call shows that the frame
  // is not sent again.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, encoder_->Encode(EncodedFrame(kKeyUnit, 1), nullptr));
  EXPECT_EQ(1, sink.calls);
}

TEST_F(ExternalEncoderTest, EmptyAndTruncatedUnitsAreRefusedAndEmptyNalUnitsGetNoFragment) {
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
    int32_t result;
    size_t fragments;
  };
  // Back-to-back start codes give two units of length zero; both are skipped, nothing is left and
  // the result is an error. In the last case the two bytes 0x41 0x9a form one unit and the
  // dangling code behind them is dropped, so one fragment remains.
  const std::vector<Case> cases = {
      {"empty", {}, WEBRTC_VIDEO_CODEC_ERROR, 0},
      {"two zero bytes", {0, 0}, WEBRTC_VIDEO_CODEC_ERROR, 0},
      {"a start code alone", {0, 0, 0, 1}, WEBRTC_VIDEO_CODEC_ERROR, 0},
      {"start codes back to back", {0, 0, 1, 0, 0, 1}, WEBRTC_VIDEO_CODEC_ERROR, 0},
      {"a unit cut after its header", {0, 0, 1, 0x65}, WEBRTC_VIDEO_CODEC_OK, 1},
      {"a unit then a dangling start code", {0, 0, 1, 0x41, 0x9a, 0, 0, 0, 1}, WEBRTC_VIDEO_CODEC_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The collector is shared by all cases; without this, frames of an earlier case would spoil
    // the counts below.
    collector_.frames.clear();
    // The empty case passes null and 0 outright, since data() of an empty vector need not be null.
    VideoFrame frame = c.unit.empty()
                           ? VideoFrame::builder()
                                 .set_video_frame_buffer(
                                     EncodedVideoFrameBuffer::Create(EncodedVideoI420Buffer::Create(320, 240, nullptr, 0)))
                                 .build()
                           : EncodedFrame(c.unit, 1);
    EXPECT_EQ(c.result, encoder_->Encode(frame, nullptr));
    if (c.fragments == 0) {
      EXPECT_TRUE(collector_.frames.empty());
    } else {
      ASSERT_EQ(1u, collector_.frames.size());
      EXPECT_EQ(c.fragments, collector_.frames[0].fragments.size());
      for (const auto& fragment : collector_.frames[0].fragments) EXPECT_GT(fragment.second, 0u);
    }
  }
}

TEST_F(ExternalEncoderTest, H265IrapUnitsAreKeyFramesAndCarryTheFrameSize) {
  // SetUp() has already made an H.264 encoder; this one replaces it, so the callback is registered
  // afterwards.
  Init(kVideoCodecH265);
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  struct Case {
    std::vector<int> types;
    bool key;
  };
  // VPS, SPS, PPS then a picture; a lone trailing picture; each IRAP type 16..23 alone; RASL is not IRAP.
  std::vector<Case> cases = {{{32, 33, 34, 19}, true}, {{1}, false}, {{0}, false}, {{9}, false}, {{24}, false}};
  // Adds eight cases to the five above. Type 24, listed there as a delta frame, lies just past the
  // upper end of this range.
  for (int type = 16; type <= 23; ++type) cases.push_back({{type}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.types));
    collector_.frames.clear();
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(H265Unit(c.types), 3000), nullptr));
    ASSERT_EQ(1u, collector_.frames.size());
    const auto& out = collector_.frames[0];
    EXPECT_EQ(c.key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta, out.image._frameType);
    EXPECT_EQ(kVideoCodecH265, out.info.codecType);
    EXPECT_EQ(320u, out.image._encodedWidth);
    EXPECT_EQ(240u, out.image._encodedHeight);
    // Must stop here on a mismatch, because the loop below indexes the fragments by the number of
    // types.
    ASSERT_EQ(c.types.size(), out.fragments.size());
    for (size_t i = 0; i < c.types.size(); ++i) {
      // With 8 bytes per unit, the fourth one (i = 3) has its payload at 28 and ends at 32, the
      // end of the access unit.
      EXPECT_EQ(std::make_pair(8 * i + 4, size_t{4}), out.fragments[i]);
    }
  }
}

TEST_F(ExternalEncoderTest, OtherCodecTypesProduceNothing) {
  // VP8 is not in the factory's list, yet an encoder comes back. The codec type passed to
  // InitEncode() is what makes Encode() return early.
  encoder_ = factory_.CreateVideoEncoder(SdpVideoFormat("VP8"));
  ASSERT_TRUE(encoder_);
  VideoCodec codec = CodecSettings(kVideoCodecVP8, 320, 240, 500, 30);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->InitEncode(&codec, EncoderSettings()));
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  // Success without output: the codec type is checked before the bytes are split, so even a good
  // H.264 unit is ignored.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(kKeyUnit, 1), nullptr));
  EXPECT_TRUE(collector_.frames.empty());
}

// Start codes counted on their own: emulation prevention keeps 00 00 01 out of every payload.
size_t CountStartCodes(const uint8_t* data, size_t size) {
  size_t count = 0;
  // Written as i + 3 <= size because size - 3 would wrap around for fewer than three bytes. A
  // four-byte start code counts once: only its last three bytes match.
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) ++count;
  }
  return count;
}

// Each fragment begins right behind a start code and runs up to the next one (or the end).
void ExpectFragmentsTileTheUnit(const EncodedCollector::Frame& out) {
  const uint8_t* data = out.image.data();
  const size_t size = out.image.size();
  for (size_t i = 0; i < out.fragments.size(); ++i) {
    const size_t begin = out.fragments[i].first;
    const size_t end = begin + out.fragments[i].second;
    // Keeps begin - 3 from wrapping below zero in the comparison that follows.
    ASSERT_GE(begin, 3u);
    EXPECT_EQ(0, std::memcmp(data + begin - 3, "\0\0\1", 3));
    ASSERT_LE(end, size);
    if (i + 1 < out.fragments.size()) {
      // Steps back from the next payload to its start code, and one byte more if that code has
      // four bytes. In kKeyUnit the second payload is at 12: 12 - 3 = 9, byte 8 is zero, so the
      // first fragment must end at 8. The third is at 19: 16 stays, as byte 15 is not zero.
      size_t next_code = out.fragments[i + 1].first - 3;
      if (next_code > 0 && data[next_code - 1] == 0) --next_code;
      EXPECT_EQ(next_code, end);
    } else {
      EXPECT_EQ(size, end);
    }
  }
}

// Does not call the base SetUp(), so encoder_ is null until the test itself calls Init().
class ExternalEncoderFfmpegTest : public ExternalEncoderTest {
 protected:
  void SetUp() override {
    if (!test::FfmpegAvailable()) SKIP_WITHOUT_PEER("ffmpeg not installed");
    ASSERT_FALSE(dir_.path().empty());
  }
  test::TempDir dir_;
};

TEST_F(ExternalEncoderFfmpegTest, Libx264AccessUnitsPassWithTheirKeyFramesAndOneFragmentPerNalUnit) {
  Init(kVideoCodecH264);
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  const std::vector<EncodedImage> units = test::Libx264Units(dir_, 320, 240, 32);
  ASSERT_EQ(32u, units.size());
  // With a key frame every 15 frames, frames 0, 15 and 30 are the expected ones.
  int keys = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const std::vector<uint8_t> bytes(units[i].data(), units[i].data() + units[i].size());
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(bytes, units[i].Timestamp()), nullptr));
    // Each Encode() call delivers its frame before returning, so the collector grows by exactly
    // one each time.
    ASSERT_EQ(i + 1, collector_.frames.size());
    const auto& out = collector_.frames.back();
    SCOPED_TRACE(i);
    EXPECT_EQ(units[i]._frameType, out.image._frameType);
    EXPECT_EQ(units[i].Timestamp(), out.image.Timestamp());
    EXPECT_EQ(bytes, std::vector<uint8_t>(out.image.data(), out.image.data() + out.image.size()));
    // The expected number comes from a separate scan of the bytes, not from the splitter under
    // test.
    EXPECT_EQ(CountStartCodes(bytes.data(), bytes.size()), out.fragments.size());
    ExpectFragmentsTileTheUnit(out);
    if (out.image._frameType == VideoFrameType::kVideoFrameKey) ++keys;
  }
  // -g 15 over 32 frames.
  EXPECT_EQ(3, keys);
}

TEST_F(ExternalEncoderFfmpegTest, Libx265AccessUnitsPassWithTheirIrapPicturesAsKeyFrames) {
  Init(kVideoCodecH265);
  encoder_->RegisterEncodeCompleteCallback(&collector_);
  const std::string out_file = dir_.File("libx265.h265");
  // Equal keyint and min-keyint with scene cuts off fix where the key pictures fall, whatever the
  // content. No B-frames are used.
  ASSERT_EQ(0, test::RunCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 "
                                "-frames:v 24 -c:v libx265 -preset ultrafast -x265-params "
                                "log-level=error:keyint=10:min-keyint=10:bframes=0:scenecut=0 "
                                "-pix_fmt yuv420p -f hevc '" + out_file + "'"));
  const std::vector<h265_test::AccessUnit> units = h265_test::SplitAccessUnits(test::ReadFile(out_file));
  ASSERT_EQ(24u, units.size());
  int keys = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    // Timestamps advance by 3000 per frame, which is 30 frames per second on the 90 kHz RTP video
    // clock.
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(EncodedFrame(units[i].annex_b, 3000 * (i + 1)), nullptr));
    ASSERT_EQ(i + 1, collector_.frames.size());
    const auto& out = collector_.frames.back();
    EXPECT_EQ(units[i].irap ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta, out.image._frameType);
    EXPECT_EQ(units[i].nalus.size(), out.fragments.size());
    // Bounded by both sizes, because the EXPECT above does not stop the test when they differ.
    for (size_t n = 0; n < units[i].nalus.size() && n < out.fragments.size(); ++n) {
      EXPECT_EQ(units[i].nalus[n].size(), out.fragments[n].second);
    }
    ExpectFragmentsTileTheUnit(out);
    if (units[i].irap) ++keys;
  }
  // A key picture every 10 frames over 24 frames: 0, 10 and 20.
  EXPECT_EQ(3, keys);
}

TEST(EncodedVideoFrameBufferTest, CarriesTheUnitAsItsI420ViewAndConvertsToBlankPixels) {
  auto buffer =
      EncodedVideoFrameBuffer::Create(EncodedVideoI420Buffer::Create(64, 48, kKeyUnit.data(), kKeyUnit.size()));
  EXPECT_EQ(VideoFrameBuffer::Type::kNative, buffer->type());
  EXPECT_EQ(64, buffer->width());
  const I420BufferInterface* view = buffer->GetI420();
  ASSERT_TRUE(view);
  // The stride carries the byte count, not a row width: 24 here, although the buffer is 64 wide.
  EXPECT_EQ(static_cast<int>(kKeyUnit.size()), view->StrideY());
  EXPECT_EQ(0, std::memcmp(view->DataY(), kKeyUnit.data(), kKeyUnit.size()));
  EXPECT_EQ(nullptr, view->DataU());
  auto pixels = buffer->ToI420();
  ASSERT_TRUE(pixels);
  // The conversion has to return a separate buffer, since the view's luma pointer leads to encoded
  // bytes.
  EXPECT_NE(view, pixels.get());
  EXPECT_EQ(48, pixels->height());
}

}  // namespace
}  // namespace webrtc
