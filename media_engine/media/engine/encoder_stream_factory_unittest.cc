/*
 * Checks the stream lists that EncoderStreamFactory returns by comparing sizes, bitrates, frame
 * rates, QP and layer settings with fixed numbers. Config() builds a configuration with one
 * settings entry per stream, a test alters the fields it is about, and Create() hands the result
 * to a new factory, so no factory state carries over between calls. Sizes() then reduces the
 * streams to width and height pairs. Parameterized suites cover the numeric rules for one stream
 * and for the middle simulcast layer; plain tests cover the layer table, overrides, alignment,
 * conference-mode screen share and bad input.
 */
#include "media/engine/encoder_stream_factory.h"

#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "rtc_base/ref_counted_object.h"

namespace cricket {
namespace {

using webrtc::VideoEncoderConfig;
using webrtc::VideoStream;

// With these defaults the factory has no QP limit of its own (-1 falls through to the
// configuration's or the codec's value) and alignment 1 leaves sizes as computed, so a test sets
// just the option it is about.
struct FactoryOptions {
  std::string codec = kVp8CodecName;
  int max_qp = -1;
  bool screenshare = false;
  bool conference = false;
  int alignment = 1;
};

std::vector<VideoStream> Create(int width, int height, const VideoEncoderConfig& config,
                                const FactoryOptions& options = FactoryOptions()) {
  // RefCountedObject supplies the reference counting that scoped_refptr relies on. The factory is
  // released when this function returns; the streams are returned by value and outlive it.
  rtc::scoped_refptr<VideoEncoderConfig::VideoStreamFactoryInterface> factory(
      new rtc::RefCountedObject<EncoderStreamFactory>(options.codec, options.max_qp, options.screenshare,
                                                      options.conference, options.alignment));
  return factory->CreateEncoderStreams(width, height, config);
}

VideoEncoderConfig Config(size_t streams, VideoEncoderConfig::ContentType content =
                                              VideoEncoderConfig::ContentType::kRealtimeVideo) {
  VideoEncoderConfig config;
  config.codec_type = webrtc::kVideoCodecVP8;
  config.content_type = content;
  config.number_of_streams = streams;
  // Tests index simulcast_layers directly after this call, so the vector must already hold an
  // entry for each stream. Fields a test leaves alone count as unset.
  config.simulcast_layers.resize(streams);
  return config;
}

struct Size {
  // The type matches the width and height of VideoStream, so Sizes() can brace-initialize a Size
  // without a narrowing conversion.
  size_t width;
  size_t height;
};

// EXPECT_EQ on two vectors compares their elements with this operator. It has to stay in the
// namespace of Size to be found by argument-dependent lookup, as does PrintTo below.
bool operator==(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }
// Lets gtest print a mismatch as, for example, 320x180 instead of raw bytes.
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

std::vector<Size> Sizes(const std::vector<VideoStream>& streams) {
  std::vector<Size> sizes;
  for (const VideoStream& s : streams) sizes.push_back({s.width, s.height});
  return sizes;
}

// Single stream: the default maximum by pixel count.

struct DefaultMaxCase {
  int width;
  int height;
  bool screenshare;
  // In kbps, while the streams carry bps; the test multiplies by 1000.
  int expected_kbps;
};

class DefaultMaxBitrateTest : public ::testing::TestWithParam<DefaultMaxCase> {};

TEST_P(DefaultMaxBitrateTest, ByPixelCount) {
  const DefaultMaxCase& c = GetParam();
  FactoryOptions options;
  // Screen content is signalled twice, by the factory flag here and by the content type in the
  // configuration, and the test keeps the two in step.
  options.screenshare = c.screenshare;
  const std::vector<VideoStream> streams =
      Create(c.width, c.height,
             Config(1, c.screenshare ? VideoEncoderConfig::ContentType::kScreen
                                     : VideoEncoderConfig::ContentType::kRealtimeVideo),
             options);
  // A fatal assertion, because the lines below read streams[0], which does not exist in an empty
  // result.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].max_bitrate_bps, c.expected_kbps * 1000);
  EXPECT_EQ(streams[0].target_bitrate_bps, c.expected_kbps * 1000);
  EXPECT_EQ(streams[0].min_bitrate_bps, 30000);
  // The casts are needed because int to size_t is a narrowing conversion, which brace
  // initialization rejects for values that are not constants.
  EXPECT_EQ(Sizes(streams), (std::vector<Size>{{static_cast<size_t>(c.width), static_cast<size_t>(c.height)}}));
}

// The pairs one column apart pin the limits as inclusive: 320x240 is 76800 pixels and still gets
// 600 kbps, while 321x240 is 77040 pixels and moves to 1200. In the same way 2560x1440 is the last
// size at 8000 kbps and 2561x1440 gets 14000.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DefaultMaxBitrateTest,
    ::testing::Values(DefaultMaxCase{320, 240, false, 600}, DefaultMaxCase{321, 240, false, 1200},
                      DefaultMaxCase{640, 480, false, 1200}, DefaultMaxCase{641, 480, false, 1500},
                      DefaultMaxCase{960, 540, false, 1500}, DefaultMaxCase{1280, 720, false, 2500},
                      DefaultMaxCase{1920, 1080, false, 4500}, DefaultMaxCase{2560, 1440, false, 8000},
                      DefaultMaxCase{2561, 1440, false, 14000}, DefaultMaxCase{3840, 2160, false, 14000},
                      // Screen content never gets less than 1200 kbps, but keeps a higher size-based value.
                      DefaultMaxCase{320, 240, true, 1200}, DefaultMaxCase{1920, 1080, true, 4500}));

// Single stream: configured bitrates against the defaults.

struct BitrateCase {
  // Becomes the suffix of the generated test name, so it must be unique in the suite and hold only
  // characters that gtest accepts there, with no spaces or dashes.
  const char* name;
  // The maximum for the whole configuration, where 0 means none. The three layer values below use
  // -1 for unset.
  int config_max_bps;
  int layer_min_bps;
  int layer_target_bps;
  int layer_max_bps;
  int expected_min_bps;
  int expected_target_bps;
  int expected_max_bps;
};

class SingleStreamBitrateTest : public ::testing::TestWithParam<BitrateCase> {};

TEST_P(SingleStreamBitrateTest, MinTargetMax) {
  const BitrateCase& c = GetParam();
  VideoEncoderConfig config = Config(1);
  config.max_bitrate_bps = c.config_max_bps;
  config.simulcast_layers[0].min_bitrate_bps = c.layer_min_bps;
  config.simulcast_layers[0].target_bitrate_bps = c.layer_target_bps;
  config.simulcast_layers[0].max_bitrate_bps = c.layer_max_bps;
  // At 640x480 the default maximum is 1200 kbps and the default minimum 30 kbps; the expected
  // values in the cases build on these two numbers.
  const std::vector<VideoStream> streams = Create(640, 480, config);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].min_bitrate_bps, c.expected_min_bps);
  EXPECT_EQ(streams[0].target_bitrate_bps, c.expected_target_bps);
  EXPECT_EQ(streams[0].max_bitrate_bps, c.expected_max_bps);
}

