/*
 * Keeps a table of optional bit rates, one cell per spatial and temporal layer, and a running
 * total in sum_ that SetBitrate updates together with the cell. An unset cell and a cell set to 0
 * both add nothing to the total, but they differ in HasBitrate, IsSpatialLayerUsed and comparison.
 * Queries with an index out of range return false, 0 or an empty list.
 */
#include "api/video/video_bitrate_allocation.h"

#include <sstream>

namespace webrtc {

VideoBitrateAllocation::VideoBitrateAllocation() = default;

bool VideoBitrateAllocation::SetBitrate(size_t spatial_index, size_t temporal_index, uint32_t bitrate_bps) {
  if (spatial_index >= kMaxSpatialLayers || temporal_index >= kMaxTemporalStreams) return false;
  const uint64_t previous = bitrates_[spatial_index][temporal_index].value_or(0);
  // Replaces the old rate instead of adding to it: with a total of 500, changing a cell from 200
  // to 300 gives 600. The 64-bit sum lets a total above kMaxBitrateBps be seen before it wraps,
  // and it can't go below zero because the old rate is part of sum_.
  const uint64_t new_sum = static_cast<uint64_t>(sum_) - previous + bitrate_bps;
  if (new_sum > kMaxBitrateBps) return false;
  bitrates_[spatial_index][temporal_index] = bitrate_bps;
  sum_ = static_cast<uint32_t>(new_sum);
  return true;
}

bool VideoBitrateAllocation::HasBitrate(size_t spatial_index, size_t temporal_index) const {
  if (spatial_index >= kMaxSpatialLayers || temporal_index >= kMaxTemporalStreams) return false;
  return bitrates_[spatial_index][temporal_index].has_value();
}

uint32_t VideoBitrateAllocation::GetBitrate(size_t spatial_index, size_t temporal_index) const {
  if (spatial_index >= kMaxSpatialLayers || temporal_index >= kMaxTemporalStreams) return 0;
  return bitrates_[spatial_index][temporal_index].value_or(0);
}

uint32_t VideoBitrateAllocation::GetSpatialLayerSum(size_t spatial_index) const {
  if (spatial_index >= kMaxSpatialLayers) return 0;
  uint32_t sum = 0;
  // Can't overflow: these cells are part of sum_, which fits in 32 bits.
  for (size_t t = 0; t < kMaxTemporalStreams; ++t) sum += bitrates_[spatial_index][t].value_or(0);
  return sum;
}

bool VideoBitrateAllocation::IsSpatialLayerUsed(size_t spatial_index) const {
  if (spatial_index >= kMaxSpatialLayers) return false;
  for (size_t t = 0; t < kMaxTemporalStreams; ++t)
    if (bitrates_[spatial_index][t].has_value()) return true;
  return false;
}

std::vector<uint32_t> VideoBitrateAllocation::GetTemporalLayerAllocation(size_t spatial_index) const {
  std::vector<uint32_t> layers;
  if (spatial_index >= kMaxSpatialLayers) return layers;
  // One past the highest temporal layer set. Gaps below it read as 0, so 100, unset, 300, unset
  // gives {100, 0, 300}.
  size_t last = 0;
  for (size_t t = 0; t < kMaxTemporalStreams; ++t)
    if (bitrates_[spatial_index][t].has_value()) last = t + 1;
  for (size_t t = 0; t < last; ++t) layers.push_back(bitrates_[spatial_index][t].value_or(0));
  return layers;
}

// sum_ needs no comparison, since equal cells give equal totals.
bool VideoBitrateAllocation::operator==(const VideoBitrateAllocation& other) const {
  for (size_t s = 0; s < kMaxSpatialLayers; ++s)
    for (size_t t = 0; t < kMaxTemporalStreams; ++t)
      if (bitrates_[s][t] != other.bitrates_[s][t]) return false;
  return true;
}

std::string VideoBitrateAllocation::ToString() const {
  std::ostringstream out;
  out << "VideoBitrateAllocation [";
  bool first = true;
  for (size_t s = 0; s < kMaxSpatialLayers; ++s) {
    // Unused layers are skipped without a placeholder, so a bracket's position in the text is not
    // its spatial index.
    if (!IsSpatialLayerUsed(s)) continue;
    if (!first) out << ", ";
    first = false;
    out << "[";
    std::vector<uint32_t> layers = GetTemporalLayerAllocation(s);
    for (size_t t = 0; t < layers.size(); ++t) out << (t ? ", " : "") << layers[t];
    out << "]";
  }
  out << "] sum " << sum_;
  return out.str();
}

}  // namespace webrtc
