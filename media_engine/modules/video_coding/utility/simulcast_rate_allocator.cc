/*
 * Turns one total bitrate into a table of rates by simulcast layer and temporal layer. Allocate
 * caps the total at the codec's maximum, then either gives it all to a lone stream or walks the
 * simulcast layers from the lowest up; SetLayerRate cuts each result into temporal parts. The
 * codec settings are copied at construction, so changed settings need a new allocator. Only
 * enabled_ carries over between calls, so the same total can give different results depending on
 * the call before.
 */
#include "modules/video_coding/utility/simulcast_rate_allocator.h"

#include <algorithm>

#include "modules/video_coding/utility/temporal_layer_rates.h"

namespace webrtc {

SimulcastRateAllocator::SimulcastRateAllocator(const VideoCodec& codec) : codec_(codec) {}

int SimulcastRateAllocator::NumLayers() const {
  return codec_.numberOfSimulcastStreams > 1
             ? std::min<int>(codec_.numberOfSimulcastStreams, static_cast<int>(kMaxSimulcastStreams))
             : 1;
}

// With simulcast each layer has its own count; a lone stream takes it from the VP8 or H264
// settings, and other codec types get one. The lower clamp turns a count of 0 into 1, so
// SetLayerRate still hands out the whole rate.
int SimulcastRateAllocator::TemporalLayersOf(int layer) const {
  int layers = 1;
  if (NumLayers() > 1) {
    layers = codec_.simulcastStream[layer].numberOfTemporalLayers;
  } else if (codec_.codecType == kVideoCodecVP8) {
    layers = codec_.VP8().numberOfTemporalLayers;
  } else if (codec_.codecType == kVideoCodecH264) {
    layers = codec_.H264().numberOfTemporalLayers;
  }
  return std::clamp(layers, 1, static_cast<int>(kMaxTemporalStreams));
}

void SimulcastRateAllocator::SetLayerRate(int layer, uint64_t bps, VideoBitrateAllocation* allocation) const {
  const int temporal_layers = TemporalLayersOf(layer);
  uint64_t given = 0;
  for (int t = 0; t < temporal_layers; ++t) {
    // Each part is the difference of two rounded running totals, so rounding never loses or adds a
    // bit. 150000 over three layers runs 60000, 90000, 150000 and gives 60000, 30000, 60000.
    const uint64_t up_to = CumulativeTemporalRate(bps, temporal_layers, t);
    allocation->SetBitrate(layer, t, static_cast<uint32_t>(up_to - given));
    given = up_to;
  }
}

VideoBitrateAllocation SimulcastRateAllocator::Allocate(uint32_t total_bitrate_bps, uint32_t /*framerate*/) {
  VideoBitrateAllocation allocation;
  const uint64_t max_bps = static_cast<uint64_t>(codec_.maxBitrate) * 1000;
  const uint64_t min_bps = static_cast<uint64_t>(codec_.minBitrate) * 1000;
  uint64_t total = total_bitrate_bps;
  if (max_bps > 0) total = std::min(total, max_bps);
  if (total == 0 || !codec_.active) {
    // Forgetting the layers here means that after a stop the upper ones must clear the hysteresis
    // margin again.
    enabled_.fill(false);
    return allocation;
  }

  if (NumLayers() == 1) {
    // The codec's own limits; below its minimum the encoder still gets that minimum.
    SetLayerRate(0, std::max(total, min_bps), &allocation);
    enabled_[0] = true;
    return allocation;
  }

  const double hysteresis =
      codec_.mode == VideoCodecMode::kScreensharing ? kScreenshareHysteresisFactor : kHysteresisFactor;
  std::array<uint64_t, kMaxSimulcastStreams> rates{};
  std::array<bool, kMaxSimulcastStreams> enabled{};
  uint64_t left = total;
  int top = -1;
  for (int i = 0; i < NumLayers(); ++i) {
    const SimulcastStream& layer = codec_.simulcastStream[i];
    if (!layer.active) continue;
    const uint64_t layer_min = static_cast<uint64_t>(layer.minBitrate) * 1000;
    // A target below the minimum is raised to it, so a layer switched on below never gets less
    // than its minimum.
    const uint64_t layer_target = std::max<uint64_t>(static_cast<uint64_t>(layer.targetBitrate) * 1000, layer_min);
    if (top == -1 && left < layer_min) {
      // Not even the lowest sending layer fits: it gets its minimum, the congestion controller's estimate
      // is overshot rather than the video stopped.
      rates[i] = layer_min;
      enabled[i] = true;
      top = i;
      left = 0;
      break;
    }
    // The lowest sending layer needs no margin: it never goes off.
    const uint64_t needed =
        top == -1 || enabled_[i] ? layer_min : static_cast<uint64_t>(static_cast<double>(layer_min) * hysteresis);
    // Stops instead of trying the next layer, which keeps the layers above off even if their
    // minimum is smaller.
    if (left < needed) break;
    rates[i] = std::min(left, layer_target);
    enabled[i] = true;
    left -= rates[i];
    top = i;
  }
  if (top >= 0 && left > 0) {
    const SimulcastStream& layer = codec_.simulcastStream[top];
    // The maximum is never taken below what the layer already has. With 1000 kbit/s, layers of 150
    // and 500 leave 350; if the second may have 700, it ends at 700 and 150 stays unused.
    const uint64_t layer_max = std::max<uint64_t>(static_cast<uint64_t>(layer.maxBitrate) * 1000, rates[top]);
    rates[top] = std::min<uint64_t>(rates[top] + left, layer_max);
  }
  for (int i = 0; i < NumLayers(); ++i) {
    if (enabled[i]) SetLayerRate(i, rates[i], &allocation);
  }
  // Stored only now, because the loop above compares against the previous call's state.
  enabled_ = enabled;
  return allocation;
}

}  // namespace webrtc