// The maximum is settled first in effect: the lower of the set limits, or else the default of
// 1200000. A lone minimum of 3000000 lifts that default, and the target with it. A target of
// 700000 fits under 1200000 and is kept, while 2000000 does not and the target stays at the
// maximum. A maximum of 20000 lies below the default minimum of 30000, so the minimum comes down
// to 20000 too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleStreamBitrateTest,
    ::testing::Values(
        BitrateCase{"OnlyMinAboveDefaultMaxRaisesMaxAndTarget", 0, 3000000, -1, -1, 3000000, 3000000, 3000000},
        BitrateCase{"OnlyMinBelowDefaultMax", 0, 100000, -1, -1, 100000, 1200000, 1200000},
        BitrateCase{"NegotiatedMax", 800000, -1, -1, -1, 30000, 800000, 800000},
        BitrateCase{"LowerOfLayerAndNegotiatedMax", 800000, -1, -1, 500000, 30000, 500000, 500000},
        BitrateCase{"LayerMaxAboveNegotiated", 800000, -1, -1, 900000, 30000, 800000, 800000},
        // A set maximum is not raised by the minimum; the minimum is limited to it.
        BitrateCase{"MinAboveSetMax", 0, 900000, -1, 500000, 500000, 500000, 500000},
        BitrateCase{"SmallerTarget", 0, -1, 700000, -1, 30000, 700000, 1200000},
        BitrateCase{"TargetAboveMaxIgnored", 0, -1, 2000000, -1, 30000, 1200000, 1200000},
        BitrateCase{"MaxBelowDefaultMin", 0, -1, -1, 20000, 20000, 20000, 20000}),
    [](const ::testing::TestParamInfo<BitrateCase>& info) { return std::string(info.param.name); });

