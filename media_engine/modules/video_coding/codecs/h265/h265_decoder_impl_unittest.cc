// The H.265 decoder and its place in the built-in decoder factory: formats, return codes, the event
// histogram, and the libx265 fixtures decoded (I/P, B pictures reordered, Main 10 to 8 bits).
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fstream>
#include <iterator>
#include <set>

#include "api/video/encoded_image.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/h265/h265_color_space.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "system_wrappers/include/metrics.h"

namespace webrtc {
namespace {

using h265_test::Bytes;
using test::DecodedCollector;

// Drives H265DecoderImpl and the built-in factory through gtest cases. The fixture-based cases
// share DecodeFixture, which splits a stored stream into access units, gives each a timestamp
// derived from its index and feeds it to decoder_; pictures and QPs gather in decoded_ and are
// then compared with units_. That comparison rests on order: InitDecode and the callback
// registration come before the first Decode, and a picture is traced back to its access unit
// through its timestamp. The color space case works on a bare libavcodec context and needs no
// stream.
constexpr uint32_t kFirstTimestamp = 90000;
// At the 90 kHz clock of RTP video, 3000 ticks are one frame at 30 fps; access unit 2 carries
// 90000 + 2 × 3000 = 96000.
constexpr uint32_t kFrameTicks = 3000;

// A file that cannot be opened yields empty bytes and no error here; DecodeFixture asserts
// afterwards that the split gave some units.
Bytes ReadDecoderFixture(const std::string& name) {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The key flag sets nothing but the frame type. The bytes are not inspected, so the caller passes
// the irap flag of the access unit.
EncodedImage Image(const Bytes& bytes, uint32_t timestamp, bool key = false) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(bytes.data(), bytes.size()));
  image.SetTimestamp(timestamp);
  image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  return image;
}

// No picture size is set, so the 172 × 100 that the tests expect has to come from the stream.
VideoCodec H265Settings() {
  VideoCodec settings;
  settings.codecType = kVideoCodecH265;
  return settings;
}

// gtest builds a new object for each TEST_F, so every test starts with a decoder that is not
// initialised and with an empty collector.
class H265DecoderTest : public ::testing::Test {
 protected:
  // The histogram counts are shared by the whole process; without the reset, decoders of earlier
  // tests would add to the exact counts compared below.
  void SetUp() override { metrics::Reset(); }

  // Decodes every access unit of a fixture, the n-th with RTP timestamp kFirstTimestamp + n × kFrameTicks.
  void DecodeFixture(const std::string& name) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on. That is why a
    // test such as IPFramesComeOutAsTheyGoInWithTheirQp asserts the sizes again before it indexes.
    ASSERT_EQ(decoder_.InitDecode(&settings_, 1), WEBRTC_VIDEO_CODEC_OK);
    decoder_.RegisterDecodeCompleteCallback(&decoded_);
    units_ = h265_test::SplitAccessUnits(ReadDecoderFixture(name));
    ASSERT_FALSE(units_.empty());
    for (size_t i = 0; i < units_.size(); ++i) {
      // OK is demanded also for units whose picture is still held for reordering, so the loop says
      // nothing about how many pictures came out; the tests count them.
      ASSERT_EQ(decoder_.Decode(Image(units_[i].annex_b, kFirstTimestamp + i * kFrameTicks, units_[i].irap), false, 0),
                WEBRTC_VIDEO_CODEC_OK)
          << i;
    }
  }

  VideoCodec settings_ = H265Settings();
  H265DecoderImpl decoder_;
  DecodedCollector decoded_;
  std::vector<h265_test::AccessUnit> units_;
};

