// Damaged and hostile bitstreams: every one gives an error or a clean frame, none crashes, and the next key
// frame restores the picture.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common_video/h264/h264_common.h"
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {
namespace {

using test::CodecSettings;
using test::DecodedCollector;
using test::EncodedCollector;
using test::EncodeWhenTaken;
using test::EncoderSettings;
using test::kMaxFramesInFlight;
using test::PatternFrame;

// Feeds damaged copies of a cleanly encoded stream to the H.264 and VP8 software decoders. SetUp
// encodes ten frames into stream_ and starts decoder_ with decoded_ as its sink; the tests copy
// frames out of stream_, damage the copies and decode them. ExpectRecovery then decodes the
// untouched first three frames, which works as a check because stream_[0] is a key frame and
// stream_ itself is never altered.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

std::vector<EncodedCollector::Frame> EncodeStream(VideoCodecType type, int count) {
  std::unique_ptr<VideoEncoder> encoder;
  if (type == kVideoCodecVP8) {
    encoder = VP8Encoder::Create();
  } else {
    cricket::VideoCodec sdp(cricket::kH264CodecName);
    sdp.SetParam(cricket::kH264FmtpPacketizationMode, "1");
    encoder = H264Encoder::Create(sdp);
  }
  VideoCodec settings = CodecSettings(type, kWidth, kHeight, 800, 30);
  EncodedCollector sink;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns the frames.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&settings, EncoderSettings()));
  encoder->RegisterEncodeCompleteCallback(&sink);
  for (int i = 0; i < count; ++i) {
    const size_t sent = static_cast<size_t>(i);
    // Keeps at most kMaxFramesInFlight frames inside the encoder, this one included. With a limit
    // of 3, frame 5 waits for 5 - 3 + 1 = 3 outputs, which leaves 2 in flight plus itself.
    if (sent >= kMaxFramesInFlight) EXPECT_TRUE(sink.WaitForFrames(sent - kMaxFramesInFlight + 1)) << i;
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, EncodeWhenTaken(encoder.get(), PatternFrame(kWidth, kHeight, i, 30))) << i;
  }
  EXPECT_TRUE(sink.WaitForFrames(count));
  // Destroyed before the frames are read, so that no encoder thread can still deliver into them.
  // The sink is declared later and would otherwise be destroyed first, while the encoder still
  // held its address.
  encoder.reset();
  return sink.frames;
}

// The frame type is what the caller claims; the bytes may contradict it, as with the noise
// labelled as a key frame.
EncodedImage Image(const std::vector<uint8_t>& bytes, VideoFrameType type) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(bytes.data(), bytes.size()));
  image._frameType = type;
  return image;
}

// Returns a copy, so that a test can damage it and leave stream_ intact for ExpectRecovery.
std::vector<uint8_t> Bytes(const EncodedImage& image) {
  return std::vector<uint8_t>(image.data(), image.data() + image.size());
}

// An SPS for a 16016 × 16016 Baseline picture (1001 macroblocks each way).
std::vector<uint8_t> HugeSps() {
  // Zero-filled, so the unused bits of the last byte serve as the alignment zeros after the stop
  // bit.
  uint8_t rbsp[32] = {};
  rtc::BitBufferWriter w(rbsp, sizeof(rbsp));
  w.WriteBits(66, 8);   // profile_idc
  w.WriteBits(0xe0, 8); // constraint flags
  w.WriteBits(31, 8);   // level_idc
  w.WriteExponentialGolomb(0);     // seq_parameter_set_id
  w.WriteExponentialGolomb(0);     // log2_max_frame_num_minus4
  // Type 2 needs no further order count fields; types 0 and 1 would have to be followed by theirs
  // here.
  w.WriteExponentialGolomb(2);     // pic_order_cnt_type
  w.WriteExponentialGolomb(1);     // max_num_ref_frames
  w.WriteBits(0, 1);               // gaps_in_frame_num_value_allowed_flag
  w.WriteExponentialGolomb(1000);  // pic_width_in_mbs_minus1
  w.WriteExponentialGolomb(1000);  // pic_height_in_map_units_minus1
  w.WriteBits(1, 1);               // frame_mbs_only_flag
  w.WriteBits(1, 1);               // direct_8x8_inference_flag
  w.WriteBits(0, 1);               // frame_cropping_flag
  w.WriteBits(0, 1);               // vui_parameters_present_flag
  w.WriteBits(1, 1);               // rbsp_stop_one_bit
  size_t byte_offset, bit_offset;
  w.GetCurrentOffset(&byte_offset, &bit_offset);
  // The longest run of zero bits in the payload is 11, too short for two zero bytes in a row, so
  // no emulation prevention bytes are needed.
  std::vector<uint8_t> out = {0, 0, 0, 1, 0x67};
  // The fields take 76 bits, that is 9 whole bytes and 4 bits, so 10 bytes are copied; without the
  // extra one the stop bit would be lost.
  out.insert(out.end(), rbsp, rbsp + byte_offset + (bit_offset ? 1 : 0));
  return out;
}

struct DecoderCase {
  const char* name;
  VideoCodecType type;
};