// Scale-down factor, single stream.

struct ScaleCase {
  int width;
  int height;
  // Both sides are divided by this, so 4.0 turns 1280x720 into 320x180.
  double factor;
  Size expected;
};

class ScaleDownTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleDownTest, SingleStream) {
  const ScaleCase& c = GetParam();
  VideoEncoderConfig config = Config(1);
  config.simulcast_layers[0].scale_resolution_down_by = c.factor;
  EXPECT_EQ(Sizes(Create(c.width, c.height, config)), std::vector<Size>{c.expected});
}

// The shorter side is not scaled below 16. For 1280x720 by 64, 720 / 64 is 11.25, so the factor
// becomes 720 / 16 = 45 and 1280 / 45 = 28.4 gives 28. An input whose shorter side is already 16
// keeps its size, even at 1280x16, and 17x17 by 2 stops at 16x16. Rounding is to nearest: 1280 / 3
// = 426.7 gives 427, and 1282 / 4 = 320.5 gives 321.
INSTANTIATE_TEST_SUITE_P(Factors, ScaleDownTest,
                         ::testing::Values(ScaleCase{1280, 720, 4.0, {320, 180}},
                                           // The shorter side would be 11: the factor drops to 45.
                                           ScaleCase{1280, 720, 64.0, {28, 16}}, ScaleCase{720, 1280, 64.0, {16, 28}},
                                           ScaleCase{16, 16, 4.0, {16, 16}}, ScaleCase{1280, 16, 2.0, {1280, 16}},
                                           ScaleCase{17, 17, 2.0, {16, 16}},
                                           // Halves go away from zero.
                                           ScaleCase{1282, 722, 4.0, {321, 181}},
                                           ScaleCase{1280, 720, 3.0, {427, 240}},
                                           // Factors of 1 or less change nothing.
                                           ScaleCase{1280, 720, 1.0, {1280, 720}},
                                           ScaleCase{1280, 720, 0.5, {1280, 720}}));

// The default maximum comes from the input's pixel count, not the scaled one. By its own size the
// 320x180 stream would fall in the 600 kbps step, yet it gets the 2500 kbps of 1280x720.
TEST(EncoderStreamFactoryTest, ScaledStreamKeepsTheInputsDefaultMax) {
  VideoEncoderConfig config = Config(1);
  config.simulcast_layers[0].scale_resolution_down_by = 4.0;
  const std::vector<VideoStream> streams = Create(1280, 720, config);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].width, 320u);
  EXPECT_EQ(streams[0].max_bitrate_bps, 2500000);
}

// The factor of 4 alone would give 320x180 for the first input, so a result of 640x360 shows that
// it is not applied, either instead of or on top of the requested size.
TEST(EncoderStreamFactoryTest, RequestedResolutionWinsOverTheFactor) {
  VideoEncoderConfig config = Config(1);
  config.simulcast_layers[0].scale_resolution_down_by = 4.0;
  config.simulcast_layers[0].requested_resolution = webrtc::Resolution{640, 360};
  EXPECT_EQ(Sizes(Create(1280, 720, config)), (std::vector<Size>{{640, 360}}));
  // Never above the input.
  EXPECT_EQ(Sizes(Create(320, 180, config)), (std::vector<Size>{{320, 180}}));
}

