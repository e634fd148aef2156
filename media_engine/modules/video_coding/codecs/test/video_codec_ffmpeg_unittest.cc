// ffmpeg on the other side: it decodes what our encoders make, and we decode its libx264 output.
#include <gtest/gtest.h>

#include <memory>

#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"
#include "test/peer_skip.h"

namespace webrtc {
namespace {

using test::CodecSettings;
using test::DecodedCollector;
using test::EncodedCollector;
using test::EncoderSettings;
using test::MovingPattern;
using test::PatternFrame;
using test::Psnr;
using test::TempDir;

// Checks both directions against the ffmpeg command line tool. Pattern frames go through our
// encoders into a file that ffmpeg decodes to raw I420, or through ffmpeg's libx264 into access
// units that our H.264 decoder takes. Either way, output frame n is compared with pattern n by
// PSNR, so the tests assert the frame count before they compare. Intermediate files live in dir_,
// and without ffmpeg the tests are skipped.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
// One and a half seconds at 30 fps, or three key frame intervals of the 15 frames set for libx264
// below.
constexpr int kFrames = 45;

class FfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::FfmpegAvailable()) SKIP_WITHOUT_PEER("ffmpeg not installed");
    ASSERT_FALSE(dir_.path().empty());
  }

  // ffmpeg decodes `input` to raw I420; the frames are compared with the pattern.
  void ExpectFfmpegDecodes(const std::string& input, const std::string& demuxer) {
    // The same file is used for each call within a test; -y lets ffmpeg overwrite the previous
    // result without asking.
    const std::string raw = dir_.File("decoded.yuv");
    ASSERT_EQ(0, test::RunCommand("ffmpeg -hide_banner -loglevel error -y -f " + demuxer + " -i '" + input +
                                  "' -f rawvideo -pix_fmt yuv420p '" + raw + "'"));
    // The raw file has no headers and is cut by size alone: 640 × 360 × 3 / 2 = 345600 bytes per
    // frame.
    std::vector<rtc::scoped_refptr<I420Buffer>> frames = test::FromRawI420(test::ReadFile(raw), kWidth, kHeight);
    ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
    // The comparison starts at frame 5; the frames before it are just counted.
    for (int i = 5; i < kFrames; ++i) EXPECT_GT(Psnr(*MovingPattern(kWidth, kHeight, i), *frames[i]), 35.0) << i;
  }

  TempDir dir_;
};

TEST_F(FfmpegTest, FfmpegDecodesOurH264AnnexB) {
  for (const char* mode : {"1", "0"}) {
    cricket::VideoCodec sdp(cricket::kH264CodecName);
    sdp.SetParam(cricket::kH264FmtpPacketizationMode, mode);
    // The sink outlives the encoder: a hardware encoder's thread may still deliver when a check returns early.
    EncodedCollector sink;
    std::unique_ptr<H264Encoder> encoder = H264Encoder::Create(sdp);
    VideoCodec settings = CodecSettings(kVideoCodecH264, kWidth, kHeight, 1200, kFps);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&settings, EncoderSettings()));
    encoder->RegisterEncodeCompleteCallback(&sink);
    std::vector<uint8_t> annex_b;
    // A few in flight, as a camera's frames come: a hardware encoder refuses a long backlog.
    for (int i = 0; i < kFrames; ++i) {
      const size_t sent = static_cast<size_t>(i);
      if (sent >= test::kMaxFramesInFlight) {
        ASSERT_TRUE(sink.WaitForFrames(sent - test::kMaxFramesInFlight + 1)) << i;
      }
      // Frame 20 is requested as a key frame in mid-stream. Frame 0 is requested as a delta,
      // although decoding can start at a key frame alone, so the encoder has to make it one by
      // itself.
      std::vector<VideoFrameType> types{i == 20 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->Encode(PatternFrame(kWidth, kHeight, i, kFps), &types)) << i;
    }
    ASSERT_TRUE(sink.WaitForFrames(kFrames));
    ASSERT_EQ(static_cast<size_t>(kFrames), sink.frames.size());
    // Plain concatenation gives a valid stream because each Annex B image brings its own start
    // codes.
    for (const auto& f : sink.frames) annex_b.insert(annex_b.end(), f.image.data(), f.image.data() + f.image.size());
    const std::string file = dir_.File(std::string("ours_mode") + mode + ".h264");
    ASSERT_TRUE(test::WriteFile(file, annex_b));
    // ExpectFfmpegDecodes is shared, so the trace tells which mode a failure inside it belongs to.
    SCOPED_TRACE(std::string("packetization-mode ") + mode);
    ExpectFfmpegDecodes(file, "h264");
  }
}

TEST_F(FfmpegTest, FfmpegDecodesOurVp8) {
  std::unique_ptr<VideoEncoder> encoder = VP8Encoder::Create();
  VideoCodec settings = CodecSettings(kVideoCodecVP8, kWidth, kHeight, 1200, kFps);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&settings, EncoderSettings()));
  EncodedCollector sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  // There is no waiting between frames, and the count is checked right after the loop, so the VP8
  // encoder has to deliver each frame before that.
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->Encode(PatternFrame(kWidth, kHeight, i, kFps), nullptr));
  ASSERT_EQ(static_cast<size_t>(kFrames), sink.frames.size());
  std::vector<EncodedImage> images;
  for (const auto& f : sink.frames) images.push_back(f.image);
  const std::string file = dir_.File("ours.ivf");
  // VP8 frames have no start codes; the IVF container supplies the frame boundaries and the
  // picture size that ffmpeg needs.
  ASSERT_TRUE(test::WriteFile(file, test::WriteIvf(images, kWidth, kHeight, kFps)));
  ExpectFfmpegDecodes(file, "ivf");
}

