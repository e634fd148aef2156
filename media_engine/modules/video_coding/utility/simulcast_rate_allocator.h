// Splits a stream's target rate over its simulcast layers: lower layers first, each up to its own target
// once its minimum fits; what is left goes to the highest layer that is sending, up to its maximum. A layer
// whose minimum does not fit is off (no bitrate), and so is every layer above it.
#ifndef MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
#define MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_

#include <cstdint>

#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"

namespace webrtc {

class SimulcastRateAllocator {
 public:
  explicit SimulcastRateAllocator(const VideoCodec& codec);

  // Rates in bits per second, in spatial index order (temporal index 0).
  VideoBitrateAllocation Allocate(uint32_t total_bitrate_bps, uint32_t framerate) const;

  // How many layers the codec describes (1 when it has no simulcast layers).
  int NumLayers() const;

 private:
  const VideoCodec codec_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