TEST(EncoderStreamFactoryTest, SingleStreamDefaultsAndOverrides) {
  VideoEncoderConfig config = Config(1);
  config.bitrate_priority = 3.0;
  std::vector<VideoStream> streams = Create(640, 480, config);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].max_framerate, 60);
  // Neither the factory nor the layer sets a QP here, so this is the VP8 default; H.264 below has
  // 51.
  EXPECT_EQ(streams[0].max_qp, 56);
  EXPECT_TRUE(streams[0].active);
  ASSERT_TRUE(streams[0].bitrate_priority);
  EXPECT_DOUBLE_EQ(*streams[0].bitrate_priority, 3.0);

  FactoryOptions h264;
  h264.codec = kH264CodecName;
  EXPECT_EQ(Create(640, 480, config, h264)[0].max_qp, 51);
  FactoryOptions with_qp;
  // A limit given to the factory replaces the codec default of 56.
  with_qp.max_qp = 40;
  EXPECT_EQ(Create(640, 480, config, with_qp)[0].max_qp, 40);

  config.simulcast_layers[0].max_framerate = 15;
  config.simulcast_layers[0].max_qp = 30;
  config.simulcast_layers[0].num_temporal_layers = 2;
  config.simulcast_layers[0].active = false;
  // The factory still has its limit of 40, but the layer's own 30 is what comes out.
  streams = Create(640, 480, config, with_qp);
  EXPECT_EQ(streams[0].max_framerate, 15);
  EXPECT_EQ(streams[0].max_qp, 30);
  EXPECT_EQ(streams[0].num_temporal_layers, 2u);
  EXPECT_FALSE(streams[0].active);
  // openh264 makes temporal layers too: the setting applies to H.264 as to VP8.
  EXPECT_EQ(Create(640, 480, config, h264)[0].num_temporal_layers, 2u);
}

// Simulcast path.

TEST(EncoderStreamFactoryTest, SimulcastLayersFromTheTable) {
  struct Case {
    // The number asked for, which can exceed the number returned: the table allows two layers at
    // 640x360, so asking for three there yields the same two sizes as asking for two. Sizes run
    // from the smallest layer to the full input, each double the one before.
    size_t streams;
    int width;
    int height;
    std::vector<Size> expected;
  } cases[] = {
      {3, 1280, 720, {{320, 180}, {640, 360}, {1280, 720}}},
      {2, 1280, 720, {{640, 360}, {1280, 720}}},
      {3, 640, 360, {{320, 180}, {640, 360}}},
      {2, 640, 360, {{320, 180}, {640, 360}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.streams << " streams at " << c.width << "x" << c.height);
    VideoEncoderConfig config = Config(c.streams);
    config.bitrate_priority = 2.0;
    const std::vector<VideoStream> streams = Create(c.width, c.height, config);
    EXPECT_EQ(Sizes(streams), c.expected);
    for (size_t i = 0; i < streams.size(); ++i) {
      EXPECT_TRUE(streams[i].active);
      EXPECT_EQ(streams[i].max_qp, 56);
      EXPECT_EQ(streams[i].max_framerate, 60);
      EXPECT_EQ(streams[i].num_temporal_layers, 3u);
      // The priority belongs to the configuration as a whole and is carried by the first stream
      // alone; the others leave it empty.
      EXPECT_EQ(streams[i].bitrate_priority.has_value(), i == 0);
    }
    // The size comparison above does not stop the test and the loop does nothing on an empty list,
    // so this guards the access to streams[0].
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].bitrate_priority.value_or(0), 2.0);
  }
  // Samples one rate from each table layer at 1280x720: the lowest minimum, the middle target and
  // the top maximum.
  const std::vector<VideoStream> three = Create(1280, 720, Config(3));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].min_bitrate_bps, 30000);
  EXPECT_EQ(three[1].target_bitrate_bps, 500000);
  EXPECT_EQ(three[2].max_bitrate_bps, 2500000);
}

struct LayerBitrateCase {
  const char* name;
  // For the three inputs -1 means unset, and what is then expected depends on which of the others
  // are set.
  int min_bps;
  int target_bps;
  int max_bps;
  int expected_min_bps;
  int expected_target_bps;
  int expected_max_bps;
};

class SimulcastLayerBitrateTest : public ::testing::TestWithParam<LayerBitrateCase> {};

// The middle layer of 1280x720 has 150/500/700 kbps from the table.
TEST_P(SimulcastLayerBitrateTest, MiddleLayer) {
  const LayerBitrateCase& c = GetParam();
  VideoEncoderConfig config = Config(3);
  // Just the middle layer is configured, so that a change leaking into its neighbours shows up in
  // the checks at the end.
  config.simulcast_layers[1].min_bitrate_bps = c.min_bps;
  config.simulcast_layers[1].target_bitrate_bps = c.target_bps;
  config.simulcast_layers[1].max_bitrate_bps = c.max_bps;
  const std::vector<VideoStream> streams = Create(1280, 720, config);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[1].min_bitrate_bps, c.expected_min_bps);
  EXPECT_EQ(streams[1].target_bitrate_bps, c.expected_target_bps);
  EXPECT_EQ(streams[1].max_bitrate_bps, c.expected_max_bps);
  // The other layers keep their table rates.
  EXPECT_EQ(streams[0].max_bitrate_bps, 200000);
  EXPECT_EQ(streams[2].min_bitrate_bps, 600000);
}