TEST(H265Formats, FactoryListsMainThenMain10AfterH264) {
  // Without an HEVC decoder the format list is empty, and the expectations on the last two entries
  // would fail for no fault of the factory.
  if (!H265Decoder::IsSupported()) GTEST_SKIP() << "libavcodec without an HEVC decoder offers no H.265";
  const std::vector<SdpVideoFormat> formats = CreateBuiltinVideoDecoderFactory()->GetSupportedFormats();
  std::vector<std::string> names;
  for (const SdpVideoFormat& f : formats) names.push_back(f.name);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "H265");
  EXPECT_EQ(names.back(), "H265");
  EXPECT_EQ(std::count(names.begin(), names.end(), "H265"), 2);
  // The reverse search's base() points one past the last H264 entry. With the last H264 at index 4
  // and the first H265 at 5 this compares 5 < 6; an H264 entry after the first H265 makes it fail.
  // Without H264 in the list the left side is 0 and the check passes.
  EXPECT_LT(std::find(names.rbegin(), names.rend(), "H264").base() - names.begin(),
            std::find(names.begin(), names.end(), "H265") - names.begin() + 1);
  // H.265 writes the level as 30 times its number, so 120 is level 4.
  const SdpVideoFormat::Parameters main = {
      {"profile-space", "0"}, {"profile-id", "1"}, {"tier-flag", "0"}, {"level-id", "120"}};
  SdpVideoFormat::Parameters main10 = main;
  main10["profile-id"] = "2";
  EXPECT_EQ(formats[formats.size() - 2].parameters, main);
  EXPECT_EQ(formats.back().parameters, main10);
  // The comparison covers order as well as content: Main first, then Main 10.
  EXPECT_EQ(SupportedH265Codecs(), std::vector<SdpVideoFormat>(formats.end() - 2, formats.end()));
}

TEST(H265Formats, FactoryCreatesTheDecoderByNameInAnyCase) {
  std::unique_ptr<VideoDecoderFactory> factory = CreateBuiltinVideoDecoderFactory();
  for (const char* name : {"H265", "h265", "H265"}) {
    std::unique_ptr<VideoDecoder> decoder = factory->CreateVideoDecoder(SdpVideoFormat(name, {{"profile-id", "2"}}));
    ASSERT_TRUE(decoder) << name;
    // The cast gives null for a decoder of another codec, so a factory that matched the wrong
    // entry is caught here.
    EXPECT_TRUE(dynamic_cast<H265Decoder*>(decoder.get())) << name;
    EXPECT_STREQ(decoder->ImplementationName(), "FFmpeg");
  }
  // An unknown name gives a null pointer, not some default decoder.
  EXPECT_FALSE(factory->CreateVideoDecoder(SdpVideoFormat("H266")));
}

