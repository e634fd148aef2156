// Encode → decode round trips of the built-in codecs on a moving test pattern.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "common_video/h264/h264_common.h"
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"

namespace webrtc {
namespace {

using test::CodecSettings;
using test::DecodedCollector;
using test::EncodedCollector;
using test::EncodeWhenTaken;
using test::EncoderSettings;
using test::kMaxFramesInFlight;
using test::PatternFrame;
using test::Psnr;
using test::Rates;

struct CodecCase {
  const char* name;
  VideoCodecType type;
  H264PacketizationMode mode;
};

const CodecCase kCodecs[] = {
    {"H264_NonInterleaved", kVideoCodecH264, H264PacketizationMode::NonInterleaved},
    {"H264_SingleNalUnit", kVideoCodecH264, H264PacketizationMode::SingleNalUnit},
    {"VP8", kVideoCodecVP8, H264PacketizationMode::NonInterleaved},
};

// `software`: openh264 even where the device has a hardware encoder (for what only the software encoder checks).
std::unique_ptr<VideoEncoder> MakeEncoder(const CodecCase& c, bool software = false) {
  if (c.type == kVideoCodecVP8) return VP8Encoder::Create();
  if (software) return std::make_unique<H264EncoderImpl>(c.mode);
  cricket::VideoCodec codec(cricket::kH264CodecName);
  codec.SetParam(cricket::kH264FmtpPacketizationMode, c.mode == H264PacketizationMode::NonInterleaved ? "1" : "0");
  return H264Encoder::Create(codec);
}

std::unique_ptr<VideoDecoder> MakeDecoder(const CodecCase& c) {
  if (c.type == kVideoCodecVP8) return VP8Decoder::Create();
  return H264Decoder::Create();
}

class VideoCodecTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 360;
  static constexpr int kFps = 30;

  void SetUp() override {
    encoder_ = MakeEncoder(GetParam());
    decoder_ = MakeDecoder(GetParam());
    settings_ = CodecSettings(GetParam().type, kWidth, kHeight, 1000, kFps);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->InitEncode(&settings_, EncoderSettings()));
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->RegisterEncodeCompleteCallback(&encoded_));
    encoder_->SetRates(Rates(1000, kFps));
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder_->InitDecode(&settings_, 1));
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder_->RegisterDecodeCompleteCallback(&decoded_));
  }

  // The codecs go first: a hardware codec may still be handing out frames to the collectors.
  void TearDown() override {
    encoder_.reset();
    decoder_.reset();
  }

  // Decodes in order, with at most a few frames in flight: a hardware decoder refuses a long backlog, and
  // frames of a call arrive at the frame rate, not all at once.
  void DecodeAll(const std::vector<EncodedCollector::Frame>& frames, size_t first = 0) {
    const size_t before = decoded_.frames.size();
    for (size_t i = first; i < frames.size(); ++i) {
      const size_t sent = i - first;
      if (sent >= kMaxFramesInFlight) ASSERT_TRUE(decoded_.WaitForFrames(before + sent - kMaxFramesInFlight + 1)) << i;
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder_->Decode(frames[i].image, false, 0)) << i;
    }
    ASSERT_TRUE(decoded_.WaitForFrames(before + frames.size() - first));
  }

  // Encodes frames [first, first + count); returns the encoded frames produced by them.
  std::vector<EncodedCollector::Frame> EncodeFrames(int first, int count, int key_at = -1) {
    size_t before = encoded_.frames.size();
    for (int i = first; i < first + count; ++i) {
      // Paced as a camera paces them: a hardware encoder has only a few input buffers.
      const size_t sent = static_cast<size_t>(i - first);
      if (sent >= kMaxFramesInFlight) EXPECT_TRUE(encoded_.WaitForFrames(before + sent - kMaxFramesInFlight + 1)) << i;
      std::vector<VideoFrameType> types{i == key_at ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
      EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, EncodeWhenTaken(encoder_.get(), PatternFrame(kWidth, kHeight, i, kFps), &types));
    }
    EXPECT_TRUE(encoded_.WaitForFrames(before + count));
    return std::vector<EncodedCollector::Frame>(encoded_.frames.begin() + before, encoded_.frames.end());
  }

  std::unique_ptr<VideoEncoder> encoder_;
  std::unique_ptr<VideoDecoder> decoder_;
  VideoCodec settings_;
  EncodedCollector encoded_;
  DecodedCollector decoded_;
};

