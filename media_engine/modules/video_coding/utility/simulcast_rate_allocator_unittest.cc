#include "modules/video_coding/utility/simulcast_rate_allocator.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

// Three layers: min/target/max kbps 30/150/200, 150/500/700, 600/1500/2500.
VideoCodec ThreeLayers() {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.numberOfSimulcastStreams = 3;
  codec.maxBitrate = 4000;
  const unsigned int limits[3][3] = {{30, 150, 200}, {150, 500, 700}, {600, 1500, 2500}};
  for (int i = 0; i < 3; ++i) {
    codec.simulcastStream[i].minBitrate = limits[i][0];
    codec.simulcastStream[i].targetBitrate = limits[i][1];
    codec.simulcastStream[i].maxBitrate = limits[i][2];
    codec.simulcastStream[i].active = true;
  }
  return codec;
}

std::vector<uint32_t> Kbps(const VideoBitrateAllocation& allocation) {
  std::vector<uint32_t> kbps;
  for (int i = 0; i < 3; ++i) kbps.push_back(allocation.GetSpatialLayerSum(i) / 1000);
  return kbps;
}

struct Case {
  uint32_t total_kbps;
  std::vector<uint32_t> expected_kbps;
};

class SimulcastRateAllocatorTest : public ::testing::TestWithParam<Case> {};

TEST_P(SimulcastRateAllocatorTest, LowerLayersFirstRestToTheTop) {
  SimulcastRateAllocator allocator(ThreeLayers());  // Every layer starts off.
  EXPECT_EQ(Kbps(allocator.Allocate(GetParam().total_kbps * 1000, 30)), GetParam().expected_kbps);
}

INSTANTIATE_TEST_SUITE_P(
    Totals, SimulcastRateAllocatorTest,
    ::testing::Values(Case{0, {0, 0, 0}},
                      Case{10, {30, 0, 0}},          // Below the lowest minimum: that minimum.
                      Case{100, {100, 0, 0}},        // Only the lowest layer, under its target.
                      Case{250, {200, 0, 0}},        // Layer 1's minimum does not fit: layer 0 up to its max.
                      Case{400, {150, 250, 0}},      // Layer 1 on, under its target.
                      Case{1000, {150, 700, 0}},     // Layer 2's minimum does not fit: layer 1 to its max.
                      Case{1400, {150, 500, 750}},   // All three.
                      Case{3000, {150, 500, 2350}},  // The rest to the top.
                      Case{9000, {150, 500, 2500}}));  // Capped at the codec's and the top layer's max.

TEST(SimulcastRateAllocatorTest, InactiveLayersAreSkippedAndOneLayerUsesTheCodecLimits) {
  VideoCodec codec = ThreeLayers();
  codec.simulcastStream[1].active = false;
  SimulcastRateAllocator skipping(codec);
  EXPECT_EQ(Kbps(skipping.Allocate(1400 * 1000, 30)), (std::vector<uint32_t>{150, 0, 1250}));

  VideoCodec single;
  single.minBitrate = 50;
  single.maxBitrate = 1000;
  SimulcastRateAllocator one(single);
  EXPECT_EQ(one.NumLayers(), 1);
  EXPECT_EQ(one.Allocate(20 * 1000, 30).get_sum_kbps(), 50u);
  EXPECT_EQ(one.Allocate(600 * 1000, 30).get_sum_kbps(), 600u);
  EXPECT_EQ(one.Allocate(5000 * 1000, 30).get_sum_kbps(), 1000u);
  // An inactive codec gets nothing; an absurd layer count is held to what the codec can describe.
  single.active = false;
  EXPECT_EQ(SimulcastRateAllocator(single).Allocate(600 * 1000, 30).get_sum_bps(), 0u);
  VideoCodec many = ThreeLayers();
  many.numberOfSimulcastStreams = 200;
  EXPECT_EQ(SimulcastRateAllocator(many).NumLayers(), static_cast<int>(kMaxSimulcastStreams));
}

// A layer that went off comes back only at its minimum plus the margin; one that is on stays on down to its
// minimum. The rate can hover at the threshold without switching the layer every time.
TEST(SimulcastRateAllocatorTest, LayersComeBackOnlyAboveTheirMinimumWithAMargin) {
  SimulcastRateAllocator allocator(ThreeLayers());
  // Layer 2 (min 600) needs 720 above the 650 the lower layers' targets take.
  const struct {
    uint32_t total_kbps;
    uint32_t top_kbps;
  } steps[] = {{1300, 0}, {1369, 0}, {1370, 720}, {1250, 600}, {1249, 0}, {1300, 0}, {1400, 750}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.total_kbps);
    EXPECT_EQ(allocator.Allocate(step.total_kbps * 1000, 30).GetSpatialLayerSum(2) / 1000, step.top_kbps);
  }
  // Screen content switches with a wider margin.
  VideoCodec screen = ThreeLayers();
  screen.mode = VideoCodecMode::kScreensharing;
  SimulcastRateAllocator screen_allocator(screen);
  EXPECT_EQ(screen_allocator.Allocate(1400 * 1000, 30).GetSpatialLayerSum(2), 0u);
  EXPECT_GT(screen_allocator.Allocate(1460 * 1000, 30).GetSpatialLayerSum(2), 0u);
}

// Each layer's rate is split over its temporal layers, the base getting the most; the parts add up exactly.
TEST(SimulcastRateAllocatorTest, TemporalLayersShareTheirLayersRate) {
  VideoCodec codec = ThreeLayers();
  codec.simulcastStream[0].numberOfTemporalLayers = 3;
  codec.simulcastStream[1].numberOfTemporalLayers = 2;
  codec.simulcastStream[2].numberOfTemporalLayers = 1;
  SimulcastRateAllocator allocator(codec);
  const VideoBitrateAllocation allocation = allocator.Allocate(1401 * 1000, 30);
  EXPECT_EQ(allocation.GetBitrate(0, 0), 60000u);
  EXPECT_EQ(allocation.GetBitrate(0, 1), 30000u);
  EXPECT_EQ(allocation.GetBitrate(0, 2), 60000u);
  EXPECT_EQ(allocation.GetBitrate(1, 0), 300000u);
  EXPECT_EQ(allocation.GetBitrate(1, 1), 200000u);
  EXPECT_FALSE(allocation.HasBitrate(1, 2));
  EXPECT_EQ(allocation.GetBitrate(2, 0), 751000u);
  EXPECT_FALSE(allocation.HasBitrate(2, 1));

  VideoCodec single;
  single.codecType = kVideoCodecVP8;
  single.maxBitrate = 1000;
  single.VP8()->numberOfTemporalLayers = 4;
  const VideoBitrateAllocation four = SimulcastRateAllocator(single).Allocate(1000 * 1000, 30);
  EXPECT_EQ(four.GetBitrate(0, 0), 250000u);
  EXPECT_EQ(four.GetBitrate(0, 1), 150000u);
  EXPECT_EQ(four.GetBitrate(0, 2), 200000u);
  EXPECT_EQ(four.GetBitrate(0, 3), 400000u);
  EXPECT_EQ(four.get_sum_bps(), 1000000u);
}

}  // namespace
}  // namespace webrtc
