/*
 * Checks the exact numbers GetSimulcastConfig hands out for camera and screen content, and what
 * BoostMaxSimulcastLayer does with spare bandwidth. The parameterized suites reduce each returned
 * VideoStream to a Layer of size and kbps, so one comparison covers layer count, order, sizes and
 * rates. Fields that Layer leaves out, such as frame rate, QP, temporal layers and priority, are
 * checked by separate assertions. The remaining tests cover requests that must yield no layers and
 * the arithmetic of the boost.
 */
#include "media/engine/simulcast.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace cricket {
namespace {

// Size and min/target/max kbps of one layer.
struct Layer {
  size_t width;
  size_t height;
  int min_kbps;
  int target_kbps;
  int max_kbps;
};

// Integer division drops the part below 1 kbps, so a rate of 2500999 bps would still compare equal
// to 2500. The boost test therefore compares raw bps instead.
std::vector<Layer> Summarize(const std::vector<webrtc::VideoStream>& streams) {
  std::vector<Layer> layers;
  for (const webrtc::VideoStream& s : streams) {
    layers.push_back({s.width, s.height, s.min_bitrate_bps / 1000, s.target_bitrate_bps / 1000,
                      s.max_bitrate_bps / 1000});
  }
  return layers;
}

// Lets EXPECT_EQ compare whole vectors of Layer; it is found because it sits in the same namespace
// as the type.
bool operator==(const Layer& a, const Layer& b) {
  return a.width == b.width && a.height == b.height && a.min_kbps == b.min_kbps && a.target_kbps == b.target_kbps &&
         a.max_kbps == b.max_kbps;
}

// gtest picks this up when a comparison fails and prints a layer as, say, 1280x720 600/2500/2500
// instead of raw bytes.
void PrintTo(const Layer& l, std::ostream* os) {
  *os << l.width << "x" << l.height << " " << l.min_kbps << "/" << l.target_kbps << "/" << l.max_kbps;
}

struct TableCase {
  size_t max_layers;
  int width;
  int height;
  // Lowest layer first, because the vectors are compared position by position.
  std::vector<Layer> expected;
};

class SimulcastTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(SimulcastTableTest, LayerCountSizesAndBitrates) {
  const TableCase& c = GetParam();
  // The fixed arguments are priority 1.0, max QP 56, no screenshare, and temporal layers
  // supported.
  EXPECT_EQ(Summarize(GetSimulcastConfig(c.max_layers, c.width, c.height, 1.0, 56, false, true)), c.expected);
}

// Each layer is half the size of the one above it. Width 1278 with three layers is cut to 1276 = 4
// * 319, while 959 with two layers only has to be even and becomes 958 = 2 * 479.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SimulcastTableTest,
    ::testing::Values(
        TableCase{3, 1280, 720, {{320, 180, 30, 150, 200}, {640, 360, 150, 500, 700}, {1280, 720, 600, 2500, 2500}}},
        TableCase{2, 1280, 720, {{640, 360, 150, 500, 700}, {1280, 720, 600, 2500, 2500}}},
        // More than the table gives: capped at its count.
        TableCase{4, 1280, 720, {{320, 180, 30, 150, 200}, {640, 360, 150, 500, 700}, {1280, 720, 600, 2500, 2500}}},
        TableCase{3, 640, 360, {{320, 180, 30, 150, 200}, {640, 360, 150, 500, 700}}},
        TableCase{2, 640, 360, {{320, 180, 30, 150, 200}, {640, 360, 150, 500, 700}}},
        // Just under a row: the next row down gives the rates and the layer count.
        TableCase{3, 1278, 720, {{319, 180, 30, 150, 200}, {638, 360, 150, 350, 450}, {1276, 720, 350, 1200, 1200}}},
        TableCase{3, 959, 540, {{479, 270, 30, 150, 200}, {958, 540, 150, 500, 700}}},
        TableCase{3, 320, 180, {{320, 180, 30, 150, 200}}},
        TableCase{3, 160, 90, {{160, 90, 30, 150, 200}}},
        TableCase{3, 1920, 1080,
                  {{480, 270, 150, 350, 450}, {960, 540, 350, 1200, 1200}, {1920, 1080, 800, 4000, 5000}}},
        // Sizes are cut so that every halving is whole.
        TableCase{3, 1283, 723, {{320, 180, 30, 150, 200}, {640, 360, 150, 500, 700}, {1280, 720, 600, 2500, 2500}}},
        TableCase{2, 641, 361, {{320, 180, 30, 150, 200}, {640, 360, 150, 500, 700}}}));

