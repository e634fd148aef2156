// What the RTP video stream receiver measures of the network over one window of received packets: how many
// arrived, how far their sequence numbers span, the percentiles of their delay relative to their frame, and
// how many came late or without a delay sample.
#ifndef MODULES_VIDEO_CODING_NETWORK_JITTER_STATS_H_
#define MODULES_VIDEO_CODING_NETWORK_JITTER_STATS_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace webrtc {

struct NetworkJitterStats {
  // All ones marks a percentile the window could not give; read as signed it is -1.
  static constexpr uint16_t kInvalid = 0xFFFF;

  uint16_t packet_count = 0;
  uint16_t sequence_span = 0;
  uint16_t jitter100 = kInvalid;
  uint16_t jitter95 = kInvalid;
  uint16_t jitter90 = kInvalid;
  // Percent of the window's packets without a relative delay below 400 / 800 ms.
  double late400 = 0;
  double late800 = 0;
  // Percent of the window's packets without a delay sample.
  double incomplete = 0;
  // Length of a run of lost packets -> how many such runs.
  std::map<uint16_t, uint16_t> loss_distribution;
};

// The figures of a "netStats" event after the stream's own items: sequence span, packet count, jitter90,
// jitter95, jitter100 (an invalid one as -1), late400, late800, incomplete (six decimals), the largest half
// round trip.
inline std::vector<std::string> NetworkStatsEventFigures(const NetworkJitterStats& s, int32_t max_half_rtt_ms) {
  const auto signed16 = [](uint16_t v) { return std::to_string(static_cast<int16_t>(v)); };
  const auto fixed6 = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.6f", v);
    return std::string(buf);
  };
  return {std::to_string(s.sequence_span), std::to_string(s.packet_count), signed16(s.jitter90),
          signed16(s.jitter95),            signed16(s.jitter100),          fixed6(s.late400),
          fixed6(s.late800),               fixed6(s.incomplete),           std::to_string(max_half_rtt_ms)};
}

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_NETWORK_JITTER_STATS_H_