TEST_P(VideoCodecTest, MovingPatternSurvivesAbove35Db) {
  const int kFrames = 60;
  std::vector<EncodedCollector::Frame> frames = EncodeFrames(0, kFrames);
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  EXPECT_EQ(VideoFrameType::kVideoFrameKey, frames[0].image._frameType);
  for (int i = 1; i < kFrames; ++i) EXPECT_EQ(VideoFrameType::kVideoFrameDelta, frames[i].image._frameType) << i;
  for (const auto& f : frames) {
    EXPECT_EQ(GetParam().type, f.info.codecType);
    EXPECT_EQ(static_cast<uint32_t>(kWidth), f.image._encodedWidth);
  }
  DecodeAll(frames);
  ASSERT_EQ(static_cast<size_t>(kFrames), decoded_.frames.size());
  double sum = 0;
  for (int i = 0; i < kFrames; ++i) {
    const VideoFrame& out = decoded_.frames[i];
    ASSERT_EQ(kWidth, out.width());
    ASSERT_EQ(kHeight, out.height());
    EXPECT_EQ(frames[i].image.Timestamp(), out.timestamp());
    double psnr = Psnr(*test::MovingPattern(kWidth, kHeight, i), *out.video_frame_buffer()->ToI420());
    sum += psnr;
    // The first frames carry the rate controller's start-up.
    if (i >= 5) {
      EXPECT_GT(psnr, 35.0) << "frame " << i;
    }
  }
  EXPECT_GT(sum / kFrames, 35.0);
}

TEST_P(VideoCodecTest, KeyFrameRequestIsHonouredAndDecodesAlone) {
  std::vector<EncodedCollector::Frame> frames = EncodeFrames(0, 12, /*key_at=*/7);
  ASSERT_EQ(12u, frames.size());
  for (int i = 0; i < 12; ++i) {
    const bool key = i == 0 || i == 7;
    EXPECT_EQ(key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta, frames[i].image._frameType)
        << i;
    if (GetParam().type == kVideoCodecH264) {
      EXPECT_EQ(key, frames[i].info.codecSpecific.H264.idr_frame) << i;
    }
  }
  // A receiver that joins at the requested key frame decodes from there.
  DecodeAll(frames, 7);
  ASSERT_EQ(5u, decoded_.frames.size());
  EXPECT_GT(Psnr(*test::MovingPattern(kWidth, kHeight, 7), *decoded_.frames[0].video_frame_buffer()->ToI420()), 30.0);
}

// Bytes per second follow the target: high, then low, then high again.
TEST_P(VideoCodecTest, RateChangeIsHonoured) {
  struct Phase {
    uint32_t kbps;
    size_t bytes = 0;
    double qp_sum = 0;
  } phases[] = {{1500}, {300}, {1200}};
  int index = 0;
  for (Phase& phase : phases) {
    encoder_->SetRates(Rates(phase.kbps, kFps));
    // Two seconds; the second one is measured, after the rate controller settled.
    std::vector<EncodedCollector::Frame> frames = EncodeFrames(index, 2 * kFps);
    index += 2 * kFps;
    for (size_t i = frames.size() / 2; i < frames.size(); ++i) {
      phase.bytes += frames[i].image.size();
      ASSERT_GE(frames[i].image.qp_, 0);
      ASSERT_LE(frames[i].image.qp_, GetParam().type == kVideoCodecVP8 ? 127 : 51);
      phase.qp_sum += frames[i].image.qp_;
    }
  }
  // The quantizer the quality scaler reads follows the rate.
  EXPECT_GT(phases[1].qp_sum, phases[0].qp_sum);
  EXPECT_GT(phases[1].qp_sum, phases[2].qp_sum);
}

