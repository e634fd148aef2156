// The adaptive subscription's configuration texts and layer mappings: the nominal bitrate of each spatial
// layer, the layers the manager may step through, and the per-performance-level caps and mutes.
#ifndef VIDEO_MAS_CONFIG_H_
#define VIDEO_MAS_CONFIG_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

// Layer caps and mutes of one performance level. Spatial layers 0..3, temporal layer counts 1..3.
struct MasPerfProfileEntry {
  int32_t main_spatial = 3;
  int32_t main_temporal = 3;
  int32_t side_spatial = 3;
  int32_t side_temporal = 3;
  int32_t equal_spatial = 3;
  int32_t equal_temporal = 3;
  bool side_mute = false;
  bool main_mute = false;
  bool equal_mute = false;
  bool screen_mute = false;
};

constexpr int kMasMaxPerfLevel = 10;
using MasPerfProfile = std::array<MasPerfProfileEntry, kMasMaxPerfLevel + 1>;

// "100000, 200000, ..." -> bit/s per spatial layer; an empty result gives the built-in four.
std::vector<uint32_t> ParseMasSpatialBitrateProfile(const std::string& text);

struct MasValidLayers {
  std::vector<int32_t> layers;  // ascending, unique, each in 0..3
  int32_t lowest = 0;
};
// "0,1,3" -> the layers the manager may choose; an empty result gives 0, 1, 3.
MasValidLayers ParseMasValidLayers(const std::string& text);

// "level:ten values|..." into `profile`; bad items are logged and leave their entry unchanged.
void ParseMasPerfProfile(const std::string& text, MasPerfProfile* profile);

// A level outside the table reads the nearest entry.
int ClampMasPerfLevel(int level);

// The SDK stream type the user subscribed -> spatial layer (3 for unknown types).
int32_t MasSdkStreamTypeToLayer(int32_t sdk_stream_type);
// Spatial layer -> the SDK layer type handed to the room (13 for unknown layers).
int32_t MasLayerToSdkLayerType(int32_t layer);

}  // namespace webrtc

#endif  // VIDEO_MAS_CONFIG_H_
