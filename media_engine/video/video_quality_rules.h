// The arithmetic of the send-side video quality controller, on its own: the performance-profile table text,
// the smoothing of the target bitrate, the reduced-frame-rate ("clarity") entries of a stream, the lowest layer
// a receiver's step-down allowance leaves, the split of a stream's rate over its temporal layers, and which
// profile and stream a performance level picks.
#ifndef VIDEO_VIDEO_QUALITY_RULES_H_
#define VIDEO_VIDEO_QUALITY_RULES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/video_codecs/video_codec.h"

namespace webrtc {
namespace vqc {

// The largest shorter side (pixels) and frame rate a performance level allows.
struct Profile {
  int resolution = 0;
  int framerate = 0;
  bool operator==(const Profile& o) const { return resolution == o.resolution && framerate == o.framerate; }
};
using ProfileTable = std::map<int, Profile>;

// "level,resolution,fps|…": items of exactly three fields (read as atoi reads them) are kept under their level,
// a later one replacing an earlier; levels above 9 are skipped silently, other items with a log line.
ProfileTable ParseProfileTable(const std::string& text);
// The entry with the greatest level at or below `level`.
std::optional<std::pair<int, Profile>> ProfileFor(const ProfileTable& table, int level);
// The highest simulcast stream of `codec` whose shorter side is at most `resolution`; -1 when none is.
int ProfileLayer(const VideoCodec& codec, int resolution);

// The smoothed rate S moved toward the new rate x (bps) in `mode` 0, 1 or 2; `since_last_ms` is the time since
// the previous update (mode 1 takes x at once after more than 1 s, or for a jump of more than 1 Mbit/s).
int64_t SmoothBitrate(int mode, int64_t smoothed_bps, int64_t new_bps, int64_t since_last_ms);

// One reduced frame rate of a stream, with its bitrates scaled by frame rate / the stream's maximum.
struct ClarityEntry {
  float framerate = 0;
  uint32_t min_kbps = 0;
  uint32_t target_kbps = 0;
  uint32_t max_kbps = 0;
  bool operator==(const ClarityEntry& o) const {
    return framerate == o.framerate && min_kbps == o.min_kbps && target_kbps == o.target_kbps && max_kbps == o.max_kbps;
  }
};
// Steps of 3 fps below 20 fps, else 5, down to `min_framerate`; falling frame rate.
std::vector<ClarityEntry> ClarityList(const SimulcastStream& stream, float min_framerate);

// The lowest layer the bitrate rule may pick when receivers allow `allowance` steps down from the top of
// `configured_streams` (negative: any).
int MinDownGradeLayer(int64_t configured_streams, int allowance);

// `kbps` over `temporal_layers` layers as the simulcast rate allocator splits one stream (kbps per layer).
std::vector<uint32_t> SplitOverTemporalLayers(uint32_t kbps, int temporal_layers);

}  // namespace vqc
}  // namespace webrtc

#endif  // VIDEO_VIDEO_QUALITY_RULES_H_