// libx264 in several profiles, cut into access units, through our decoder.
TEST_F(FfmpegTest, WeDecodeLibx264) {
  // Kept in memory as well as written to the file, because the decoded frames are compared with it
  // at the end.
  std::vector<rtc::scoped_refptr<I420Buffer>> source;
  for (int i = 0; i < kFrames; ++i) source.push_back(MovingPattern(kWidth, kHeight, i));
  const std::string raw = dir_.File("source.yuv");
  ASSERT_TRUE(test::WriteFile(raw, test::ToRawI420(source)));

  // With a constant quantizer (and no I/P/B or adaptive offsets) every slice carries it: the decoder must
  // report exactly that.
  const char* kConstantQp = " -qp 24 -x264-params ipratio=1.0:pbratio=1.0:aq-mode=0";
  // kConstantQp ends inside the x264 parameter list, so a row can extend it by appending
  // ":slices=2".
  struct Case {
    const char* name;
    std::string options;
    int expected_qp;  // -1: only checks the reported values are in range
  } cases[] = {
      {"baseline", "-crf 18 -profile:v baseline -pix_fmt yuv420p", -1},
      {"main, delimiters", "-crf 18 -profile:v main -pix_fmt yuv420p -x264-params aud=1", -1},
      {"high, two slices", "-crf 18 -profile:v high -pix_fmt yuv420p -x264-params slices=2", -1},
      {"high 4:4:4 (converted)", "-crf 18 -profile:v high444 -pix_fmt yuv444p", -1},
      {"baseline, constant qp", std::string("-profile:v baseline -pix_fmt yuv420p") + kConstantQp, 24},
      {"main (CABAC), constant qp", std::string("-profile:v main -pix_fmt yuv420p") + kConstantQp + ":slices=2", 24},
      {"high 4:4:4, constant qp", std::string("-profile:v high444 -pix_fmt yuv444p") + kConstantQp, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.File("x264.h264");
    // "-bf 0" rules out B pictures, so output order equals input order and index i means the same
    // frame on both sides. "-g 15" puts key frames at 0, 15 and 30. The input is 4:2:0 in every
    // row; the 4:4:4 rows have ffmpeg convert it before encoding.
    ASSERT_EQ(0, test::RunCommand("ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " +
                                  std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " +
                                  std::to_string(kFps) + " -i '" + raw + "' -c:v libx264 -preset veryfast " +
                                  "-tune zerolatency -bf 0 -g 15 " + c.options + " -f h264 '" + out + "'"));
    std::vector<EncodedImage> units = test::SplitAnnexB(test::ReadFile(out));
    // One unit per frame is required also for the rows with delimiters or two slices, so the split
    // must go by access unit and not by NAL unit.
    ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
    EXPECT_EQ(VideoFrameType::kVideoFrameKey, units[0]._frameType);
    EXPECT_EQ(VideoFrameType::kVideoFrameKey, units[15]._frameType);
    EXPECT_EQ(VideoFrameType::kVideoFrameDelta, units[1]._frameType);

    DecodedCollector decoded;  // outlives the decoder, as the sink above
    std::unique_ptr<H264Decoder> decoder = H264Decoder::Create();
    const VideoCodec settings = CodecSettings(kVideoCodecH264, kWidth, kHeight, 1200, kFps);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->InitDecode(&settings, 1));
    decoder->RegisterDecodeCompleteCallback(&decoded);
    // One at a time, as a call's frames come: a hardware decoder refuses a long backlog.
    for (size_t i = 0; i < units.size(); ++i) {
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->Decode(units[i], false, 0)) << i;
      // Waiting for picture i + 1 right after unit i works because nothing is reordered; a decoder
      // that held a picture back would fail here.
      ASSERT_TRUE(decoded.WaitForFrames(i + 1)) << i;
    }
    ASSERT_EQ(static_cast<size_t>(kFrames), decoded.frames.size());
    for (int i = 0; i < kFrames; ++i) {
      // The timestamps were set when the stream was split; they must pass through the decoder
      // unchanged.
      EXPECT_EQ(units[i].Timestamp(), decoded.frames[i].timestamp());
      EXPECT_GT(Psnr(*source[i], *decoded.frames[i].video_frame_buffer()->ToI420()), 35.0) << i;
      if (c.expected_qp >= 0) {
        // Comparing optionals makes a missing QP a failure here, while the branch below accepts a
        // missing one.
        EXPECT_EQ(std::optional<uint8_t>(c.expected_qp), decoded.qps[i]) << i;
      } else if (decoded.qps[i]) {
        // 51 is the highest QP of 8-bit H.264.
        EXPECT_LE(*decoded.qps[i], 51) << i;
      }
    }
  }
}

}  // namespace
}  // namespace webrtc
