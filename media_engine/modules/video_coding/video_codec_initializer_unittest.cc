/*
 * Checks SetupCodec by reading back the codec it fills, then passes such codecs on to the VP8 and
 * H264 encoders and to SimulcastRateAllocator. The first tests build their streams by hand with
 * Stream. The last two take them from cricket::EncoderStreamFactory, so their expected numbers
 * also depend on the limits that factory picks. Several tests fill in the codec beforehand to show
 * which values a call keeps, replaces or clears.
 */
#include "modules/video_coding/include/video_codec_initializer.h"

#include <memory>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "media/engine/encoder_stream_factory.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {
namespace {

// Takes kbit/s and stores bits per second; SetupCodec divides by 1000 again, so tests can expect
// the very numbers they pass in. The temporal layer count stays unset unless a test fills it in.
VideoStream Stream(size_t width, size_t height, int min_kbps, int target_kbps, int max_kbps, int fps = 30,
                   int qp = 56, bool active = true) {
  VideoStream stream;
  stream.width = width;
  stream.height = height;
  stream.min_bitrate_bps = min_kbps * 1000;
  stream.target_bitrate_bps = target_kbps * 1000;
  stream.max_bitrate_bps = max_kbps * 1000;
  stream.max_framerate = fps;
  stream.max_qp = qp;
  stream.active = active;
  return stream;
}

VideoEncoderConfig Vp8Config() {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  return config;
}

// The streams differ in frame rate and QP, so the codec-wide maxima can be told from a copy of the
// first or last stream: the QP of 56 comes from the middle one, between 40 and 50.
TEST(VideoCodecInitializerTest, ThreeStreams) {
  std::vector<VideoStream> streams = {Stream(320, 180, 30, 150, 200, 15, 40), Stream(640, 360, 150, 500, 700),
                                      Stream(1280, 720, 600, 2500, 2500, 30, 50)};
  streams[0].num_temporal_layers = 3;
  streams[2].num_temporal_layers = 2;
  VideoCodec codec;
  // SetupCodec does not write this field, so finding 96 afterwards shows that the caller's value
  // survives.
  codec.plType = 96;
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(Vp8Config(), streams, &codec));
  EXPECT_EQ(codec.codecType, kVideoCodecVP8);
  EXPECT_EQ(codec.mode, VideoCodecMode::kRealtimeVideo);
  EXPECT_EQ(codec.plType, 96);
  EXPECT_EQ(codec.numberOfSimulcastStreams, 3);
  EXPECT_EQ(codec.width, 1280);
  EXPECT_EQ(codec.height, 720);
  EXPECT_EQ(codec.minBitrate, 30u);
  EXPECT_EQ(codec.maxBitrate, 200u + 700u + 2500u);
  // No start rate is set here, and the result is lifted to the lowest stream's minimum.
  EXPECT_EQ(codec.startBitrate, 30u);
  EXPECT_EQ(codec.maxFramerate, 30u);
  EXPECT_EQ(codec.qpMax, 56u);
  EXPECT_TRUE(codec.active);
  // Taken from the first stream, although the third one asks for 2.
  EXPECT_EQ(codec.VP8()->numberOfTemporalLayers, 3);

  const SimulcastStream& low = codec.simulcastStream[0];
  EXPECT_EQ(low.width, 320);
  EXPECT_EQ(low.height, 180);
  EXPECT_EQ(low.minBitrate, 30u);
  EXPECT_EQ(low.targetBitrate, 150u);
  EXPECT_EQ(low.maxBitrate, 200u);
  EXPECT_FLOAT_EQ(low.maxFramerate, 15.0f);
  EXPECT_EQ(low.qpMax, 40u);
  EXPECT_EQ(low.numberOfTemporalLayers, 3);
  EXPECT_TRUE(low.active);
  // This stream was given no count, which is read as one layer.
  EXPECT_EQ(codec.simulcastStream[1].numberOfTemporalLayers, 1);
  EXPECT_EQ(codec.simulcastStream[2].numberOfTemporalLayers, 2);
  EXPECT_EQ(codec.simulcastStream[2].qpMax, 50u);
  // Entries past the streams are cleared.
  EXPECT_EQ(codec.simulcastStream[3].width, 0);
  EXPECT_FALSE(codec.simulcastStream[3].active);
}

