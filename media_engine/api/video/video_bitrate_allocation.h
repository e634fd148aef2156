// Target bit rates per spatial layer (simulcast stream) and temporal layer, in bit/s.
#ifndef API_VIDEO_VIDEO_BITRATE_ALLOCATION_H_
#define API_VIDEO_VIDEO_BITRATE_ALLOCATION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace webrtc {

constexpr size_t kMaxSpatialLayers = 5;
constexpr size_t kMaxTemporalStreams = 4;
// The codec carries four stream entries (the layer control works on four).
constexpr size_t kMaxSimulcastStreams = 4;

class VideoBitrateAllocation {
 public:
  static constexpr uint32_t kMaxBitrateBps = 0xffffffffu;

  VideoBitrateAllocation();

  // False (nothing set) for out-of-range indices or when the sum would exceed kMaxBitrateBps.
  bool SetBitrate(size_t spatial_index, size_t temporal_index, uint32_t bitrate_bps);
  bool HasBitrate(size_t spatial_index, size_t temporal_index) const;
  uint32_t GetBitrate(size_t spatial_index, size_t temporal_index) const;
  // Sum over the temporal layers of one spatial layer.
  uint32_t GetSpatialLayerSum(size_t spatial_index) const;
  bool IsSpatialLayerUsed(size_t spatial_index) const;
  // Bit rates of the temporal layers of one spatial layer, up to the last one set.
  std::vector<uint32_t> GetTemporalLayerAllocation(size_t spatial_index) const;

  uint32_t get_sum_bps() const { return sum_; }
  uint32_t get_sum_kbps() const { return (sum_ + 500) / 1000; }

  bool operator==(const VideoBitrateAllocation& other) const;
  bool operator!=(const VideoBitrateAllocation& other) const { return !(*this == other); }
  std::string ToString() const;

 private:
  uint32_t sum_ = 0;
  std::optional<uint32_t> bitrates_[kMaxSpatialLayers][kMaxTemporalStreams];
};

}  // namespace webrtc

#endif  // API_VIDEO_VIDEO_BITRATE_ALLOCATION_H_
