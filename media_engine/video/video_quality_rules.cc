/*
 * Stateless arithmetic for choosing video quality: results depend only on the arguments, and the
 * one side effect is a log line for a malformed table item. ParseProfileTable builds the table
 * that ProfileFor searches, and a resolution found there can go to ProfileLayer to pick a stream.
 */
#include "video/video_quality_rules.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "rtc_base/logging.h"

namespace webrtc {
namespace vqc {

namespace {
// Empty pieces are kept: "a||b" is three items.
std::vector<std::string> Split(const std::string& text, char delimiter) {
  // Starting with one piece makes empty text yield one empty item, so an empty table text logs a
  // parse failure.
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == delimiter) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// A positive num / d to the nearest integer, halves up.
int64_t Rounded(int64_t num, int64_t d) { return (2 * num + d) / (2 * d); }
}  // namespace

ProfileTable ParseProfileTable(const std::string& text) {
  ProfileTable table;
  for (const std::string& item : Split(text, '|')) {
    const std::vector<std::string> fields = Split(item, ',');
    if (fields.size() != 3) {
      RTC_LOG(LS_INFO) << "[VQC] [Profile] Config Parse Failed Config:" << item;
      continue;
    }
    const int level = std::atoi(fields[0].c_str());
    if (level > 9) continue;
    table[level] = Profile{std::atoi(fields[1].c_str()), std::atoi(fields[2].c_str())};
  }
  return table;
}

std::optional<std::pair<int, Profile>> ProfileFor(const ProfileTable& table, int level) {
  // upper_bound finds the first entry above the level, so the one before it is wanted: with levels
  // 1, 3 and 5, level 4 gets 3 and level 0 gets nothing.
  auto it = table.upper_bound(level);
  if (it == table.begin()) return std::nullopt;
  --it;
  return *it;
}

int ProfileLayer(const VideoCodec& codec, int resolution) {
  const int streams = std::min<int>(codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  for (int i = streams - 1; i >= 0; --i) {
    const SimulcastStream& stream = codec.simulcastStream[i];
    if (std::min<int>(stream.width, stream.height) <= resolution) return i;
  }
  return -1;
}

int64_t SmoothBitrate(int mode, int64_t smoothed_bps, int64_t new_bps, int64_t since_last_ms) {
  // A smoothed rate of 0 counts as no earlier value, so the new rate is taken as it is.
  if (smoothed_bps == 0) return new_bps;
  if (mode == 1 && (since_last_ms > 1000 || std::llabs(smoothed_bps - new_bps) > 1000000)) return new_bps;
  const bool falling = new_bps < smoothed_bps;
  // Weight of the old value and the divisor, by mode and direction.
  int64_t weight;
  int64_t divisor;
  switch (mode) {
    case 1:
      // In each mode a fall is followed faster than a rise. Mode 1 takes 900000 toward 600000 as
      // (2 * 900000 + 600000) / 3 = 800000.
      weight = falling ? 2 : 7;
      divisor = falling ? 3 : 8;
      break;
    case 2:
      weight = falling ? 7 : 15;
      divisor = falling ? 8 : 16;
      break;
    default:
      weight = falling ? 3 : 15;
      divisor = falling ? 4 : 16;
      break;
  }
  return Rounded(weight * smoothed_bps + new_bps, divisor);
}

std::vector<ClarityEntry> ClarityList(const SimulcastStream& stream, float min_framerate) {
  std::vector<ClarityEntry> list;
  const float max_fps = stream.maxFramerate;
  const float step = max_fps < 20 ? 3.0f : 5.0f;
  // The full rate is left out: 30 fps with a minimum of 15 gives 25, 20 and 15.
  for (float fps = max_fps - step; fps >= min_framerate; fps -= step) {
    const float ratio = max_fps > 0 ? fps / max_fps : fps;
    list.push_back({fps, static_cast<uint32_t>(stream.minBitrate * ratio),
                    static_cast<uint32_t>(stream.targetBitrate * ratio), static_cast<uint32_t>(stream.maxBitrate * ratio)});
  }
  return list;
}

int MinDownGradeLayer(int64_t configured_streams, int allowance) {
  if (allowance < 0) return 0;
  // Three streams with one step allowed give layer 1; a larger allowance than there are layers
  // stops at 0.
  return static_cast<int>(std::max<int64_t>(0, configured_streams - 1 - allowance));
}

std::vector<uint32_t> SplitOverTemporalLayers(uint32_t kbps, int temporal_layers) {
  if (temporal_layers <= 1) return {kbps};
  static const std::vector<double> kShares[] = {
      {0.6, 1.0}, {0.4, 0.6, 1.0}, {0.25, 0.4, 0.6, 1.0}};
  const std::vector<double>& shares = kShares[std::min(temporal_layers, 4) - 2];
  std::vector<uint32_t> layers;
  uint32_t previous = 0;
  for (double share : shares) {
    // Subtracting rounded running totals makes the layers add up to kbps: 1000 over three layers
    // gives 400, 200 and 400. Tiny rates stop early, so the result can be shorter than the layer
    // count: 1 over three layers gives 0 and 1.
    const uint32_t cumulative = static_cast<uint32_t>(share * kbps + 0.5);
    layers.push_back(cumulative - previous);
    previous = cumulative;
    if (cumulative >= kbps) break;
  }
  return layers;
}

}  // namespace vqc
}  // namespace webrtc