// With both minimum and maximum set, a missing target is three quarters of the maximum: 400000
// gives 300000. A target below the minimum is replaced by the maximum, so 200000 under a minimum
// of 300000 becomes 400000. With one limit set, the table values bend to it: a minimum of 800000
// lifts the target from 500000 and the maximum from 700000, and a maximum of 100000 pulls all
// three down to 100000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulcastLayerBitrateTest,
    ::testing::Values(LayerBitrateCase{"None", -1, -1, -1, 150000, 500000, 700000},
                      LayerBitrateCase{"MinAndMaxTargetAtThreeQuarters", 100000, -1, 400000, 100000, 300000, 400000},
                      LayerBitrateCase{"MinAndMaxAndTarget", 100000, 200000, 400000, 100000, 200000, 400000},
                      LayerBitrateCase{"MinAndMaxTargetBelowMin", 300000, 200000, 400000, 300000, 400000, 400000},
                      LayerBitrateCase{"OnlyMinRaisesTargetAndMax", 800000, -1, -1, 800000, 800000, 800000},
                      LayerBitrateCase{"OnlyMaxCapsTarget", -1, -1, 300000, 150000, 300000, 300000},
                      LayerBitrateCase{"OnlyMaxKeepsLargerTableTarget", -1, -1, 600000, 150000, 500000, 600000},
                      LayerBitrateCase{"OnlyMaxBelowTableMin", -1, -1, 100000, 100000, 100000, 100000},
                      LayerBitrateCase{"OnlyTarget", -1, 600000, -1, 150000, 600000, 700000}),
    [](const ::testing::TestParamInfo<LayerBitrateCase>& info) { return std::string(info.param.name); });

// Each layer gets a different override, and the checks on its neighbours show that a setting stays
// with its layer. A layer that is off still has an entry, so the result keeps three streams and
// the indices still match the configuration.
TEST(EncoderStreamFactoryTest, SimulcastPerLayerOverrides) {
  VideoEncoderConfig config = Config(3);
  config.simulcast_layers[0].max_framerate = 15;
  config.simulcast_layers[1].active = false;
  config.simulcast_layers[2].max_qp = 35;
  config.simulcast_layers[2].num_temporal_layers = 1;
  const std::vector<VideoStream> streams = Create(1280, 720, config);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].max_framerate, 15);
  EXPECT_EQ(streams[1].max_framerate, 60);
  EXPECT_TRUE(streams[0].active);
  EXPECT_FALSE(streams[1].active);
  EXPECT_TRUE(streams[2].active);
  EXPECT_EQ(streams[1].max_qp, 56);
  EXPECT_EQ(streams[2].max_qp, 35);
  EXPECT_EQ(streams[2].num_temporal_layers, 1u);
  EXPECT_EQ(streams[1].num_temporal_layers, 3u);
  // Only the lowest layer being off moves its floor up; here it sends.
  EXPECT_EQ(streams[2].min_bitrate_bps, 600000);
}

TEST(EncoderStreamFactoryTest, LowestLayerOffLetsTheNextGoAsLow) {
  VideoEncoderConfig config = Config(3);
  config.simulcast_layers[0].active = false;
  config.simulcast_layers[1].active = false;
  const std::vector<VideoStream> streams = Create(1280, 720, config);
  ASSERT_EQ(streams.size(), 3u);
  // Layer 2 is the first one sending, so it takes over the lowest layer's minimum of 30000 in
  // place of its own 600000 and can keep going at low bandwidth. Layer 1 is off and keeps its
  // table minimum.
  EXPECT_EQ(streams[2].min_bitrate_bps, 30000);
  EXPECT_EQ(streams[1].min_bitrate_bps, 150000);
}