// One decoder is walked through its states in order: new, refused settings, initialised without a
// callback, fully set up, initialised again, released. Each expectation depends on the calls
// before it, so the steps cannot be reordered freely.
TEST_F(H265DecoderTest, ReturnCodes) {
  // Not empty, so that a refusal comes from the decoder's state and not from the check for empty
  // input.
  const Bytes some = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
  DecodedCollector collector;
  // Not initialised.
  EXPECT_EQ(decoder_.Decode(Image(some, 1), false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  // Settings of another codec: refused before anything is set up.
  VideoCodec vp8;
  vp8.codecType = kVideoCodecVP8;
  EXPECT_EQ(decoder_.InitDecode(&vp8, 1), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_EQ(decoder_.Decode(Image(some, 1), false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  // Initialised, but no callback.
  EXPECT_EQ(decoder_.InitDecode(&settings_, 1), WEBRTC_VIDEO_CODEC_OK);
  // A missing callback gives the same code as a missing InitDecode.
  EXPECT_EQ(decoder_.Decode(Image(some, 1), false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  decoder_.RegisterDecodeCompleteCallback(&collector);
  // With decoder and callback in place just the image is left to refuse: an empty buffer and no
  // buffer at all give the same code.
  EXPECT_EQ(decoder_.Decode(Image({}, 1), false, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_EQ(decoder_.Decode(EncodedImage(), false, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  // Without settings the decoder starts too.
  EXPECT_EQ(decoder_.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(decoder_.Release(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(decoder_.Decode(Image(some, 1), false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
}

TEST_F(H265DecoderTest, OneInitAndOneErrorSamplePerDecoder) {
  const std::string name = H265DecoderImpl::kEventHistogram;
  {
    // The inner scope ends this decoder's life before the second one is made, which shows that the
    // "already reported" state belongs to the object and not to the process.
    H265DecoderImpl decoder;
    // Three successful calls, yet one sample: initialising again does not count again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(decoder.InitDecode(&settings_, 1), WEBRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(metrics::NumEvents(name, H265DecoderImpl::kEventInit), 1);
    EXPECT_EQ(metrics::NumEvents(name, H265DecoderImpl::kEventError), 0);
    DecodedCollector collector;
    decoder.RegisterDecodeCompleteCallback(&collector);
    EXPECT_EQ(decoder.Decode(Image({}, 1), false, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
    EXPECT_EQ(decoder.Decode(Image({}, 1), false, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
    EXPECT_EQ(metrics::NumEvents(name, H265DecoderImpl::kEventError), 1);
  }
  H265DecoderImpl second;
  EXPECT_EQ(second.InitDecode(&settings_, 1), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(metrics::NumEvents(name, H265DecoderImpl::kEventInit), 2);
  // NumSamples adds up all events: two inits and one error.
  EXPECT_EQ(metrics::NumSamples(name), 3);
}

TEST_F(H265DecoderTest, IPFramesComeOutAsTheyGoInWithTheirQp) {
  DecodeFixture("h265_main_ip.h265");
  ASSERT_EQ(units_.size(), 12u);
  ASSERT_EQ(decoded_.frames.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    const VideoFrame& frame = decoded_.frames[i];
    // Neither 172 nor 100 is a multiple of 8, the smallest coding block size of H.265, so these
    // sizes come out only when the stream's cropping window is applied.
    EXPECT_EQ(frame.width(), 172);
    EXPECT_EQ(frame.height(), 100);
    // Without reordering, picture i belongs to access unit i; the last one has 90000 + 11 × 3000 =
    // 123000.
    EXPECT_EQ(frame.timestamp(), kFirstTimestamp + i * kFrameTicks);
    // qp=30 with x265's default offsets: I slices 27, P slices 30.
    EXPECT_EQ(decoded_.qps[i], std::optional<uint8_t>(units_[i].irap ? 27 : 30)) << i;
    ASSERT_TRUE(frame.color_space());
    EXPECT_EQ(frame.color_space()->range(), ColorSpace::RangeID::kLimited);
  }
}

TEST_F(H265DecoderTest, BPicturesComeOutReorderedWithTheirOwnTimestamps) {
  DecodeFixture("h265_main_b.h265");
  ASSERT_EQ(units_.size(), 12u);
  // sps_max_num_reorder_pics is 2: the last two pictures stay inside libavcodec without a flush.
  ASSERT_EQ(decoded_.frames.size(), 10u);
  // Decode order (picture order count) I0 P3 B2 b1 P6 B5 b4 ...: pictures come out in display order, each
  // with the timestamp of the access unit it came in.
  const size_t display_to_decode[] = {0, 3, 2, 1, 6, 5, 4, 9, 8, 7};
  // The set folds duplicates, so its final size of 10 means that no timestamp was handed out
  // twice.
  std::set<uint32_t> seen;
  for (size_t i = 0; i < decoded_.frames.size(); ++i) {
    // For i = 1 the table gives 3: the second picture shown is b1, decoded as the fourth unit, and
    // carries 90000 + 3 × 3000 = 99000.
    const size_t unit = display_to_decode[i];
    EXPECT_EQ(decoded_.frames[i].timestamp(), kFirstTimestamp + unit * kFrameTicks) << i;
    seen.insert(decoded_.frames[i].timestamp());
    // The QP is that of the picture's own slices: 27 I, 30 P, 31 referenced B, 32 other B.
    ASSERT_TRUE(decoded_.qps[i]) << i;
    EXPECT_GE(*decoded_.qps[i], 27);
  }
  EXPECT_EQ(seen.size(), 10u);
}

TEST_F(H265DecoderTest, Main10IsConvertedToEightBitI420) {
  DecodeFixture("h265_main10_ip.h265");
  // Equal counts mean that no picture was held back, which lets the loop pair picture i with
  // access unit i.
  ASSERT_EQ(decoded_.frames.size(), units_.size());
  for (size_t i = 0; i < decoded_.frames.size(); ++i) {
    const VideoFrame& frame = decoded_.frames[i];
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->width(), 172);
    EXPECT_EQ(i420->height(), 100);
    // Weighted prediction leaves the P slices without a QP.
    EXPECT_EQ(decoded_.qps[i].has_value(), units_[i].irap) << i;
  }
}

TEST_F(H265DecoderTest, DecodedPicturesOutliveTheDecoder) {
  DecodeFixture("h265_main_ip.h265");
  std::vector<VideoFrame> frames = decoded_.frames;
  // From here the copies in `frames` are the test's sole references, so the pixels read after
  // Release live on through them.
  decoded_.frames.clear();
  const uint8_t first_pixel = frames[0].video_frame_buffer()->ToI420()->DataY()[0];
  decoder_.Release();
  // Held pictures keep their pixels although the decoder let go of its buffers.
  EXPECT_EQ(frames[0].video_frame_buffer()->ToI420()->DataY()[0], first_pixel);
  EXPECT_EQ(frames[11].video_frame_buffer()->ToI420()->width(), 172);
}

// An application that holds more pictures than the pool has buffers does not make decoding fail.
TEST_F(H265DecoderTest, HeldPicturesBeyondThePoolDoNotStopDecoding) {
  ASSERT_EQ(decoder_.InitDecode(&settings_, 1), WEBRTC_VIDEO_CODEC_OK);
  decoder_.RegisterDecodeCompleteCallback(&decoded_);
  units_ = h265_test::SplitAccessUnits(ReadDecoderFixture("h265_main_ip.h265"));
  // Two full passes over the stream beyond the pool's limit. decoded_ keeps each frame, so no
  // buffer returns to the pool while the loop runs.
  const size_t total = I420BufferPool::kDefaultMaxNumberOfBuffers + 2 * units_.size();
  for (size_t i = 0; i < total; ++i) {
    // The index wraps to the start of the stream, where a new coded sequence begins, so each pass
    // decodes without references from the pass before. The timestamps keep rising.
    const h265_test::AccessUnit& unit = units_[i % units_.size()];
    ASSERT_EQ(decoder_.Decode(Image(unit.annex_b, kFirstTimestamp + i * kFrameTicks, unit.irap), false, 0),
              WEBRTC_VIDEO_CODEC_OK)
        << i;
  }
  ASSERT_EQ(decoded_.frames.size(), total);
  // Both indices lie exactly two passes apart and so name the same access unit: the picture
  // decoded beyond the pool's limit must match the earlier one.
  EXPECT_EQ(decoded_.frames.back().video_frame_buffer()->ToI420()->DataY()[0],
            decoded_.frames[total - 1 - 2 * units_.size()].video_frame_buffer()->ToI420()->DataY()[0]);
}

TEST_F(H265DecoderTest, DamageIsAnErrorAndTheNextIrapPictureRecovers) {
  ASSERT_EQ(decoder_.InitDecode(&settings_, 1), WEBRTC_VIDEO_CODEC_OK);
  decoder_.RegisterDecodeCompleteCallback(&decoded_);
  const std::vector<h265_test::AccessUnit> units = h265_test::SplitAccessUnits(ReadDecoderFixture("h265_main_ip.h265"));
  // Garbage and a parameter set cut short are refused; flipped bits in slice data may well decode (the
  // stream carries no checksum), but nothing of it may crash or stick.
  Bytes garbage(500);
  // Neighbouring bytes differ by 37 modulo 256, so two zeros never follow each other and the
  // garbage contains no start code.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  const Bytes cut_sps = h265_test::AnnexB({Bytes(units[0].nalus[2].begin(), units[0].nalus[2].begin() + 6)});
  Bytes flipped = units[0].annex_b;
  // The first half stays intact, so that the damage falls late in the unit. The XOR value is not
  // zero, so every byte it touches does change.
  for (size_t i = flipped.size() / 2; i < flipped.size(); i += 3) flipped[i] ^= 0x5A;
  // Each call adds before it uses the value: the garbage gets 4000, the cut parameter set 7000,
  // and so on upwards.
  uint32_t timestamp = 1000;
  EXPECT_EQ(decoder_.Decode(Image(garbage, timestamp += 3000), false, 0), WEBRTC_VIDEO_CODEC_ERROR);
  EXPECT_EQ(decoder_.Decode(Image(cut_sps, timestamp += 3000), false, 0), WEBRTC_VIDEO_CODEC_ERROR);
  decoder_.Decode(Image(flipped, timestamp += 3000), false, 0);
  // The flipped unit may or may not have given a picture; clearing makes the final count
  // independent of that.
  decoded_.frames.clear();
  // Clean decoding resumes at unit 4. With the 12 units of this fixture, units 4 to 11 must give 8
  // pictures, one each.
  for (size_t i = 4; i < units.size(); ++i) {
    EXPECT_EQ(decoder_.Decode(Image(units[i].annex_b, timestamp += 3000, units[i].irap), false, 0),
              WEBRTC_VIDEO_CODEC_OK)
        << i;
  }
  EXPECT_EQ(decoded_.frames.size(), units.size() - 4);
}

TEST(ExtractH265ColorSpace, CodePointsTheEngineKnows) {
  // No codec is opened: the test sets just the four color fields on the context.
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  ASSERT_TRUE(context);
  struct Case {
    // Plain integers let the table hold code points that have no enumerator, such as the reserved
    // 3.
    int primaries, transfer, matrix, range;
    ColorSpace expected;
  };
  using P = ColorSpace::PrimaryID;
  using T = ColorSpace::TransferID;
  using M = ColorSpace::MatrixID;
  using R = ColorSpace::RangeID;
  const Case cases[] = {
      {1, 1, 1, AVCOL_RANGE_MPEG, ColorSpace(P::kBT709, T::kBT709, M::kBT709, R::kLimited)},
      {9, 16, 9, AVCOL_RANGE_JPEG, ColorSpace(P::kBT2020, T::kSMPTEST2084, M::kBT2020_NCL, R::kFull)},
      {22, 18, 0, AVCOL_RANGE_UNSPECIFIED, ColorSpace(P::kJEDECP22, T::kARIB_STD_B67, M::kRGB, R::kInvalid)},
      {2, 2, 2, AVCOL_RANGE_MPEG, ColorSpace(P::kUnspecified, T::kUnspecified, M::kUnspecified, R::kLimited)},
      // Reserved and newer code points the engine has no name for.
      {3, 3, 3, AVCOL_RANGE_MPEG, ColorSpace(P::kUnspecified, T::kUnspecified, M::kUnspecified, R::kLimited)},
      {13, 19, 12, AVCOL_RANGE_NB, ColorSpace(P::kUnspecified, T::kUnspecified, M::kUnspecified, R::kInvalid)},
      {12, 4, 11, AVCOL_RANGE_JPEG, ColorSpace(P::kSMPTEST432, T::kGAMMA22, M::kSMPTE2085, R::kFull)},
  };
  for (const Case& c : cases) {
    context->color_primaries = static_cast<AVColorPrimaries>(c.primaries);
    context->color_trc = static_cast<AVColorTransferCharacteristic>(c.transfer);
    context->colorspace = static_cast<AVColorSpace>(c.matrix);
    context->color_range = static_cast<AVColorRange>(c.range);
    // The message prints the three code points, since a bare comparison would not tell which row
    // failed.
    EXPECT_TRUE(ExtractH265ColorSpace(context) == c.expected) << c.primaries << " " << c.transfer << " " << c.matrix;
  }
  avcodec_free_context(&context);
}

}  // namespace
}  // namespace webrtc