TEST(SimulcastConfigTest, FrameRateQpTemporalLayersAndPriority) {
  const std::vector<webrtc::VideoStream> with_temporal = GetSimulcastConfig(3, 1280, 720, 2.5, 45, false, true);
  // Fatal on a mismatch, since the first element is dereferenced after the loop.
  ASSERT_EQ(with_temporal.size(), 3u);
  for (size_t i = 0; i < with_temporal.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(with_temporal[i].max_framerate, kDefaultVideoMaxFramerate);
    EXPECT_EQ(with_temporal[i].max_qp, 45);
    EXPECT_EQ(with_temporal[i].num_temporal_layers, 3u);
    EXPECT_TRUE(with_temporal[i].active);
    // The sender's priority is carried by the first layer only.
    EXPECT_EQ(with_temporal[i].bitrate_priority.has_value(), i == 0);
  }
  EXPECT_DOUBLE_EQ(*with_temporal[0].bitrate_priority, 2.5);

  // Only the last argument differs in kind here: without temporal layer support each layer reports
  // exactly one.
  for (const webrtc::VideoStream& layer : GetSimulcastConfig(3, 1280, 720, 1.0, 45, false, false))
    EXPECT_EQ(layer.num_temporal_layers, 1u);
}

struct ScreenCase {
  size_t max_layers;
  int width;
  int height;
  bool temporal_layers_supported;
  std::vector<Layer> expected;
};

class ScreenshareLayersTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenshareLayersTest, ConferenceRates) {
  const ScreenCase& c = GetParam();
  const std::vector<webrtc::VideoStream> layers =
      GetSimulcastConfig(c.max_layers, c.width, c.height, 1.0, 56, true, c.temporal_layers_supported);
  EXPECT_EQ(Summarize(layers), c.expected);
  // Fatal when empty, because the next lines index the first layer.
  ASSERT_FALSE(layers.empty());
  EXPECT_EQ(layers[0].max_framerate, 5);
  EXPECT_EQ(layers[0].num_temporal_layers, c.temporal_layers_supported ? 2u : 1u);
  // The single-layer case has no upper layer to look at.
  if (layers.size() > 1) {
    EXPECT_EQ(layers[1].max_framerate, kDefaultVideoMaxFramerate);
  }
}

// The lower layer keeps 30/200/1000 whatever the screen size. For the upper one, 640x360 lowers
// 1250 to 700, the same max the camera table has for that size; 320x180 would give 200, which is
// lifted to the minimum of 600.
INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenshareLayersTest,
    ::testing::Values(
        ScreenCase{1, 1920, 1080, true, {{1920, 1080, 30, 200, 1000}}},
        ScreenCase{2, 1920, 1080, true, {{1920, 1080, 30, 200, 1000}, {1920, 1080, 600, 1250, 1250}}},
        // Never more than two screen layers.
        ScreenCase{3, 1920, 1080, true, {{1920, 1080, 30, 200, 1000}, {1920, 1080, 600, 1250, 1250}}},
        // Without temporal layers the upper layer stops where its base temporal layer would have been.
        ScreenCase{2, 1920, 1080, false, {{1920, 1080, 30, 200, 1000}, {1920, 1080, 400, 750, 750}}},
        // A small screen caps the upper layer at what the size warrants, but not under its minimum.
        ScreenCase{2, 640, 360, true, {{640, 360, 30, 200, 1000}, {640, 360, 600, 700, 700}}},
        ScreenCase{2, 320, 180, true, {{320, 180, 30, 200, 1000}, {320, 180, 600, 600, 600}}}));

// Zero layers, a zero width and a negative height each give an empty result, the last one in
// screenshare mode.
TEST(SimulcastConfigTest, NothingForNoLayersOrNoPicture) {
  EXPECT_TRUE(GetSimulcastConfig(0, 1280, 720, 1.0, 56, false, true).empty());
  EXPECT_TRUE(GetSimulcastConfig(3, 0, 720, 1.0, 56, false, true).empty());
  EXPECT_TRUE(GetSimulcastConfig(3, 1280, -4, 1.0, 56, true, true).empty());
}

TEST(SimulcastConfigTest, BoostGivesTheTopLayerWhatIsLeft) {
  std::vector<webrtc::VideoStream> layers = GetSimulcastConfig(3, 1280, 720, 1.0, 56, false, true);
  // 150 + 500 targets below, 2500 max on top.
  EXPECT_EQ(GetTotalMaxBitrate(layers), 3150000);
  // 3000000 is below the 3150000 the layers already add up to, so nothing is left over and the top
  // layer stays as it was.
  BoostMaxSimulcastLayer(3000000, &layers);
  EXPECT_EQ(layers[2].max_bitrate_bps, 2500000);
  // 5000000 - 3150000 leaves 1850000, which goes on top of 2500000 and makes 4350000; the middle
  // layer must not change.
  BoostMaxSimulcastLayer(5000000, &layers);
  EXPECT_EQ(layers[2].max_bitrate_bps, 4350000);
  EXPECT_EQ(layers[1].max_bitrate_bps, 700000);
}

}  // namespace
}  // namespace cricket
