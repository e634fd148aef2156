// The pacer's core: queues RTP packets and releases them at the pacing rate, inserts probe clusters and
// padding, and holds media back while the congestion window is full or the pacer is paused. Not
// thread-safe; PacedSender wraps it for use from several threads.
#ifndef MODULES_PACING_PACING_CONTROLLER_H_
#define MODULES_PACING_PACING_CONTROLLER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/transport/network_types.h"
#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "modules/pacing/bitrate_prober.h"
#include "modules/pacing/interval_budget.h"
#include "modules/pacing/round_robin_packet_queue.h"

namespace webrtc {

class Clock;
class RtpPacketToSend;

class PacingController {
 public:
  // Where released packets go (the packet router in a call).
  class PacketSender {
   public:
    virtual ~PacketSender() = default;
    virtual void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo& cluster_info) = 0;
    // Padding packets of about `size` bytes in total (RTX payload or plain padding); may return none.
    virtual std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) = 0;
  };

  // Expected queue time above which the pacing rate rises to drain the queue in time.
  static const TimeDelta kMaxExpectedQueueLength;
  // Pacing rate multiplier over the target rate.
  static const float kDefaultPaceMultiplier;
  // While paused or congested a keep-alive padding packet goes out this often.
  static const TimeDelta kPausedProcessInterval;
  // Processing period.
  static const TimeDelta kMinPacketLimit;
  // Longer gaps are not credited to the budget in one go.
  static const TimeDelta kMaxProcessingInterval;

  PacingController(Clock* clock, PacketSender* packet_sender);
  PacingController(Clock* clock, PacketSender* packet_sender, const BitrateProberConfig& prober_config);
  ~PacingController();

  void EnqueuePacket(std::unique_ptr<RtpPacketToSend> packet);

  void CreateProbeCluster(DataRate bitrate, int cluster_id);
  void CreateProbeCluster(const ProbeClusterConfig& config);

  void Pause();
  void Resume();
  bool IsPaused() const { return paused_; }

  // Infinite (the default) turns the window off.
  void SetCongestionWindow(DataSize congestion_window_size);
  void UpdateOutstandingData(DataSize outstanding_data);
  bool Congested() const;

  void SetPacingRates(DataRate pacing_rate, DataRate padding_rate);
  DataRate pacing_rate() const { return pacing_bitrate_; }
  DataRate padding_rate() const { return padding_rate_; }

  // Whether audio packets use (and wait for) the media budget; by default they bypass it.
  void SetAccountForAudioPackets(bool account_for_audio);
  // Whether packet sizes count their transport overhead.
  void SetIncludeOverhead();
  void SetTransportOverhead(DataSize overhead_per_packet);

  // Time to drain the queue at the current pacing rate.
  TimeDelta ExpectedQueueTime() const;
  size_t QueueSizePackets() const;
  DataSize QueueSizeData() const;
  // Media budget debt, in bytes (0 when the budget is not overdrawn).
  DataSize CurrentBufferLevel() const;
  std::optional<Timestamp> FirstSentPacketTime() const { return first_sent_packet_time_; }
  // Plus infinity when the queue is empty.
  Timestamp OldestPacketEnqueueTime() const;

  // When ProcessPackets should run next.
  Timestamp NextSendTime() const;
  // Sends what the budgets, the prober and the window allow now.
  void ProcessPackets();

  void SetProbingEnabled(bool enabled);
  bool IsProbing() const { return prober_.IsProbing(); }

 private:
  TimeDelta UpdateTimeAndGetElapsed(Timestamp now);
  bool ShouldSendKeepalive(Timestamp now) const;
  void UpdateBudgetWithElapsedTime(TimeDelta delta);
  void UpdateBudgetWithSentData(DataSize size);
  DataSize PacketSize(const RtpPacketToSend& packet) const;
  DataSize PaddingToAdd(std::optional<DataSize> recommended_probe_size, DataSize data_sent) const;
  std::unique_ptr<RtpPacketToSend> GetPendingPacket(const PacedPacketInfo& pacing_info);
  void OnPacketSent(bool audio, DataSize packet_size, Timestamp send_time);
  void OnPaddingSent(DataSize padding_sent);
  Timestamp CurrentTime() const;

  Clock* const clock_;
  PacketSender* const packet_sender_;

  bool paused_ = false;
  bool account_for_audio_ = false;
  bool include_overhead_ = false;
  DataSize transport_overhead_per_packet_ = DataSize::Zero();

  // Media may overdraw this budget by one packet; padding only uses what is left.
  IntervalBudget media_budget_;
  IntervalBudget padding_budget_;

  BitrateProber prober_;
  bool probing_send_failure_ = false;

  DataRate pacing_bitrate_ = DataRate::Zero();
  DataRate padding_rate_ = DataRate::Zero();

  Timestamp last_process_time_;
  Timestamp last_send_time_;
  std::optional<Timestamp> first_sent_packet_time_;

  RoundRobinPacketQueue packet_queue_;
  uint64_t packet_counter_ = 0;

  DataSize congestion_window_size_ = DataSize::PlusInfinity();
  DataSize outstanding_data_ = DataSize::Zero();
};

}  // namespace webrtc

#endif  // MODULES_PACING_PACING_CONTROLLER_H_
