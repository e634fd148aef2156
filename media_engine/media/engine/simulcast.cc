/*
 * Turns an input size into the settings of its simulcast layers, lowest layer first.
 * GetSimulcastConfig rejects empty requests, then hands over to one of two builders: camera layers
 * halve in size from the top down and take their rates from a table, while screen-share layers
 * keep the full size and differ in frame rate and bitrate. Table rates are in kbit/s and the
 * layers carry bit/s, so each lookup is multiplied by 1000. The two bitrate helpers work on
 * finished layers and rely on the top layer being last. There is no shared state.
 */
#include "media/engine/simulcast.h"

#include <algorithm>
#include <cstdint>

namespace cricket {

namespace {

// One row of the table below. Width and height only matter as a product, and max_layers counts the
// layers of an input of this size, itself included.
struct SimulcastFormat {
  int width;
  int height;
  size_t max_layers;
  int max_bitrate_kbps;
  int target_bitrate_kbps;
  int min_bitrate_kbps;
};

// Largest first; an input takes the first row whose pixel count it reaches.
constexpr SimulcastFormat kSimulcastFormats[] = {
    {1920, 1080, 3, 5000, 4000, 800},
    {1280, 720, 3, 2500, 2500, 600},
    {960, 540, 3, 1200, 1200, 350},
    {640, 360, 2, 700, 500, 150},
    {480, 270, 2, 450, 350, 150},
    {320, 180, 1, 200, 150, 30},
    {0, 0, 1, 200, 150, 30},
};

constexpr size_t kDefaultNumTemporalLayers = 3;

// Conference-mode screen share: a 5 fps base layer whose target and max are the rates of its two temporal
// layers, and an optional full-rate layer above it.
constexpr size_t kMaxScreenshareSimulcastLayers = 2;
constexpr size_t kScreenshareTemporalLayers = 2;
constexpr int kScreenshareBaseFramerate = 5;
constexpr int kScreenshareMinBitrateBps = 30000;
constexpr int kScreenshareDefaultTl0BitrateBps = 200000;
constexpr int kScreenshareDefaultTl1BitrateBps = 1000000;
constexpr int kScreenshareHighStreamMinBitrateBps = 600000;
constexpr int kScreenshareHighStreamMaxBitrateBps = 1250000;
// Share of a two-temporal-layer stream's rate that its base layer takes.
constexpr double kTwoTemporalLayersBaseShare = 0.6;

// Compares areas, so orientation does not matter: 720x1280 has 921600 pixels and takes the
// 1280x720 row. The 0x0 row catches any smaller input, which leaves the final return for a
// negative product. The rows must stay sorted by falling area, or a small row would hide a larger
// one.
const SimulcastFormat& FindSimulcastFormat(int width, int height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  for (const SimulcastFormat& format : kSimulcastFormats) {
    if (pixels >= static_cast<int64_t>(format.width) * format.height) return format;
  }
  return kSimulcastFormats[std::size(kSimulcastFormats) - 1];
}

// Needs a layer_count of at least 1, because layers[0] is written without a check.
std::vector<webrtc::VideoStream> GetNormalSimulcastLayers(size_t layer_count, int width, int height,
                                                          double bitrate_priority, int max_qp,
                                                          bool temporal_layers_supported) {
  std::vector<webrtc::VideoStream> layers(layer_count);
  // With 3 layers, 1366x768 becomes 1364x768, so the layers are 341x192, 682x384 and 1364x768,
  // exact halves of each other. The rates are then looked up for each layer's own size.
  width = NormalizeSimulcastSize(width, layer_count);
  height = NormalizeSimulcastSize(height, layer_count);
  // Runs from the top layer down to 0. The test comes before the decrement, so the unsigned index
  // is never used after it wraps.
  for (size_t s = layer_count; s-- > 0;) {
    const SimulcastFormat& format = FindSimulcastFormat(width, height);
    webrtc::VideoStream& layer = layers[s];
    layer.width = static_cast<size_t>(width);
    layer.height = static_cast<size_t>(height);
    layer.max_qp = max_qp;
    layer.num_temporal_layers = temporal_layers_supported ? kDefaultNumTemporalLayers : 1;
    layer.max_bitrate_bps = format.max_bitrate_kbps * 1000;
    layer.target_bitrate_bps = format.target_bitrate_kbps * 1000;
    layer.min_bitrate_bps = format.min_bitrate_kbps * 1000;
    layer.max_framerate = kDefaultVideoMaxFramerate;
    width /= 2;
    height /= 2;
  }
  layers[0].bitrate_priority = bitrate_priority;
  return layers;
}

std::vector<webrtc::VideoStream> GetScreenshareLayers(size_t max_layers, int width, int height,
                                                      double bitrate_priority, int max_qp,
                                                      bool temporal_layers_supported) {
  // The size does not limit the count here, unlike for camera layers. The caller has ruled out
  // zero, so the base layer exists.
  const size_t count = std::min(max_layers, kMaxScreenshareSimulcastLayers);
  std::vector<webrtc::VideoStream> layers(count);
  webrtc::VideoStream& base = layers[0];
  base.width = static_cast<size_t>(width);
  base.height = static_cast<size_t>(height);
  base.max_qp = max_qp;
  base.max_framerate = kScreenshareBaseFramerate;
  base.min_bitrate_bps = kScreenshareMinBitrateBps;
  base.target_bitrate_bps = kScreenshareDefaultTl0BitrateBps;
  base.max_bitrate_bps = kScreenshareDefaultTl1BitrateBps;
  base.num_temporal_layers = temporal_layers_supported ? kScreenshareTemporalLayers : 1;
  base.bitrate_priority = bitrate_priority;

  if (count == kMaxScreenshareSimulcastLayers) {
    webrtc::VideoStream& high = layers[1];
    high.width = static_cast<size_t>(width);
    high.height = static_cast<size_t>(height);
    high.max_qp = max_qp;
    high.max_framerate = kDefaultVideoMaxFramerate;
    high.num_temporal_layers = temporal_layers_supported ? kScreenshareTemporalLayers : 1;
    int max_bitrate_bps;
    if (temporal_layers_supported) {
      max_bitrate_bps = kScreenshareHighStreamMaxBitrateBps;
      high.min_bitrate_bps = kScreenshareHighStreamMinBitrateBps;
    } else {
      // Without temporal layers the stream is capped where its base temporal layer would have been.
      max_bitrate_bps = static_cast<int>(kScreenshareHighStreamMaxBitrateBps * kTwoTemporalLayersBaseShare);
      // Twice the base target is 400000 bit/s, below the 750000 bit/s cap (0.6 of 1250000) used in
      // this branch.
      high.min_bitrate_bps = base.target_bitrate_bps * 2;
    }
    // No more than the size warrants, but never below the layer's own minimum.
    const int size_limit_bps = std::max(FindSimulcastFormat(width, height).max_bitrate_kbps * 1000,
                                        high.min_bitrate_bps);
    // With temporal layers, 640x360 is held to 700000 bit/s by its table row, while 320x180 would
    // get 200000 and is raised to the 600000 minimum, so max never falls below min.
    max_bitrate_bps = std::min(max_bitrate_bps, size_limit_bps);
    high.target_bitrate_bps = max_bitrate_bps;
    high.max_bitrate_bps = max_bitrate_bps;
  }
  return layers;
}

}  // namespace

size_t FindSimulcastMaxLayers(int width, int height) { return FindSimulcastFormat(width, height).max_layers; }

// Clears the low `layers - 1` bits. The cap of 30 keeps the shift narrower than an int. A size
// smaller than the step becomes 0: 3 with 3 layers gives 0.
int NormalizeSimulcastSize(int size, size_t layers) {
  if (layers <= 1 || size <= 0) return size;
  const size_t shift = std::min<size_t>(layers - 1, 30);
  return (size >> shift) << shift;
}

// For 1280x720 with 3 layers this is 150000 + 500000 + 2500000 = 3150000. Negative rates count as
// zero, and the 64-bit sum is clamped to the int range.
int GetTotalMaxBitrate(const std::vector<webrtc::VideoStream>& layers) {
  if (layers.empty()) return 0;
  int64_t total = 0;
  for (size_t i = 0; i + 1 < layers.size(); ++i) total += std::max(0, layers[i].target_bitrate_bps);
  total += std::max(0, layers.back().max_bitrate_bps);
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

// Only the top layer's max grows; its target stays. With a total of 3150000 and a limit of
// 4000000, the top max rises by 850000. A limit at or below the total changes nothing.
void BoostMaxSimulcastLayer(int max_bitrate_bps, std::vector<webrtc::VideoStream>* layers) {
  if (!layers || layers->empty()) return;
  const int total = GetTotalMaxBitrate(*layers);
  if (total < max_bitrate_bps) layers->back().max_bitrate_bps += max_bitrate_bps - total;
}

std::vector<webrtc::VideoStream> GetSimulcastConfig(size_t max_layers, int width, int height, double bitrate_priority,
                                                    int max_qp, bool is_screenshare, bool temporal_layers_supported) {
  // The builders write to the first layer unchecked, so a zero count has to stop here.
  if (max_layers == 0 || width <= 0 || height <= 0) return {};
  if (is_screenshare)
    return GetScreenshareLayers(max_layers, width, height, bitrate_priority, max_qp, temporal_layers_supported);
  // 640x360 with max_layers 3 gets 2 layers. Every table row allows at least one, so the count
  // cannot drop to zero.
  const size_t count = std::min(max_layers, FindSimulcastMaxLayers(width, height));
  return GetNormalSimulcastLayers(count, width, height, bitrate_priority, max_qp, temporal_layers_supported);
}

}  // namespace cricket
