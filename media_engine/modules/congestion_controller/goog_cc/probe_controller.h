// Decides when to probe: exponentially at start (3x and 6x the start rate, then doubling while probes
// succeed), when the configured max or the allocation rises, after a large drop, and periodically while
// application limited.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/transport/network_types.h"

namespace webrtc {

class StreamProbeControl;

struct ProbeControllerConfig {
  double first_exponential_probe_scale = 3.0;
  std::optional<double> second_exponential_probe_scale = 6.0;
  // A probe result above this share of the probed rate leads to the next, doubled probe.
  double further_probe_threshold = 0.7;
  double further_exponential_probe_scale = 2.0;
  // Periodic ALR probes, relative to the estimate.
  int64_t alr_probing_interval_ms = 5000;
  double alr_probe_scale = 2.0;
  // Each cluster: duration, probes.
  int64_t min_probe_duration_ms = 15;
  int min_probe_packets_sent = 5;
  // Probe at the allocation when it rises above the estimate.
  bool allocation_allow_further_probing = false;
  std::optional<double> first_allocation_probe_scale = 1.0;
  std::optional<double> second_allocation_probe_scale = 2.0;
  // Caps probes at twice the total allocation.
  bool limit_probes_with_allocateable_rate = false;
};

class ProbeController {
 public:
  // States, as numbers in logs: initial, waiting for a probing result, probing complete.
  enum class State {
    kInit = 0,
    kWaitingForProbingResult = 1,
    kProbingComplete = 2,
  };

  // Both read enable_stream_pause_probe and positive_probe from the tuning configuration.
  ProbeController();
  explicit ProbeController(const ProbeControllerConfig& config);
  ~ProbeController();

  std::vector<ProbeClusterConfig> SetBitrates(int64_t min_bitrate_bps, int64_t start_bitrate_bps,
                                              int64_t max_bitrate_bps, int64_t at_time_ms);
  // The total the streams could use; a rise may trigger a probe.
  std::vector<ProbeClusterConfig> OnMaxTotalAllocatedBitrate(int64_t max_total_allocated_bitrate,
                                                             int64_t at_time_ms);
  std::vector<ProbeClusterConfig> OnNetworkAvailability(NetworkAvailability msg);
  std::vector<ProbeClusterConfig> SetEstimatedBitrate(int64_t bitrate_bps, int64_t at_time_ms);
  void EnablePeriodicAlrProbing(bool enable);
  void SetAlrStartTimeMs(std::optional<int64_t> alr_start_time);
  void SetAlrEndedTimeMs(int64_t alr_end_time);
  // expected_probe_bitrate_bps 0: a recovery probe after a large drop while (or just after) application
  // limited. Otherwise one probe at that rate when the estimate is below it.
  std::vector<ProbeClusterConfig> RequestProbe(int64_t at_time_ms, uint32_t expected_probe_bitrate_bps = 0);
  // Recurring probes for a paused stream; none unless enable_stream_pause_probe was on at construction.
  std::vector<ProbeClusterConfig> AddStreamProbe(const StreamProbeRequest& request, int64_t at_time_ms);
  // A single stream probe; none while waiting for a probing result.
  std::vector<ProbeClusterConfig> SetStreamProbeTask(int64_t at_time_ms, int64_t bitrate_bps);
  void SetMaxBitrate(int64_t max_bitrate_bps);
  // Forgets everything but the configuration (a new route).
  void Reset(int64_t at_time_ms);
  std::vector<ProbeClusterConfig> Process(int64_t at_time_ms);

  State state() const { return state_; }

 private:
  std::vector<ProbeClusterConfig> InitiateExponentialProbing(int64_t at_time_ms);
  std::vector<ProbeClusterConfig> InitiateProbing(int64_t now_ms, std::vector<int64_t> bitrates_to_probe,
                                                  bool probe_further, bool stream_probe = false);

  const ProbeControllerConfig config_;
  // Opens RequestProbe outside ALR.
  const bool probe_request_gate_;
  std::unique_ptr<StreamProbeControl> stream_probe_control_;
  bool network_available_ = true;
  State state_ = State::kInit;
  int64_t min_bitrate_to_probe_further_bps_ = -1;
  int64_t time_last_probing_initiated_ms_ = 0;
  int64_t estimated_bitrate_bps_ = 0;
  int64_t start_bitrate_bps_ = 0;
  int64_t max_bitrate_bps_ = 0;
  int64_t last_bwe_drop_probing_time_ms_ = 0;
  std::optional<int64_t> alr_start_time_ms_;
  std::optional<int64_t> alr_end_time_ms_;
  bool enable_periodic_alr_probing_ = false;
  int64_t time_of_last_large_drop_ms_ = 0;
  int64_t bitrate_before_last_large_drop_bps_ = 0;
  int64_t max_total_allocated_bitrate_ = 0;
  int32_t next_probe_cluster_id_ = 1;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_H_
