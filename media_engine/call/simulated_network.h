// A simulated link in engine time: a bottleneck queue (rate, queue length), random or bursty loss, then a
// propagation delay with optional jitter. Deterministic for a given seed.
#ifndef CALL_SIMULATED_NETWORK_H_
#define CALL_SIMULATED_NETWORK_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "api/test/simulated_network.h"

namespace webrtc {

class SimulatedNetwork : public SimulatedNetworkInterface {
 public:
  using Config = BuiltInNetworkBehaviorConfig;
  explicit SimulatedNetwork(Config config, uint64_t random_seed = 1);
  ~SimulatedNetwork() override;

  void SetConfig(const Config& config) override;
  void PauseTransmissionUntil(int64_t until_us) override;

  bool EnqueuePacket(PacketInFlightInfo packet) override;
  std::vector<PacketDeliveryInfo> DequeueDeliverablePackets(int64_t receive_time_us) override;
  std::optional<int64_t> NextDeliveryTimeUs() const override;

 private:
  struct DelayedPacket {
    PacketInFlightInfo packet;
    int64_t arrival_time_us;
    bool lost;
  };

  // When the head of the bottleneck queue finishes crossing it.
  int64_t HeadExitTimeLocked() const;
  // Moves every packet that left the bottleneck by `time_us` into the delay line.
  void UpdateCapacityQueueLocked(int64_t time_us);
  bool DrawLossLocked();
  double UniformLocked();
  double GaussianLocked();

  mutable std::mutex mutex_;
  Config config_;
  // Gilbert-Elliott chain for bursty loss: the chance to enter and to stay in the loss state.
  double prob_start_bursting_ = 0;
  double prob_stay_bursting_ = 0;
  bool bursting_ = false;
  std::mt19937_64 random_;

  std::deque<PacketInFlightInfo> capacity_link_;
  int64_t last_capacity_exit_us_ = 0;
  int64_t pause_until_us_ = 0;
  // Latest arrival handed out so far, which keeps order when reordering is off.
  int64_t last_arrival_us_ = 0;
  // Ordered by arrival time.
  std::deque<DelayedPacket> delay_link_;
};

}  // namespace webrtc

#endif  // CALL_SIMULATED_NETWORK_H_
