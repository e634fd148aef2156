// The call's send-side transport: the pacer (run by the pacer process thread), the congestion controller
// (GoogCC unless the call is given a factory) on the controller's task queue, and the transport-wide
// feedback bookkeeping between them.
#ifndef CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_
#define CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_

#include <deque>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/transport/bitrate_settings.h"
#include "api/transport/network_control.h"
#include "api/transport/network_types.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/pacing/paced_sender.h"
#include "modules/pacing/pacing_controller.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/include/transport_feedback_observer.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/task_queue.h"

namespace webrtc {

class Clock;
class ProcessThread;
class TaskQueueFactory;
class TransportFeedbackAdapter;

class RtpTransportControllerSend final : public RtpTransportControllerSendInterface,
                                         public RtcpBandwidthObserver,
                                         public TransportFeedbackObserver {
 public:
  // `packet_sender` receives what the pacer releases (the packet router); `controller_factory` may be
  // null (GoogCC). `process_thread` runs the pacer. None is owned; all outlive the controller.
  RtpTransportControllerSend(Clock* clock, PacingController::PacketSender* packet_sender,
                             NetworkControllerFactoryInterface* controller_factory,
                             const BitrateConstraints& bitrate_config, ProcessThread* process_thread,
                             TaskQueueFactory* task_queue_factory);
  ~RtpTransportControllerSend() override;

  // RtpTransportControllerSendInterface.
  rtc::TaskQueue* GetWorkerQueue() override { return &task_queue_; }
  void OnAdapterType(int type) override;
  RtpPacketSender* packet_sender() override { return &pacer_; }
  TransportFeedbackObserver* transport_feedback_observer() override { return this; }
  void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) override;
  void SetAllocatedSendBitrateLimits(int min_send_bitrate_bps, int max_padding_bitrate_bps,
                                     int max_total_bitrate_bps) override;
  void OnNetworkAvailability(bool network_available) override;
  RtcpBandwidthObserver* GetBandwidthObserver() override { return this; }
  void OnSentPacket(const rtc::SentPacket& sent_packet) override;
  int64_t GetPacerQueuingDelayMs() const override;
  std::optional<Timestamp> GetFirstPacketTime() const override;
  void SetSdpBitrateParameters(const BitrateConstraints& constraints) override;
  void SetClientBitratePreferences(const BitrateSettings& preferences) override;
  void OnTransportOverheadChanged(size_t transport_overhead_per_packet) override;
  void AccountForAudioPacketsInPacedSender(bool account_for_audio) override;
  void IncludeOverheadInPacedSender() override;
  PeerNetworkFeedback* GetPeerNetworkFeedback() override { return &peer_network_feedback_; }
  std::vector<bool> LossMaskSince(uint64_t* cursor, const std::vector<uint32_t>& media_ssrcs) override;
  void AddStreamProbe(const StreamProbeRequest& request) override;

  // TransportFeedbackObserver.
  void OnAddPacket(const RtpPacketSendInfo& packet_info) override;
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override;

  // RtcpBandwidthObserver.
  void OnReceivedEstimatedBitrate(uint32_t bitrate) override;
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt, int64_t now_ms) override;

  // The latest target rate (zero before the first one), the padding the streams allow, and the latest
  // round-trip time from report blocks (-1 before the first). Thread-safe.
  DataRate target_rate() const;
  int max_padding_bitrate_bps() const;
  int64_t last_rtt_ms() const;
  // The pacer, for the packet router's padding requests and for tests.
  PacedSender* pacer() { return &pacer_; }

 private:
  NetworkControllerFactoryInterface* factory() const;
  // On task_queue_.
  void MaybeCreateControllerOnQueue();
  void UpdateControllerWithTimeInterval();
  void StartProcessPeriodicTasks();
  void PostUpdates(NetworkControlUpdate update);
  void UpdateStreamsConfig();
  void UpdateBitrateConstraints();
  // The SDP limits narrowed by the application's preferences.
  TargetRateConstraints EffectiveConstraints() const;

  Clock* const clock_;
  PeerNetworkFeedback peer_network_feedback_;
  NetworkControllerFactoryInterface* const controller_factory_;
  std::unique_ptr<NetworkControllerFactoryInterface> default_factory_;
  ProcessThread* const process_thread_;
  PacedSender pacer_;

  // Guarded by feedback_lock_: touched by the send path (pacer thread) and by feedback (network thread).
  mutable Mutex feedback_lock_;
  std::unique_ptr<TransportFeedbackAdapter> transport_feedback_adapter_;
  // The newest verdicts of transport feedback with the SSRC each packet left with; `loss_mask_start_` counts
  // those dropped before.
  struct LossVerdict {
    uint32_t ssrc = 0;
    bool lost = false;
  };
  std::deque<LossVerdict> loss_mask_;
  uint64_t loss_mask_start_ = 0;

  mutable Mutex target_lock_;
  DataRate last_target_rate_ = DataRate::Zero();
  int max_padding_bitrate_bps_ = 0;
  int64_t last_rtt_ms_ = -1;

  // Owned by task_queue_ once it exists.
  TargetTransferRateObserver* observer_ = nullptr;
  std::unique_ptr<NetworkControllerInterface> controller_;
  NetworkControllerConfig initial_config_;
  StreamsConfig streams_config_;
  BitrateConstraints bitrate_config_;
  BitrateSettings client_preferences_;
  bool network_available_ = false;
  bool process_task_running_ = false;
  // Guarded by feedback_lock_.
  size_t transport_overhead_bytes_per_packet_ = 0;
  int64_t last_report_block_time_ms_ = 0;
  // Per SSRC (of the media sender, from the report block) the last cumulative loss and highest sequence.
  struct LastReport {
    int32_t packets_lost;
    uint32_t extended_highest_sequence_number;
  };
  std::map<uint32_t, LastReport> last_report_blocks_;

  // Last: destroyed first, so no task runs on the members above once they go.
  // On task_queue_: the publishing path's adapter type, for probing.
  int adapter_type_ = 0;
  rtc::TaskQueue task_queue_;
};

}  // namespace webrtc

#endif  // CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_
