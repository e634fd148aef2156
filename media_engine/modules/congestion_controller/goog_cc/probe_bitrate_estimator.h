// The rate a probe cluster measured: its bytes over the send interval and over the receive interval;
// the lower of the two, and less when the receiver clearly saw the path's limit.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_H_

#include <map>
#include <optional>

#include "api/transport/network_types.h"

namespace webrtc {

class ProbeBitrateEstimator {
 public:
  ProbeBitrateEstimator();
  ~ProbeBitrateEstimator();

  // Adds a probe packet's feedback; returns the cluster's rate once the cluster has enough packets.
  std::optional<DataRate> HandleProbeAndEstimateBitrate(const PacketResult& packet_feedback);
  std::optional<DataRate> FetchAndResetLastEstimatedBitrate();

 private:
  struct AggregatedCluster {
    int num_probes = 0;
    Timestamp first_send = Timestamp::PlusInfinity();
    Timestamp last_send = Timestamp::MinusInfinity();
    Timestamp first_receive = Timestamp::PlusInfinity();
    Timestamp last_receive = Timestamp::MinusInfinity();
    DataSize size_last_send = DataSize::Zero();
    DataSize size_first_receive = DataSize::Zero();
    DataSize size_total = DataSize::Zero();
    int send_bitrate_bps = 0;
  };

  void EraseOldClusters(Timestamp timestamp);

  std::map<int, AggregatedCluster> clusters_;
  std::optional<DataRate> estimated_data_rate_;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_H_
