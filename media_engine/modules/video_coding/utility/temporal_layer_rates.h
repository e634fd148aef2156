// How a stream's rate is shared over its temporal layers: the base layer, which every receiver decodes,
// takes the largest part; each layer above adds its own.
#ifndef MODULES_VIDEO_CODING_UTILITY_TEMPORAL_LAYER_RATES_H_
#define MODULES_VIDEO_CODING_UTILITY_TEMPORAL_LAYER_RATES_H_

#include <cmath>
#include <cstdint>

#include "api/video/video_bitrate_allocation.h"

namespace webrtc {

// The share of the stream's rate that temporal layers 0..`temporal` together take, of `num_temporal`
// layers (1 to kMaxTemporalStreams; fewer or more are taken as the nearest count).
inline double CumulativeTemporalShare(int num_temporal, int temporal) {
  static constexpr double kShares[kMaxTemporalStreams][kMaxTemporalStreams] = {
      {1.0, 1.0, 1.0, 1.0},
      {0.6, 1.0, 1.0, 1.0},
      {0.4, 0.6, 1.0, 1.0},
      {0.25, 0.4, 0.6, 1.0},
  };
  const int layers = num_temporal < 1 ? 1 : num_temporal > static_cast<int>(kMaxTemporalStreams)
                                                ? static_cast<int>(kMaxTemporalStreams)
                                                : num_temporal;
  if (temporal < 0) return 0;
  if (temporal >= layers) return 1.0;
  return kShares[layers - 1][temporal];
}

// `bps` up to and including temporal layer `temporal`, rounded so the layers' parts add up to `bps`.
inline uint64_t CumulativeTemporalRate(uint64_t bps, int num_temporal, int temporal) {
  if (temporal + 1 >= num_temporal) return temporal < 0 ? 0 : bps;
  return static_cast<uint64_t>(std::llround(static_cast<double>(bps) * CumulativeTemporalShare(num_temporal, temporal)));
}

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_TEMPORAL_LAYER_RATES_H_