TEST(EncoderStreamFactoryTest, NegotiatedMaxBoostsTheTopLayerUnlessItIsCapped) {
  VideoEncoderConfig config = Config(3);
  // The top layer may use what the negotiated maximum leaves after the targets of the layers
  // below, provided that is more than its table maximum of 2500000.
  config.max_bitrate_bps = 5000000;
  // 150 + 500 kbps targets below the top layer leave 4350 kbps for it.
  EXPECT_EQ(Create(1280, 720, config)[2].max_bitrate_bps, 4350000);
  // A maximum set on the top layer itself holds, although 4350000 would be available.
  config.simulcast_layers[2].max_bitrate_bps = 2000000;
  EXPECT_EQ(Create(1280, 720, config)[2].max_bitrate_bps, 2000000);
  config.simulcast_layers[2].max_bitrate_bps = -1;
  // Here 1000000 - 650000 leaves 350000, less than the table maximum, so nothing is added and the
  // table value stays; the boost never lowers it.
  config.max_bitrate_bps = 1000000;
  EXPECT_EQ(Create(1280, 720, config)[2].max_bitrate_bps, 2500000);
}

TEST(EncoderStreamFactoryTest, SimulcastScaleFactors) {
  struct Case {
    int width;
    int height;
    // One factor per layer, lowest layer first. With 4, 2, 1 the input 1283x723 is first cut to
    // 1280x720, which halves twice without a remainder. With 3, 1.5, 1 it is used whole: 1283 / 3
    // = 427.7 gives 428 and 1283 / 1.5 = 855.3 gives 855.
    std::vector<double> factors;
    std::vector<Size> expected;
  } cases[] = {
      {1280, 720, {4, 2, 1}, {{320, 180}, {640, 360}, {1280, 720}}},
      // Powers of two scale from the size that halves cleanly.
      {1283, 723, {4, 2, 1}, {{320, 180}, {640, 360}, {1280, 720}}},
      // Other factors scale the input as it is.
      {1283, 723, {3, 1.5, 1}, {{428, 241}, {855, 482}, {1283, 723}}},
      // An unset factor on a layer counts as 1 once any layer has one.
      {1280, 720, {-1, 2, 1}, {{1280, 720}, {640, 360}, {1280, 720}}},
      // The shorter-side rule applies per layer.
      {1280, 720, {64, 8, 1}, {{28, 16}, {160, 90}, {1280, 720}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.factors[0]);
    // The stream count follows the factor list, so the loop below stays within simulcast_layers.
    VideoEncoderConfig config = Config(c.factors.size());
    for (size_t i = 0; i < c.factors.size(); ++i) config.simulcast_layers[i].scale_resolution_down_by = c.factors[i];
    EXPECT_EQ(Sizes(Create(c.width, c.height, config)), c.expected);
  }
}

// The two ways of setting a size can be mixed: layer 0 takes its requested size while layer 1 is
// scaled from the input by its factor.
TEST(EncoderStreamFactoryTest, SimulcastRequestedResolution) {
  VideoEncoderConfig config = Config(2);
  config.simulcast_layers[0].requested_resolution = webrtc::Resolution{320, 180};
  config.simulcast_layers[1].scale_resolution_down_by = 2.0;
  EXPECT_EQ(Sizes(Create(1280, 720, config)), (std::vector<Size>{{320, 180}, {640, 360}}));
}

TEST(EncoderStreamFactoryTest, StreamSizesFollowTheEncodersAlignment) {
  struct Case {
    size_t streams;
    int width;
    int height;
    double factor;
    // Sizes are rounded down to a multiple of this after scaling. With 16, the layer heights 180
    // and 360 become 176 and 352, while 720 already fits. A factor of 64 first gives 28x16, which
    // alignment 8 turns into 24x16; alignment 32 would leave zero, so both sides become 32.
    int alignment;
    std::vector<Size> expected;
  } cases[] = {
      {3, 1280, 720, -1, 16, {{320, 176}, {640, 352}, {1280, 720}}},
      {1, 1282, 722, -1, 4, {{1280, 720}}},
      {1, 1280, 720, 64, 8, {{24, 16}}},
      // One block rather than nothing.
      {1, 1280, 720, 64, 32, {{32, 32}}},
      {1, 1280, 720, -1, 1, {{1280, 720}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " alignment " << c.alignment);
    VideoEncoderConfig config = Config(c.streams);
    // Set on the first layer alone; -1 leaves it unset, so the three-stream case keeps its table
    // sizes.
    config.simulcast_layers[0].scale_resolution_down_by = c.factor;
    FactoryOptions options;
    options.alignment = c.alignment;
    EXPECT_EQ(Sizes(Create(c.width, c.height, config, options)), c.expected);
  }
  // A requested size is aligned by the adapter.
  VideoEncoderConfig config = Config(1);
  config.simulcast_layers[0].requested_resolution = webrtc::Resolution{636, 356};
  FactoryOptions options;
  options.alignment = 8;
  const std::vector<Size> sizes = Sizes(Create(1280, 720, config, options));
  ASSERT_EQ(sizes.size(), 1u);
  // The exact size is the adapter's choice, so the test checks the rule instead: multiples of 8,
  // and no larger than requested. 636x356 itself is not a multiple of 8 on either side.
  EXPECT_EQ(sizes[0].width % 8, 0u);
  EXPECT_EQ(sizes[0].height % 8, 0u);
  EXPECT_LE(sizes[0].width, 636u);
  EXPECT_LE(sizes[0].height, 356u);
}

TEST(EncoderStreamFactoryTest, ConferenceModeScreenshare) {
  FactoryOptions options;
  options.screenshare = true;
  options.conference = true;
  // Even a single stream takes the conference-mode rates here: 5 frames per second, with a target
  // of 200 kbps well below the maximum of 1000 kbps.
  std::vector<VideoStream> streams = Create(1920, 1080, Config(1, VideoEncoderConfig::ContentType::kScreen), options);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].max_framerate, 5);
  EXPECT_EQ(streams[0].target_bitrate_bps, 200000);
  EXPECT_EQ(streams[0].max_bitrate_bps, 1000000);

  // Unlike the video layers, both screen-share streams keep the full 1920x1080, so they differ in
  // rate and not in size.
  streams = Create(1920, 1080, Config(2, VideoEncoderConfig::ContentType::kScreen), options);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(Sizes(streams), (std::vector<Size>{{1920, 1080}, {1920, 1080}}));
  EXPECT_EQ(streams[1].max_bitrate_bps, 1250000);

  // Screen share outside conference mode is one ordinary stream.
  options.conference = false;
  // The same input and configuration as the first call, so the ordinary 60 frames per second and
  // the size-based 4500 kbps come from the conference flag alone.
  streams = Create(1920, 1080, Config(1, VideoEncoderConfig::ContentType::kScreen), options);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].max_framerate, 60);
  EXPECT_EQ(streams[0].max_bitrate_bps, 4500000);
}