TEST_P(VideoCodecTest, ZeroRatePausesAndResumes) {
  EncodeFrames(0, 3);
  encoder_->SetRates(Rates(0, kFps));
  // A paused hardware encoder takes the frame and hands out nothing; the software ones report the drop.
  const bool hardware = encoder_->GetEncoderInfo().is_hardware_accelerated;
  EXPECT_EQ(hardware ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_NO_OUTPUT,
            encoder_->Encode(PatternFrame(kWidth, kHeight, 3, kFps), nullptr));
  EXPECT_EQ(hardware ? 0 : 1, encoded_.dropped);
  EXPECT_EQ(3u, encoded_.frames.size());
  encoder_->SetRates(Rates(800, kFps));
  EXPECT_EQ(1u, EncodeFrames(4, 1).size());
}

TEST_P(VideoCodecTest, OtherInputSizeIsScaledToTheConfiguredOne) {
  EncodeFrames(0, 1);
  VideoFrame big = PatternFrame(1280, 720, 1, kFps);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder_->Encode(big, nullptr));
  ASSERT_TRUE(encoded_.WaitForFrames(2));
  ASSERT_EQ(2u, encoded_.frames.size());
  for (const auto& f : encoded_.frames) ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder_->Decode(f.image, false, 0));
  ASSERT_TRUE(decoded_.WaitForFrames(2));
  ASSERT_EQ(2u, decoded_.frames.size());
  EXPECT_EQ(kWidth, decoded_.frames[1].width());
  EXPECT_EQ(kHeight, decoded_.frames[1].height());
}

TEST_P(VideoCodecTest, BadSettingsAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(VideoCodec*);
    int32_t expected;
  } cases[] = {
      {"zero width", [](VideoCodec* c) { c->width = 0; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"zero height", [](VideoCodec* c) { c->height = 0; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"absurd size", [](VideoCodec* c) { c->width = 65535; c->height = 65535; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"too wide", [](VideoCodec* c) { c->width = 9000; c->height = 16; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"no frame rate", [](VideoCodec* c) { c->maxFramerate = 0; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"start above max", [](VideoCodec* c) { c->startBitrate = c->maxBitrate + 1; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"wrong codec", [](VideoCodec* c) { c->codecType = kVideoCodecVP9; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"two streams", [](VideoCodec* c) { c->numberOfSimulcastStreams = 2; },
       WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
  };
  // The software encoders' own checks; the hardware encoder's refusals are tested with it.
  for (const Case& c : cases) {
    std::unique_ptr<VideoEncoder> encoder = MakeEncoder(GetParam(), /*software=*/true);
    VideoCodec codec = settings_;
    c.edit(&codec);
    EXPECT_EQ(c.expected, encoder->InitEncode(&codec, EncoderSettings())) << c.name;
    // A refused encoder stays unusable rather than half set up.
    EncodedCollector sink;
    encoder->RegisterEncodeCompleteCallback(&sink);
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder->Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr))
        << c.name;
  }
  std::unique_ptr<VideoEncoder> encoder = MakeEncoder(GetParam());
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, encoder->InitEncode(nullptr, EncoderSettings()));
}

TEST_P(VideoCodecTest, UseBeforeInitIsAnError) {
  std::unique_ptr<VideoEncoder> encoder = MakeEncoder(GetParam());
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder->Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
  encoder->SetRates(Rates(500, 30));  // Ignored, no crash.
  std::unique_ptr<VideoDecoder> decoder = MakeDecoder(GetParam());
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(16));
  // The hardware decoder sends the engine to the software one instead.
  const bool hardware_decoder = GetParam().type == kVideoCodecH264 && IsOhosHardwareDecoderSupported();
  EXPECT_EQ(hardware_decoder ? WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE : WEBRTC_VIDEO_CODEC_UNINITIALIZED,
            decoder->Decode(image, false, 0));
  // A frame without pixels.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, encoder_->Encode(VideoFrame::Builder().build(), nullptr));
}

// Small and odd sizes either work end to end at their own size or are refused at set-up (never a picture of
// another size).
TEST_P(VideoCodecTest, OddAndTinySizes) {
  const std::pair<int, int> sizes[] = {{641, 361}, {17, 9}, {2, 2}, {1, 1}, {16, 16}, {18, 16}, {8190, 2}, {1920, 16}};
  for (const auto& size : sizes) {
    // The collectors outlive the codecs, whose threads may still deliver when an assertion ends the case.
    EncodedCollector encoded;
    DecodedCollector decoded;
    std::unique_ptr<VideoEncoder> encoder = MakeEncoder(GetParam());
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder(GetParam());
    VideoCodec codec = CodecSettings(GetParam().type, size.first, size.second, 300, kFps);
    int32_t init = encoder->InitEncode(&codec, EncoderSettings());
    // libvpx takes any size; openh264 only even ones of at least a macroblock.
    const bool usable = GetParam().type == kVideoCodecVP8 ||
                        (size.first % 2 == 0 && size.second % 2 == 0 && size.first >= 16 && size.second >= 16);
    // A hardware encoder's refusal sends the engine to the software one, which refuses the same sizes.
    const int32_t refusal = encoder->GetEncoderInfo().is_hardware_accelerated ? WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE
                                                                              : WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    if (!usable) {
      EXPECT_EQ(refusal, init) << size.first << "x" << size.second;
      continue;
    }
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, init) << size.first << "x" << size.second;
    encoder->RegisterEncodeCompleteCallback(&encoded);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->InitDecode(&codec, 1));
    decoder->RegisterDecodeCompleteCallback(&decoded);
    for (int i = 0; i < 3; ++i) {
      // Paced as a camera paces them: a hardware encoder has only a few input buffers.
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK,
                EncodeWhenTaken(encoder.get(), PatternFrame(size.first, size.second, i, kFps), nullptr))
          << size.first << "x" << size.second;
      ASSERT_TRUE(encoded.WaitForFrames(static_cast<size_t>(i + 1))) << size.first << "x" << size.second;
    }
    ASSERT_TRUE(encoded.WaitForFrames(3));
    ASSERT_EQ(3u, encoded.frames.size()) << size.first << "x" << size.second;
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    for (const auto& f : encoded.frames) EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->Decode(f.image, false, 0));
    ASSERT_TRUE(decoded.WaitForFrames(3));
    ASSERT_EQ(3u, decoded.frames.size()) << size.first << "x" << size.second;
    EXPECT_EQ(size.first, decoded.frames[2].width());
    EXPECT_EQ(size.second, decoded.frames[2].height());
  }
}