// A single stream still fills simulcast entry 0, so its limits appear both there and in the
// codec-wide fields.
TEST(VideoCodecInitializerTest, OneStreamScreenShare) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecH264;
  config.content_type = VideoEncoderConfig::ContentType::kScreen;
  std::vector<VideoStream> streams = {Stream(1920, 1080, 30, 1200, 1200, 60, 51)};
  streams[0].num_temporal_layers = 2;
  VideoCodec codec;
  // Leftovers of an earlier set-up go.
  codec.numberOfSimulcastStreams = 3;
  // This entry lies past the one stream passed in, so only the clearing of all entries can reset
  // it.
  codec.simulcastStream[2].width = 1280;
  codec.simulcastStream[2].active = true;
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, streams, &codec));
  EXPECT_EQ(codec.codecType, kVideoCodecH264);
  EXPECT_EQ(codec.mode, VideoCodecMode::kScreensharing);
  EXPECT_EQ(codec.numberOfSimulcastStreams, 1);
  EXPECT_EQ(codec.width, 1920);
  EXPECT_EQ(codec.height, 1080);
  EXPECT_EQ(codec.minBitrate, 30u);
  EXPECT_EQ(codec.maxBitrate, 1200u);
  EXPECT_EQ(codec.maxFramerate, 60u);
  EXPECT_EQ(codec.qpMax, 51u);
  // With one stream, the allocator reads its temporal layer count from here and not from the
  // simulcast entry.
  EXPECT_EQ(codec.H264()->numberOfTemporalLayers, 2);
  EXPECT_EQ(codec.simulcastStream[0].maxBitrate, 1200u);
  EXPECT_EQ(codec.simulcastStream[2].width, 0);
  EXPECT_FALSE(codec.simulcastStream[2].active);
}

TEST(VideoCodecInitializerTest, MaxCountsOnlySendingStreams) {
  VideoCodec codec;
  std::vector<VideoStream> streams = {Stream(320, 180, 30, 150, 200), Stream(640, 360, 150, 500, 700, 30, 56, false),
                                      Stream(1280, 720, 600, 2500, 2500)};
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(Vp8Config(), streams, &codec));
  // 200 + 2500; the 700 of the inactive middle stream is left out.
  EXPECT_EQ(codec.maxBitrate, 2700u);
  EXPECT_FALSE(codec.simulcastStream[1].active);
  EXPECT_TRUE(codec.active);

  // With all off the codec does not send but keeps every stream's limits.
  for (VideoStream& stream : streams) stream.active = false;
  // Runs on the codec from the first call, so the maximum has to be worked out afresh: 200 + 700 +
  // 2500.
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(Vp8Config(), streams, &codec));
  EXPECT_FALSE(codec.active);
  EXPECT_EQ(codec.maxBitrate, 3400u);
}

// The stream allows 100 to 1500 kbit/s. The cases sit below, on and above these limits: 100 and
// 1500 pass unchanged, while 1501 comes down to 1500.
TEST(VideoCodecInitializerTest, StartBitrateIsClampedIntoMinMax) {
  struct Case {
    unsigned int start_kbps;
    unsigned int expected_kbps;
  } cases[] = {{0, 100}, {50, 100}, {100, 100}, {700, 700}, {1500, 1500}, {1501, 1500}, {90000, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_kbps);
    VideoCodec codec;
    codec.startBitrate = c.start_kbps;
    ASSERT_TRUE(VideoCodecInitializer::SetupCodec(Vp8Config(), {Stream(640, 480, 100, 1500, 1500)}, &codec));
    EXPECT_EQ(codec.startBitrate, c.expected_kbps);
  }
}