// Bad input must give a defined result without a crash. A frame side of zero or less yields an
// empty list, for one stream as for several, so callers have to expect no streams.
TEST(EncoderStreamFactoryTest, BadInputGivesNoStreamsOrDefaults) {
  EXPECT_TRUE(Create(0, 720, Config(1)).empty());
  EXPECT_TRUE(Create(1280, -1, Config(3)).empty());

  // Missing layer settings are taken as unset.
  VideoEncoderConfig config;
  // The count is set without sizing simulcast_layers as Config() does, so there are fewer layer
  // entries than streams and the factory must not index past them.
  config.number_of_streams = 3;
  EXPECT_EQ(Sizes(Create(1280, 720, config)), (std::vector<Size>{{320, 180}, {640, 360}, {1280, 720}}));
  // A count of zero is treated like one stream with default settings.
  config.number_of_streams = 0;
  const std::vector<VideoStream> one = Create(640, 480, config);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].max_bitrate_bps, 1200000);
  EXPECT_TRUE(one[0].active);

  // Far more streams than a codec carries: the table's layers.
  config.number_of_streams = static_cast<size_t>(-1);
  EXPECT_EQ(Sizes(Create(1280, 720, config)), (std::vector<Size>{{320, 180}, {640, 360}, {1280, 720}}));

  // A requested size without a picture gives an empty stream (the codec set-up refuses it).
  for (const webrtc::Resolution requested : {webrtc::Resolution{0, 0}, webrtc::Resolution{-640, -360}}) {
    VideoEncoderConfig empty = Config(1);
    empty.simulcast_layers[0].requested_resolution = requested;
    // The stream stays in the list with zero width and height. Negative sides must end up as 0 as
    // well, since converted to size_t they would turn into huge values.
    EXPECT_EQ(Sizes(Create(1280, 720, empty)), (std::vector<Size>{{0, 0}}));
  }
}

}  // namespace
}  // namespace cricket