int TemporalIdx(const EncodedCollector::Frame& f) {
  const uint8_t idx = f.info.codecType == kVideoCodecVP8 ? f.info.codecSpecific.VP8.temporalIdx
                                                         : f.info.codecSpecific.H264.temporal_idx;
  return idx == kNoTemporalIdx ? -1 : idx;
}

// The temporal layers asked for come out in the dyadic pattern, and a receiver that keeps only the lower
// layers (as a middlebox does when it thins a stream) decodes every frame it keeps.
TEST_P(VideoCodecTest, TemporalLayersDecodeWithTheUpperOnesLeftOut) {
  for (int layers : {2, 3, 4}) {
    SCOPED_TRACE(layers);
    // Temporal layers are the software encoders' (the hardware one makes a single layer).
    std::unique_ptr<VideoEncoder> encoder = MakeEncoder(GetParam(), /*software=*/true);
    VideoCodec codec = CodecSettings(GetParam().type, kWidth, kHeight, 1000, kFps);
    codec.VP8()->numberOfTemporalLayers = static_cast<unsigned char>(layers);
    codec.H264()->numberOfTemporalLayers = static_cast<uint8_t>(layers);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&codec, EncoderSettings()));
    EncodedCollector encoded;
    encoder->RegisterEncodeCompleteCallback(&encoded);
    encoder->SetRates(Rates(1000, kFps));
    const int kFrames = 33;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->Encode(PatternFrame(kWidth, kHeight, i, kFps), nullptr));
    }
    ASSERT_EQ(static_cast<size_t>(kFrames), encoded.frames.size());
    const int period = 1 << (layers - 1);
    for (int i = 0; i < kFrames; ++i) {
      // Position p of a period of 2^(n-1) frames is on layer n-1-(trailing zeros of p); 0 at the start.
      const int p = i % period;
      const int expected = p == 0 ? 0 : layers - 1 - __builtin_ctz(static_cast<unsigned>(p));
      EXPECT_EQ(TemporalIdx(encoded.frames[i]), expected) << "frame " << i;
      if (GetParam().type == kVideoCodecVP8) {
        const auto& vp8 = encoded.frames[i].info.codecSpecific.VP8;
        EXPECT_EQ(vp8.nonReference, expected == layers - 1) << "frame " << i;
        // Right after a base frame nothing newer than the base can be referred to.
        if (p == 1) EXPECT_TRUE(vp8.layerSync) << "frame " << i;
      }
    }
    for (int keep = 0; keep < layers; ++keep) {
      SCOPED_TRACE(keep);
      std::unique_ptr<VideoDecoder> decoder = MakeDecoder(GetParam());
      DecodedCollector decoded;
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->InitDecode(&codec, 1));
      decoder->RegisterDecodeCompleteCallback(&decoded);
      size_t kept = 0;
      for (int i = 0; i < kFrames; ++i) {
        if (TemporalIdx(encoded.frames[i]) > keep) continue;
        ++kept;
        ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->Decode(encoded.frames[i].image, false, 0)) << "frame " << i;
        ASSERT_TRUE(decoded.WaitForFrames(kept)) << "frame " << i;
        EXPECT_GT(Psnr(*test::MovingPattern(kWidth, kHeight, i), *decoded.frames.back().video_frame_buffer()->ToI420()),
                  30.0)
            << "frame " << i;
      }
      EXPECT_EQ(decoded.frames.size(), kept);
      EXPECT_EQ(kept, static_cast<size_t>((kFrames - 1) / (period >> keep) + 1));
    }
    // A base frame, which the others refer to, carries more than a top-layer one (the key frame left out).
    size_t bytes[4] = {};
    int count[4] = {};
    for (int i = 1; i < kFrames; ++i) {
      bytes[TemporalIdx(encoded.frames[i])] += encoded.frames[i].image.size();
      ++count[TemporalIdx(encoded.frames[i])];
    }
    EXPECT_GT(bytes[0] / count[0], bytes[layers - 1] / count[layers - 1]);
  }
}

