// Splits a stream's target rate over its simulcast layers: lower layers first, each up to its own target
// once its minimum fits; what is left goes to the highest layer that is sending, up to its maximum. A layer
// whose minimum does not fit is off (no bitrate), and so is every layer above it. A layer that is off needs
// its minimum plus a margin to come back, so a rate near the threshold does not switch it on and off.
// Each layer's rate is shared over its temporal layers (the base gets the largest part).
#ifndef MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
#define MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_

#include <array>
#include <cstdint>

#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"

namespace webrtc {

class SimulcastRateAllocator {
 public:
  // What a layer that is off needs over its minimum to come back (camera video, screen content).
  static constexpr double kHysteresisFactor = 1.2;
  static constexpr double kScreenshareHysteresisFactor = 1.35;

  explicit SimulcastRateAllocator(const VideoCodec& codec);

  // Rates in bits per second, by spatial (simulcast layer) and temporal index. Remembers which layers it
  // switched on for the next call.
  VideoBitrateAllocation Allocate(uint32_t total_bitrate_bps, uint32_t framerate);

  // How many layers the codec describes (1 when it has no simulcast layers).
  int NumLayers() const;

 private:
  int TemporalLayersOf(int layer) const;
  void SetLayerRate(int layer, uint64_t bps, VideoBitrateAllocation* allocation) const;

  const VideoCodec codec_;
  std::array<bool, kMaxSimulcastStreams> enabled_{};
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
