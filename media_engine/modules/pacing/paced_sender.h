// Thread-safe pacer: PacingController behind a lock, driven by a process thread through
// TimeUntilNextProcess()/Process(). The lock is re-entrant, so a packet sender may enqueue packets (an
// RTX answer) from inside Process().
#ifndef MODULES_PACING_PACED_SENDER_H_
#define MODULES_PACING_PACED_SENDER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "modules/include/module.h"
#include "modules/pacing/pacing_controller.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"

namespace webrtc {

class Clock;
class RtpPacketToSend;

class PacedSender : public Module, public RtpPacketSender {
 public:
  static const int64_t kNoCongestionWindow = -1;

  PacedSender(Clock* clock, PacingController::PacketSender* packet_sender);
  ~PacedSender() override;

  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override;

  void CreateProbeCluster(DataRate bitrate, int cluster_id);
  void CreateProbeCluster(const ProbeClusterConfig& config);
  void Pause();
  void Resume();
  void SetCongestionWindow(DataSize congestion_window_size);
  void UpdateOutstandingData(DataSize outstanding_data);
  void SetPacingRates(DataRate pacing_rate, DataRate padding_rate);
  void SetAccountForAudioPackets(bool account_for_audio);
  void SetIncludeOverhead();
  void SetTransportOverhead(DataSize overhead_per_packet);

  TimeDelta ExpectedQueueTime() const;
  DataSize QueueSizeData() const;
  std::optional<Timestamp> FirstSentPacketTime() const;
  TimeDelta OldestPacketWaitTime() const;

  // Milliseconds until Process should run (0 when due).
  int64_t TimeUntilNextProcess() override;
  void Process() override;

 private:
  Clock* const clock_;
  mutable std::recursive_mutex mutex_;
  PacingController pacing_controller_;
};

}  // namespace webrtc

#endif  // MODULES_PACING_PACED_SENDER_H_