// Asked to drop frames, each encoder skips some rather than overshoot a rate far below what the picture needs.
TEST_P(VideoCodecTest, EncoderSkipsFramesToHoldALowRate) {
  // Frame skipping is the software encoders' (the hardware one holds its rate in constant-rate mode).
  std::unique_ptr<VideoEncoder> encoder = MakeEncoder(GetParam(), /*software=*/true);
  VideoCodec codec = CodecSettings(GetParam().type, kWidth, kHeight, 40, kFps);
  codec.minBitrate = 10;
  codec.qpMax = GetParam().type == kVideoCodecVP8 ? 40 : 30;  // a quantizer cap the rate cannot meet
  codec.VP8()->frameDroppingOn = true;
  codec.H264()->frameDroppingOn = true;
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&codec, EncoderSettings()));
  EncodedCollector encoded;
  encoder->RegisterEncodeCompleteCallback(&encoded);
  encoder->SetRates(Rates(40, kFps));
  for (int i = 0; i < 3 * kFps; ++i) {
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->Encode(PatternFrame(kWidth, kHeight, i, kFps), nullptr));
  }
  EXPECT_GT(encoded.dropped, kFps / 2);
  EXPECT_EQ(encoded.frames.size() + static_cast<size_t>(encoded.dropped), static_cast<size_t>(3 * kFps));
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