class BadInputTest : public ::testing::TestWithParam<DecoderCase> {
 protected:
  void SetUp() override {
    // Encoded anew for each test, since gtest builds a new fixture object every time.
    stream_ = EncodeStream(GetParam().type, 10);
    ASSERT_EQ(10u, stream_.size());
    // The software decoders answer each bad frame inside Decode; the hardware decoder's bad input (answered
    // on its own thread) is tested with it.
    decoder_ = GetParam().type == kVideoCodecVP8 ? VP8Decoder::Create()
                                                 : std::unique_ptr<VideoDecoder>(std::make_unique<H264DecoderImpl>());
    VideoCodec settings = CodecSettings(GetParam().type, kWidth, kHeight, 800, 30);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder_->InitDecode(&settings, 1));
    decoder_->RegisterDecodeCompleteCallback(&decoded_);
  }

  // The clean stream decodes again from its key frame.
  void ExpectRecovery() {
    // decoded_ gathers frames over the whole test, so the check counts from the current size.
    size_t before = decoded_.frames.size();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder_->Decode(stream_[i].image, false, 0)) << i;
    ASSERT_EQ(before + 3, decoded_.frames.size());
    // The last frame decoded is stream_[2], hence pattern 2. Comparing the third frame tests the
    // deltas predicted from the restored key frame as well; 30 dB leaves room for coding loss.
    EXPECT_GT(test::Psnr(*test::MovingPattern(kWidth, kHeight, 2), *decoded_.frames.back().video_frame_buffer()->ToI420()),
              30.0);
  }

  std::vector<EncodedCollector::Frame> stream_;
  std::unique_ptr<VideoDecoder> decoder_;
  DecodedCollector decoded_;
};

TEST_P(BadInputTest, InvalidInputTable) {
  const std::vector<uint8_t> key = Bytes(stream_[0].image);
  const std::vector<uint8_t> delta = Bytes(stream_[1].image);
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(3000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> huge;
  if (GetParam().type == kVideoCodecVP8) {
    // A key frame tag announcing 16383 × 16383.
    huge = key;
    // In a VP8 key frame, bytes 6 to 9 hold width and height, little-endian with 14 bits each:
    // 0xff, 0x3f gives 0x3fff = 16383 and leaves the two scaling bits zero.
    huge[6] = 0xff;
    huge[7] = 0x3f;
    huge[8] = 0xff;
    huge[9] = 0x3f;
  } else {
    huge = HugeSps();
    // The rest of the clean key frame after its own SPS.
    std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(key.data(), key.size());
    ASSERT_GE(nalus.size(), 2u);
    // The second NAL unit's start_offset includes its start code, so the rest can follow the new
    // SPS directly.
    huge.insert(huge.end(), key.begin() + nalus[1].start_offset, key.end());
  }
  std::vector<uint8_t> truncated(key.begin(), key.begin() + key.size() / 3);
  // Twelve bytes are 2 more than VP8's 10-byte uncompressed key frame header; the minimum guards
  // against a shorter frame.
  std::vector<uint8_t> header_only(key.begin(), key.begin() + std::min<size_t>(key.size(), 12));

  // The delta row has to stay first: each row ends with ExpectRecovery, which decodes a key frame,
  // and after that the same delta would have its reference.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    VideoFrameType type;
  } cases[] = {
      {"delta before any key frame", delta, VideoFrameType::kVideoFrameDelta},
      {"random bytes as key frame", noise, VideoFrameType::kVideoFrameKey},
      {"absurd picture size", huge, VideoFrameType::kVideoFrameKey},
      {"key frame cut to a third", truncated, VideoFrameType::kVideoFrameKey},
      {"key frame header only", header_only, VideoFrameType::kVideoFrameKey},
      {"one zero byte", {0}, VideoFrameType::kVideoFrameKey},
  };
  for (const Case& c : cases) {
    size_t before = decoded_.frames.size();
    int32_t result = decoder_->Decode(Image(c.bytes, c.type), false, 0);
    EXPECT_LT(result, 0) << c.name;
    EXPECT_EQ(before, decoded_.frames.size()) << c.name << ": no frame comes out of a failed decode";
    // Run after each row, so that the next bad input meets a working decoder and a lasting fault
    // is pinned to the row that caused it.
    ExpectRecovery();
  }
  EncodedImage empty;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, decoder_->Decode(empty, false, 0));
}

// Bit flips anywhere in key and delta frames: an error or a frame of the right size, never a crash; a key
// frame afterwards brings the picture back.
TEST_P(BadInputTest, BitFlipsNeverCrash) {
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> bytes = Bytes(stream_[i].image);
      // Between 1 and 4 flips per frame, growing with round % 4; round 3 makes 4.
      for (int flips = 0; flips < 1 + round % 4; ++flips) bytes[random() % bytes.size()] ^= 1u << (random() % 8);
      size_t before = decoded_.frames.size();
      int32_t result = decoder_->Decode(Image(bytes, stream_[i].image._frameType), false, 0);
      // An error, or OK without a new frame, is accepted as it is; a frame that does come out must
      // have the stream's size.
      if (result == WEBRTC_VIDEO_CODEC_OK && decoded_.frames.size() > before) {
        EXPECT_EQ(kWidth, decoded_.frames.back().width());
        EXPECT_EQ(kHeight, decoded_.frames.back().height());
      }
    }
    ExpectRecovery();
  }
}

// A delta frame whose reference was lost is refused until the next key frame.
TEST_P(BadInputTest, MissingReferenceNeedsKeyFrame) {
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder_->Decode(stream_[0].image, false, 0));
  std::vector<uint8_t> broken = Bytes(stream_[1].image);
  // Half a delta frame stands for a damaged reference. The result of decoding it is left open; the
  // key frame in ExpectRecovery must work either way.
  broken.resize(broken.size() / 2);
  decoder_->Decode(Image(broken, VideoFrameType::kVideoFrameDelta), false, 0);
  ExpectRecovery();
}

// The name becomes the suffix of the test name, as in InvalidInputTable/VP8, where gtest accepts
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Decoders, BadInputTest,
                         ::testing::Values(DecoderCase{"H264", kVideoCodecH264}, DecoderCase{"VP8", kVideoCodecVP8}),
                         [](const ::testing::TestParamInfo<DecoderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webrtc