// Each case breaks one rule. In the zero width case the first stream is good, so the check has to
// reach past it; 65536 is the first height that no longer fits an unsigned short.
TEST(VideoCodecInitializerTest, UnusableStreamsAreRefused) {
  const VideoStream good = Stream(640, 360, 30, 500, 700);
  struct Case {
    const char* name;
    std::vector<VideoStream> streams;
  } cases[] = {
      {"none", {}},
      {"five", {good, good, good, good, good}},
      {"zero width", {good, Stream(0, 360, 30, 500, 700)}},
      {"zero height", {Stream(640, 0, 30, 500, 700)}},
      {"too wide", {Stream(70000, 360, 30, 500, 700)}},
      {"too tall", {Stream(640, 65536, 30, 500, 700)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCodec codec;
    // Marker values: finding them unchanged after the refusal proves that nothing was written to
    // the codec, not even in part.
    codec.width = 123;
    codec.maxBitrate = 77;
    EXPECT_FALSE(VideoCodecInitializer::SetupCodec(Vp8Config(), c.streams, &codec));
    EXPECT_EQ(codec.width, 123);
    EXPECT_EQ(codec.maxBitrate, 77u);
    EXPECT_EQ(codec.numberOfSimulcastStreams, 0);
  }
  // A null codec is refused before anything is read from it, even when the streams are good.
  EXPECT_FALSE(VideoCodecInitializer::SetupCodec(Vp8Config(), {good}, nullptr));
  // Four is the most the codec carries.
  VideoCodec codec;
  EXPECT_TRUE(VideoCodecInitializer::SetupCodec(Vp8Config(), {good, good, good, good}, &codec));
  EXPECT_EQ(codec.numberOfSimulcastStreams, 4);
}

// From the factory's streams to a codec the encoders and the rate allocator take.

std::vector<VideoStream> FactoryStreams(const char* codec_name, int width, int height,
                                        const VideoEncoderConfig& config) {
  // RefCountedObject adds the reference count that scoped_refptr works with, so the factory is
  // freed when this function returns; the streams are handed back by value.
  rtc::scoped_refptr<VideoEncoderConfig::VideoStreamFactoryInterface> factory(
      new rtc::RefCountedObject<cricket::EncoderStreamFactory>(codec_name, -1, false, false));
  return factory->CreateEncoderStreams(width, height, config);
}

// Follows one factory stream through the whole chain for both codec types: set-up, the real
// encoder's InitEncode, then the rate allocator.
TEST(VideoCodecInitializerTest, OneFactoryStreamInitializesTheEncoders) {
  VideoEncoder::Settings settings(VideoEncoder::Capabilities(false), 1, 1200);
  struct Case {
    const char* name;
    VideoCodecType type;
  } cases[] = {{cricket::kVp8CodecName, kVideoCodecVP8}, {cricket::kH264CodecName, kVideoCodecH264}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoEncoderConfig config;
    config.codec_type = c.type;
    VideoCodec codec;
    codec.startBitrate = 5000;  // above the stream's max: must come down to it
    // The config and the factory are given the same codec, so the stream limits and the codec type
    // belong together.
    ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, FactoryStreams(c.name, 640, 360, config), &codec));
    EXPECT_EQ(codec.maxBitrate, 1200u);
    EXPECT_EQ(codec.startBitrate, 1200u);

    std::unique_ptr<VideoEncoder> encoder;
    if (c.type == kVideoCodecVP8) {
      encoder = VP8Encoder::Create();
    } else {
      encoder = H264Encoder::Create(cricket::VideoCodec(cricket::kH264CodecName));
    }
    ASSERT_TRUE(encoder);
    // The encoder has to accept the codec exactly as SetupCodec left it, with no field patched by
    // the test.
    EXPECT_EQ(encoder->InitEncode(&codec, settings), WEBRTC_VIDEO_CODEC_OK);
    encoder->Release();

    // One stream: the allocator takes the codec's limits.
    SimulcastRateAllocator allocator(codec);
    EXPECT_EQ(allocator.NumLayers(), 1);
    EXPECT_EQ(allocator.Allocate(10000000, 30).GetSpatialLayerSum(0), 1200000u);
    EXPECT_EQ(allocator.Allocate(10000, 30).GetSpatialLayerSum(0), 30000u);
  }
}

TEST(VideoCodecInitializerTest, SimulcastFactoryStreamsFeedTheAllocator) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.number_of_streams = 3;
  config.simulcast_layers.resize(3);
  // The layer is switched off but not removed: the codec still has three streams, and the top
  // layer keeps index 2.
  config.simulcast_layers[1].active = false;
  VideoCodec codec;
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, FactoryStreams(cricket::kVp8CodecName, 1280, 720, config),
                                                &codec));
  EXPECT_EQ(codec.numberOfSimulcastStreams, 3);
  // Only the outer two layers count towards the maximum.
  EXPECT_EQ(codec.maxBitrate, 200u + 2500u);
  SimulcastRateAllocator allocator(codec);
  ASSERT_EQ(allocator.NumLayers(), 3);
  // Of 1000 kbit/s, layer 0 takes its target of 150 and layer 1 is skipped as inactive, which
  // leaves 850 for layer 2. A new allocator starts with its layers off, so that 850 must also
  // cover layer 2's minimum with the hysteresis margin on top.
  const VideoBitrateAllocation allocation = allocator.Allocate(1000000, 30);
  EXPECT_EQ(allocation.GetSpatialLayerSum(0), 150000u);
  EXPECT_EQ(allocation.GetSpatialLayerSum(1), 0u);
  EXPECT_EQ(allocation.GetSpatialLayerSum(2), 850000u);
}

}  // namespace
}  // namespace webrtc