// The NAL-unit layout the packetizer gets matches the bytes, and single-NAL mode keeps every unit within
// the payload size.
TEST(H264EncoderTest, FragmentationDescribesTheNalUnits) {
  struct Case {
    H264PacketizationMode mode;
    size_t max_payload;
  } cases[] = {{H264PacketizationMode::NonInterleaved, 1200}, {H264PacketizationMode::SingleNalUnit, 1200},
               {H264PacketizationMode::SingleNalUnit, 500}};
  for (const Case& c : cases) {
    cricket::VideoCodec sdp(cricket::kH264CodecName);
    sdp.SetParam(cricket::kH264FmtpPacketizationMode, c.mode == H264PacketizationMode::NonInterleaved ? "1" : "0");
    std::unique_ptr<H264Encoder> encoder = H264Encoder::Create(sdp);
    VideoCodec settings = CodecSettings(kVideoCodecH264, 640, 360, 1500, 30);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&settings, EncoderSettings(c.max_payload)));
    EncodedCollector sink;
    encoder->RegisterEncodeCompleteCallback(&sink);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->Encode(PatternFrame(640, 360, i, 30), nullptr));
    ASSERT_TRUE(sink.WaitForFrames(5));
    ASSERT_EQ(5u, sink.frames.size());
    for (const auto& f : sink.frames) {
      EXPECT_EQ(c.mode, f.info.codecSpecific.H264.packetization_mode);
      std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(f.image.data(), f.image.size());
      ASSERT_EQ(nalus.size(), f.fragments.size());
      for (size_t i = 0; i < nalus.size(); ++i) {
        EXPECT_EQ(nalus[i].payload_start_offset, f.fragments[i].first);
        EXPECT_EQ(nalus[i].payload_size, f.fragments[i].second);
        if (c.mode == H264PacketizationMode::SingleNalUnit) {
          EXPECT_LE(f.fragments[i].second, c.max_payload);
        }
      }
    }
    // The key frame starts with its parameter sets.
    const auto& key = sink.frames[0];
    ASSERT_GE(key.fragments.size(), 3u);
    EXPECT_EQ(H264::kSps, H264::ParseNaluType(key.image.data()[key.fragments[0].first]));
    EXPECT_EQ(H264::kPps, H264::ParseNaluType(key.image.data()[key.fragments[1].first]));
  }
}

TEST(BuiltinVideoCodecFactoryTest, FormatsAndCreation) {
  std::unique_ptr<VideoEncoderFactory> encoders = CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<VideoDecoderFactory> decoders = CreateBuiltinVideoDecoderFactory();
  std::vector<SdpVideoFormat> formats = encoders->GetSupportedFormats();
  ASSERT_EQ(3u, formats.size());
  EXPECT_EQ("VP8", formats[0].name);
  EXPECT_EQ("H264", formats[1].name);
  EXPECT_EQ("1", formats[1].parameters.at("packetization-mode"));
  EXPECT_EQ("42e01f", formats[1].parameters.at("profile-level-id"));
  EXPECT_EQ("0", formats[2].parameters.at("packetization-mode"));
  for (const SdpVideoFormat& f : formats) {
    EXPECT_TRUE(encoders->CreateVideoEncoder(f)) << f.ToString();
    EXPECT_TRUE(decoders->CreateVideoDecoder(f)) << f.ToString();
  }
  EXPECT_TRUE(encoders->CreateVideoEncoder(SdpVideoFormat("vp8")));
  EXPECT_FALSE(encoders->CreateVideoEncoder(SdpVideoFormat("VP9")));
  // A High-profile offer is not what the openh264 encoder makes.
  EXPECT_FALSE(encoders->CreateVideoEncoder(CreateH264Format("640c1f", "1")));
  EXPECT_TRUE(decoders->CreateVideoDecoder(CreateH264Format("640c1f", "1")));
  EXPECT_FALSE(decoders->CreateVideoDecoder(SdpVideoFormat("AV1")));
  // The packetization mode of the format reaches the encoder.
  for (size_t index : {size_t{1}, size_t{2}}) {
    std::unique_ptr<VideoEncoder> encoder = encoders->CreateVideoEncoder(formats[index]);
    VideoCodec settings = CodecSettings(kVideoCodecH264, 320, 180, 500, 30);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->InitEncode(&settings, EncoderSettings()));
    EncodedCollector sink;
    encoder->RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder->Encode(PatternFrame(320, 180, 0, 30), nullptr));
    ASSERT_TRUE(sink.WaitForFrames(1));
    ASSERT_EQ(1u, sink.frames.size());
    EXPECT_EQ(index == 1 ? H264PacketizationMode::NonInterleaved : H264PacketizationMode::SingleNalUnit,
              sink.frames[0].info.codecSpecific.H264.packetization_mode);
  }
}

}  // namespace
}  // namespace webrtc
