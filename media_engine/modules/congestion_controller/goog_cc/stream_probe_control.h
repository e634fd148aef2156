// Recurring probes for paused video send streams: their encoders are idle, so nothing else measures the
// path. Each round starts with a small probe and then probes at 80 % of every new estimate for 3 s.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_STREAM_PROBE_CONTROL_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_STREAM_PROBE_CONTROL_H_

#include <cstdint>
#include <map>
#include <vector>

#include "api/transport/network_types.h"

namespace webrtc {

class ProbeController;

class StreamProbeControl {
 public:
  explicit StreamProbeControl(ProbeController* probe_controller);

  std::vector<ProbeClusterConfig> AddStreamProbe(const StreamProbeRequest& request, int64_t now_ms);
  std::vector<ProbeClusterConfig> OnEstimate(int64_t bitrate_bps, int64_t now_ms);
  std::vector<ProbeClusterConfig> Process(int64_t now_ms);

  int64_t target_bps() const { return target_bps_; }
  int64_t interval_ms() const { return interval_ms_; }

 private:
  ProbeController* const probe_controller_;
  // One entry per stream that ever asked; a withdrawal is stored with bitrate 0.
  std::map<uint64_t, StreamProbeRequest> requests_;
  int64_t target_bps_ = 0;
  int64_t probe_bitrate_bps_ = 0;
  int64_t interval_ms_ = 1000;
  bool timed_out_ = false;
  int64_t start_time_ms_ = 0;
  int64_t last_estimate_bps_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_STREAM_PROBE_CONTROL_H_
