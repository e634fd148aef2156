#include "modules/video_coding/utility/simulcast_rate_allocator.h"

#include <algorithm>

namespace webrtc {

SimulcastRateAllocator::SimulcastRateAllocator(const VideoCodec& codec) : codec_(codec) {}

int SimulcastRateAllocator::NumLayers() const {
  return codec_.numberOfSimulcastStreams > 1
             ? std::min<int>(codec_.numberOfSimulcastStreams, static_cast<int>(kMaxSimulcastStreams))
             : 1;
}

VideoBitrateAllocation SimulcastRateAllocator::Allocate(uint32_t total_bitrate_bps, uint32_t /*framerate*/) const {
  VideoBitrateAllocation allocation;
  const uint64_t max_bps = static_cast<uint64_t>(codec_.maxBitrate) * 1000;
  const uint64_t min_bps = static_cast<uint64_t>(codec_.minBitrate) * 1000;
  uint64_t total = total_bitrate_bps;
  if (max_bps > 0) total = std::min(total, max_bps);
  if (total == 0 || !codec_.active) return allocation;

  if (NumLayers() == 1) {
    // The codec's own limits; below its minimum the encoder still gets that minimum.
    allocation.SetBitrate(0, 0, static_cast<uint32_t>(std::max(total, min_bps)));
    return allocation;
  }

  uint64_t left = total;
  int top = -1;
  for (int i = 0; i < NumLayers(); ++i) {
    const SimulcastStream& layer = codec_.simulcastStream[i];
    if (!layer.active) continue;
    const uint64_t layer_min = static_cast<uint64_t>(layer.minBitrate) * 1000;
    const uint64_t layer_target = std::max<uint64_t>(static_cast<uint64_t>(layer.targetBitrate) * 1000, layer_min);
    if (top == -1 && left < layer_min) {
      // Not even the lowest sending layer fits: it gets its minimum, the congestion controller's estimate
      // is overshot rather than the video stopped.
      allocation.SetBitrate(i, 0, static_cast<uint32_t>(layer_min));
      return allocation;
    }
    if (left < layer_min) break;
    const uint64_t rate = std::min(left, layer_target);
    allocation.SetBitrate(i, 0, static_cast<uint32_t>(rate));
    left -= rate;
    top = i;
  }
  if (top >= 0 && left > 0) {
    const SimulcastStream& layer = codec_.simulcastStream[top];
    const uint64_t layer_max = std::max<uint64_t>(static_cast<uint64_t>(layer.maxBitrate) * 1000,
                                                  allocation.GetBitrate(top, 0));
    const uint64_t rate = std::min<uint64_t>(allocation.GetBitrate(top, 0) + left, layer_max);
    allocation.SetBitrate(top, 0, static_cast<uint32_t>(rate));
  }
  return allocation;
}

}  // namespace webrtc
