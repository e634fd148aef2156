/*
 * Carries one call's media between the network and its streams and keeps the bandwidth estimators
 * fed. Incoming RTCP goes whole to the registered streams, while RTP is looked up by SSRC, stamped
 * with an arrival time, shown to congestion control and passed to the audio or video
 * demultiplexer. Packets restored by FEC enter by a second path and wait in a per-thread list
 * while that thread's demultiplexer is busy. Send-rate estimates run on the transport controller's
 * queue and end in the bitrate allocator. RTP and RTCP deliveries share a reader-writer lock that
 * adding and removing streams takes exclusively.
 */
#include "call/call.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <utility>

#include "api/scoped_refptr.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "call/bitrate_allocator.h"
#include "call/rqfec_receive_stream_impl.h"
#include "call/rsfec_receive_stream_impl.h"
#include "call/rtp_stream_receiver_controller.h"
#include "call/rtp_transport_controller_send.h"
#include "modules/pacing/packet_router.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"
#include "modules/congestion_controller/receive_side_congestion_controller.h"
#include "modules/congestion_controller/receive_side_send_side_bwe.h"
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/include/module.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/thread.h"
#include "rtc_base/traffic_statistics.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// `time_ms` is just a label supplied by the caller; the figures are those already in the struct.
// The audio/video sync statistics that GetStats may fill in are not part of this line.
std::string Call::Stats::ToString(int64_t time_ms) const {
  std::ostringstream out;
  out << "Call stats: " << time_ms << ", {send_bw_bps: " << send_bandwidth_bps << ", recv_bw_bps: " << recv_bandwidth_bps
      << ", max_pad_bps: " << max_padding_bitrate_bps << ", pacer_delay_ms: " << pacer_delay_ms
      << ", rtt_ms: " << rtt_ms << ", malformed: " << malformed_packets << ", unknown_ssrc: " << unknown_ssrc_packets
      << "}";
  return out.str();
}

// Pairs a copy of the configuration with the demultiplexer registration. The registration belongs
// to the stream, so deleting the stream also gives up its place in the demultiplexer.
class Call::ReceiveStream {
 public:
  explicit ReceiveStream(const ReceiveStreamConfig& config) : config(config) {}
  const ReceiveStreamConfig config;
  std::unique_ptr<RtpStreamReceiverInterface> registration;
};

class Call::SendStream {
 public:
  explicit SendStream(const SendStreamConfig& config) : config(config) {}
  const SendStreamConfig config;
};

namespace internal {

// The call's BitrateAllocator behind a thread-safe face: every use runs on the transport controller's queue,
// where the estimate arrives too.
class CallBitrateAllocation final : public BitrateAllocatorInterface,
                                    public TargetTransferRateObserver,
                                    public BitrateAllocator::LimitObserver {
 public:
  explicit CallBitrateAllocation(RtpTransportControllerSend* transport)
      : transport_(transport), allocator_(this) {}

  void SetMediaNetworkObserver(MediaNetworkObserver* observer) override {
    // Capturing by reference is fine here and in the other RunAndWait callers, because the
    // caller's frame stays alive until the task has finished.
    RunAndWait([&] { allocator_.SetMediaNetworkObserver(observer); });
  }
  void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) override {
    AddObserverWithReallocation(observer, config, true);
  }
  void AddObserverWithReallocation(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config,
                                   bool reallocate) override {
    // Posted without waiting, so everything is captured by value: the caller may have returned
    // before the task runs. The observer itself is still a bare pointer and must live until
    // RemoveObserver has returned.
    transport_->GetWorkerQueue()->PostTask([this, observer, config, reallocate] {
      allocator_.AddObserverWithReallocation(observer, config, reallocate);
    });
  }
  bool IsNetworkWeak() const override {
    bool weak = false;
    // The allocator is read on its own queue, and the answer is carried out through a local that
    // the wait keeps valid.
    RunAndWait([&] { weak = allocator_.IsNetworkWeak(); });
    return weak;
  }
  void RemoveObserver(BitrateAllocatorObserver* observer) override {
    // Waits, so that once this returns to a caller off the queue the allocator has dropped the
    // observer and it can be destroyed. An add posted earlier from the same thread has run by
    // then, since the queue works in order.
    RunAndWait([&] { allocator_.RemoveObserver(observer); });
  }
  int GetStartBitrate(BitrateAllocatorObserver* observer) const override {
    int start = 0;
    // Queues behind an add posted just before by the same thread, so the answer already takes that
    // observer into account.
    RunAndWait([&] { start = allocator_.GetStartBitrate(observer); });
    return start;
  }

  // Changes no allocation by itself; the count is picked up when the next estimate arrives in
  // OnTargetTransferRate.
  void SetUserCount(int user_count) { user_count_.store(user_count); }

  // TargetTransferRateObserver, on the queue.
  void OnTargetTransferRate(TargetTransferRate rate) override {
    // Read once, so the feedback condition and the scenario below use the same count even if
    // SetUserCount runs meanwhile.
    const int users = user_count_.load();
    std::vector<PeerFeedbackEntry> feedback;
    PeerNetworkFeedback* const peers = transport_->GetPeerNetworkFeedback();
    // Peer feedback is collected for calls of exactly two users, or for other sizes when the
    // global setting allows it. Otherwise the list stays empty, and the scenario and the allocator
    // both work from an empty list.
    if (peers && (users == 2 || ZRtcGlobalConfig::Instance()->e2e_bitrate_allocate_support_nvn))
      feedback = peers->GetConsumerInfos(nullptr);
    const int32_t scenario = BitrateAllocator::Scenario(users, feedback);
    // The comparison limits the log to changes; the allocator below receives the scenario with
    // each estimate, changed or not.
    if (scenario != scenario_) {
      RTC_LOG(LS_INFO) << "[scenario] changed from " << scenario_ << " -> " << scenario << ", user_count:" << users;
      scenario_ = scenario;
    }
    allocator_.OnNetworkEstimateChanged(rate, &feedback, scenario);
  }
  void OnStartRateUpdate(DataRate start) override {
    // A plain cast would wrap out-of-range rates. With the clamp a negative rate becomes 0, and
    // 5,000,000,000 bps becomes 4,294,967,295 instead of a small remainder.
    allocator_.UpdateStartRate(static_cast<uint32_t>(std::clamp<int64_t>(start.bps(), 0, UINT32_MAX)));
  }
  // BitrateAllocator::LimitObserver, on the queue: what the streams add up to.
  void OnAllocationLimitsChanged(BitrateAllocationLimits limits) override {
    // The transport takes int limits, so each sum is held to 0..2,147,483,647. A total of
    // 3,000,000,000 bps is passed on as 2,147,483,647 and does not turn negative.
    auto bps = [](DataRate rate) { return static_cast<int>(std::clamp<int64_t>(rate.bps(), 0, INT32_MAX)); };
    transport_->SetAllocatedSendBitrateLimits(bps(limits.min_allocatable_rate), bps(limits.max_padding_rate),
                                              bps(limits.max_allocatable_rate));
  }

 private:
  template <typename F>
  void RunAndWait(F&& f) const {
    // Already on the queue, `f` must run in place: waiting there for a task of the same queue
    // would block it for good. From another thread the wait has no time limit, so the queue has to
    // be still running its tasks when this is called.
    rtc::TaskQueue* queue = transport_->GetWorkerQueue();
    if (queue->IsCurrent()) {
      f();
      return;
    }
    rtc::Event done;
    queue->PostTask([&] {
      f();
      done.Set();
    });
    done.Wait(rtc::Event::kForever);
  }

  RtpTransportControllerSend* const transport_;
  // Atomic because callers store it from their own threads while the queue reads it.
  std::atomic<int> user_count_{0};
  // Used on the queue only.
  mutable BitrateAllocator allocator_;
  // The scenario of the previous estimate, touched on the queue only and kept so that a change can
  // be logged.
  int32_t scenario_ = -1;
};

// What the call applies to a received packet of a registered SSRC before routing it.
struct ReceiveRtpConfig {
  ReceiveRtpConfig(const std::vector<RtpExtension>& extensions, bool use_send_side_bwe, bool use_remb,
                   MediaType media_type)
      : extensions(extensions), use_send_side_bwe(use_send_side_bwe), use_remb(use_remb), media_type(media_type) {}
  // Maps this sender's extension ids to extension types. The ids are agreed per stream, so a
  // packet's extensions cannot be read before its SSRC has been found.
  RtpHeaderExtensionMap extensions;
  bool use_send_side_bwe;
  bool use_remb;
  MediaType media_type;
};

// Once a second, the loss of the transport-wide numbered packets received since the previous report goes to
// the call's receive-loss observer, the video stream started last, whose next RTCP carries it to the media
// server (application 11): a whole percent, rounded. It reads the controller's report window, so the adaptive
// subscription's loss window runs on undisturbed. Nothing is reported for a second without such packets.
class TransportRecvLossReporter : public Module {
 public:
  static constexpr int64_t kIntervalMs = 1000;

  TransportRecvLossReporter(Clock* clock, ReceiveSideCongestionController* controller, webrtc::Call* call)
      : clock_(clock), controller_(controller), call_(call), next_report_ms_(clock->TimeInMilliseconds() + kIntervalMs) {}
  // Goes to zero or below once the report is due. With the next report at 5000 and the clock at
  // 4300 it returns 700; at 5030 it returns -30.
  int64_t TimeUntilNextProcess() override { return next_report_ms_ - clock_->TimeInMilliseconds(); }
  void Process() override {
    // Counted from now and not from the missed deadline, so a late run shifts the later ones and
    // causes no burst. A report due at 5000 but run at 5030 sets the next to 6030.
    next_report_ms_ = clock_->TimeInMilliseconds() + kIntervalMs;
    // Clamped before rounding, so the value stays within 0..100. A loss of 2.4 is sent as 2 and
    // 2.5 as 3, because lround rounds halves away from zero.
    if (const std::optional<float> loss = controller_->TakeReportedLossRate())
      call_->OnTransportRecvLoss(static_cast<uint32_t>(std::lround(std::clamp(*loss, 0.0f, 100.0f))));
  }

 private:
  Clock* const clock_;
  ReceiveSideCongestionController* const controller_;
  // Not owned. The call removes this module from the process thread in its destructor, before its
  // members go.
  webrtc::Call* const call_;
  int64_t next_report_ms_;
};

// The media server's layer reports, from the delivery thread to the adaptive subscription on its worker thread.
// A task holds the manager, so one still queued when the call goes is harmless.
class MasSourceBitrateRelay final : public MultiStreamSourceBrObserver {
 public:
  MasSourceBitrateRelay(rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> manager, rtc::Thread* worker)
      : manager_(std::move(manager)), worker_(worker) {}
  void OnMultiStreamSourceBrUpdate(int fraction_loss, int rtt_ms, MultiStreamSourceBitrates bitrates) override {
    // The task keeps its own reference to the manager and owns the bitrates, so it needs nothing
    // from this relay when it runs. The lambda is mutable so that the bitrates can be moved on
    // instead of copied.
    worker_->PostTask(RTC_FROM_HERE, [manager = manager_, fraction_loss, rtt_ms, bitrates = std::move(bitrates)]() mutable {
      manager->OnMultiStreamSourceBrUpdate(fraction_loss, rtt_ms, std::move(bitrates));
    });
  }

 private:
  const rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> manager_;
  // Not owned: the thread the call was made on, which must outlive this relay.
  rtc::Thread* const worker_;
};

// Set while this thread delivers a packet under the receive lock: a packet restored from inside that
// delivery looks the configuration up without taking the lock again.
thread_local int t_delivery_depth = 0;
// Packets restored during a delivery wait here until the demultiplexer is free again (it does not re-enter).
thread_local std::vector<RtpPacketReceived>* t_pending_recovered = nullptr;

// The call's round trip for modules that only receive: what a module measured last, else what the
// receiver reports of the sent streams gave.
class CallRttStats final : public RtcpRttStats {
 public:
  explicit CallRttStats(const RtpTransportControllerSend* transport) : transport_(transport) {}
  void OnRttUpdate(int64_t rtt) override {
    // Zero and negative values are ignored, so a module without a measurement does not wipe out an
    // earlier good one.
    if (rtt > 0) last_rtt_ms_.store(rtt);
  }
  int64_t LastProcessedRtt() const override {
    // The transport controller's value wins whenever it is positive, and the stored one is the
    // fallback. With 80 reported and 120 stored the result is 80; with 0 reported it is 120; with
    // neither it is 0.
    const int64_t reported = transport_->last_rtt_ms();
    return reported > 0 ? reported : last_rtt_ms_.load();
  }

 private:
  const RtpTransportControllerSend* const transport_;
  std::atomic<int64_t> last_rtt_ms_{0};
};

// Owns its send and receive streams but not its FEC streams. Observers and sinks are called with a
// lock held, so they must not add or remove streams of this call from inside such a callback: the
// locks cannot be taken again by the thread that holds them.
class Call final : public webrtc::Call, public PacketReceiver, public RecoveredPacketReceiver {
 public:
  Call(const Call::Config& config, Clock* clock, std::unique_ptr<ProcessThread> module_process_thread,
       std::unique_ptr<ProcessThread> pacer_thread);
  ~Call() override;

  ReceiveStream* CreateReceiveStream(const ReceiveStreamConfig& config) override;
  void DestroyReceiveStream(ReceiveStream* stream) override;
  SendStream* CreateSendStream(const SendStreamConfig& config) override;
  void DestroySendStream(SendStream* stream) override;
  RSfecReceiveStream* CreateRSfecReceiveStream(const RSfecReceiveStream::Config& config) override;
  void DestroyRSfecReceiveStream(RSfecReceiveStream* stream) override;
  RQfecReceiveStream* CreateRQfecReceiveStream(const RQfecReceiveStream::Config& config) override;
  void DestroyRQfecReceiveStream(RQfecReceiveStream* stream) override;

  // RecoveredPacketReceiver.
  void OnRecoveredVideoPacket(const uint8_t* packet, size_t length) override;
  void OnRecoveredAudioPacket(const uint8_t* packet, size_t length) override;

  PacketReceiver* Receiver() override { return this; }
  RecoveredPacketReceiver* GetRecoveredPacketReceiver() override { return this; }
  RtpTransportControllerSendInterface* GetTransportControllerSend() override { return transport_send_.get(); }
  RtpStreamReceiverControllerInterface* GetReceiverController(MediaType media_type) override {
    // Any type other than AUDIO gets the video demultiplexer, matching how CreateReceiveStream
    // files the stream's media type.
    return media_type == MediaType::AUDIO ? &audio_receiver_controller_ : &video_receiver_controller_;
  }
  ProcessThread* GetModuleProcessThread() override { return module_process_thread_.get(); }
  webrtc::PacketRouter* packet_router() override { return &packet_router_; }
  BitrateAllocatorInterface* GetBitrateAllocator() override { return bitrate_allocation_.get(); }
  ReceiveSideSendSideBwe* GetReceiveSideSendSideBwe() override { return &receive_side_send_side_bwe_; }
  ReceiveSideCongestionController* GetReceiveSideCongestionController() override {
    return &receive_side_congestion_controller_;
  }
  void SetTransportRecvLossObserver(TransportRecvLossObserver* observer) override {
    std::lock_guard<std::mutex> lock(recv_loss_mutex_);
    // One observer at a time: a later one simply replaces the earlier.
    recv_loss_observer_ = observer;
  }
  void ClearTransportRecvLossObserver(TransportRecvLossObserver* observer) override {
    std::lock_guard<std::mutex> lock(recv_loss_mutex_);
    // Clears only its own registration. If stream A registered and then B, A's departure leaves B
    // in place.
    if (recv_loss_observer_ == observer) recv_loss_observer_ = nullptr;
  }
  void OnTransportRecvLoss(uint32_t value) override {
    std::lock_guard<std::mutex> lock(recv_loss_mutex_);
    // Called with the mutex held, so ClearTransportRecvLossObserver cannot return while a callback
    // is still running. The observer must not set or clear itself from here, as the mutex is not
    // recursive.
    if (recv_loss_observer_) recv_loss_observer_->OnTransportRecvLoss(value);
  }
  void AddMasVideoReceiveStream(MasVideoReceiveStream* stream) override {
    // Without a manager the stream is ignored. The manager is also handed the call's congestion
    // controller, and the destructor tells it to forget that controller.
    if (mas_manager_) mas_manager_->OnAddVideoReceiveStream(stream, &receive_side_congestion_controller_);
  }
  void RemoveMasVideoReceiveStream(MasVideoReceiveStream* stream) override {
    if (mas_manager_) mas_manager_->OnRemoveVideoReceiveStream(stream);
  }
  void AddMasAudioReceiveStream(MasAudioReceiveStream* stream) override {
    if (mas_manager_) mas_manager_->OnAddAudioReceiveStream(stream, &receive_side_congestion_controller_);
  }
  void RemoveMasAudioReceiveStream(MasAudioReceiveStream* stream) override {
    if (mas_manager_) mas_manager_->OnRemoveAudioReceiveStream(stream);
  }
  // Null when the call has no adaptive subscription manager, since the relay is made only together
  // with one.
  MultiStreamSourceBrObserver* GetMultiStreamSourceBrObserver() override { return mas_source_bitrate_relay_.get(); }

  void AddAVSyncAudioReceiveStream(AVSyncAudioStream* stream) override {
    if (!NoAVSyncController("OnAddAudioReceiveStream:", " Audio Stream:", stream)) {
      av_sync_controller_->OnAddAudioReceiveStream(stream);
    }
  }
  void RemoveAVSyncAudioReceiveStream(AVSyncAudioStream* stream) override {
    if (!NoAVSyncController("OnRemoveAudioReceiveStream:", " Audio Stream:", stream)) {
      av_sync_controller_->OnRemoveAudioReceiveStream(stream);
    }
  }
  void AddAVSyncVideoReceiveStream(AVSyncVideoStream* stream) override {
    if (!NoAVSyncController("OnAddVideoReceiveStream:", " Video Stream:", stream)) {
      av_sync_controller_->OnAddVideoReceiveStream(stream);
    }
  }
  void RemoveAVSyncVideoReceiveStream(AVSyncVideoStream* stream) override {
    if (!NoAVSyncController("OnRemoveVideoReceiveStream:", " Video Stream:", stream)) {
      av_sync_controller_->OnRemoveVideoReceiveStream(stream);
    }
  }
  void OnRecvRtpPacketFromPeer(AVSyncAudioStream* stream, uint32_t peer_id) override {
    if (av_sync_controller_) {
      av_sync_controller_->OnRecvRtpPacketFromPeer(stream, peer_id);
    } else {
      RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnRecvRtpPacketFromPeer:" << peer_id << " Audio Stream:"
                       << static_cast<const void*>(stream);
    }
  }
  void OnRecvRtpPacketFromPeer(AVSyncVideoStream* stream, uint32_t peer_id) override {
    if (av_sync_controller_) {
      av_sync_controller_->OnRecvRtpPacketFromPeer(stream, peer_id);
    } else {
      RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnRecvRtpPacketFromPeer:" << peer_id << " Video Stream:"
                       << static_cast<const void*>(stream);
    }
  }
  ProcessThread* GetSyncProcessThread() override {
    // With a controller, sync work runs on the controller's thread; without one it falls back to
    // the call's own module thread.
    return av_sync_controller_ ? av_sync_controller_->GetProcessThread() : module_process_thread_.get();
  }

  Stats GetStats() const override;
  RenderCacheBudget* GetRenderCacheBudget() override { return &render_cache_budget_; }
  TaskQueueFactory* GetTaskQueueFactory() override { return task_queue_factory_; }

  void SignalChannelNetworkState(MediaType media, NetworkState state) override;
  void OnAudioTransportOverheadChanged(int transport_overhead_per_packet) override;
  void OnSentPacket(const rtc::SentPacket& sent_packet) override;
  void SetClientBitratePreferences(const BitrateSettings& preferences) override;
  void SetUserCount(int user_count) override;

  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;

 private:
  DeliveryStatus DeliverRtcp(const rtc::CopyOnWriteBuffer& packet);
  // Files an FEC stream's SSRC (its map entry replacing any other) and its module.
  void AddFecStream(FecReceiveStream* stream);
  void RemoveFecStream(FecReceiveStream* stream);
  void DeliverRecovered(const uint8_t* packet, size_t length, MediaType media);
  // Hands `packet` to `controller`, then the packets FEC restored meanwhile (the demultiplexer does not
  // take a packet while it delivers one).
  bool DeliverAndDrain(RtpStreamReceiverController* controller, const RtpPacketReceived& packet);
  DeliveryStatus DeliverRtp(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us);
  void UpdateAggregateNetworkState();

  Clock* const clock_;
  const bool read_ptp_time_;
  // Empty when the configuration brings a factory. Declared before `task_queue_factory_`, which is
  // initialised from it.
  std::unique_ptr<TaskQueueFactory> owned_task_queue_factory_;
  TaskQueueFactory* const task_queue_factory_;
  const std::unique_ptr<ProcessThread> module_process_thread_;
  const std::unique_ptr<ProcessThread> pacer_thread_;

  RtpStreamReceiverController audio_receiver_controller_;
  RtpStreamReceiverController video_receiver_controller_;
  // Declared ahead of the two receive-side estimators because their callbacks send through it;
  // members are destroyed in reverse, so it outlives them.
  webrtc::PacketRouter packet_router_;
  // Receive side of transport-wide congestion control: reports arrivals back through the packet router.
  RemoteEstimatorProxy receive_side_cc_;
  // For streams whose sender takes REMB: the call's own estimate of what arrives, sent the same way.
  RemoteBitrateEstimatorAbsSendTime receive_side_remb_;
  // The media server's send-side estimate of what we receive.
  ReceiveSideSendSideBwe receive_side_send_side_bwe_;
  // Held while it is called: a stream clears it before its receiver goes.
  std::mutex recv_loss_mutex_;
  TransportRecvLossObserver* recv_loss_observer_ = nullptr;
  // Built from a pointer to the send-side estimate and a callback that reads `receive_side_remb_`,
  // so both must stay declared above it.
  ReceiveSideCongestionController receive_side_congestion_controller_;
  // Takes the address of the congestion controller above, which therefore has to be declared
  // first.
  TransportRecvLossReporter recv_loss_reporter_;
  const rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> mas_manager_;
  const rtc::scoped_refptr<AVSyncControllerInterface> av_sync_controller_;
  // True, with the line saying so, when there is no controller to register `stream` with.
  bool NoAVSyncController(const char* operation, const char* kind, const void* stream) const {
    if (av_sync_controller_) return false;
    RTC_LOG(LS_INFO) << "[AVSync] Not Controller " << operation << kind << stream;
    return true;
  }
  std::unique_ptr<MasSourceBitrateRelay> mas_source_bitrate_relay_;

  // Guards the stream sets and the receive map: readers deliver packets, writers add and remove streams,
  // so a stream is never handed a packet once its destruction returns.
  mutable std::shared_mutex receive_lock_;
  // One entry per remote SSRC, shared by receive streams and FEC streams. An SSRC without an entry
  // has its packets turned away before any demultiplexer sees them.
  std::map<uint32_t, ReceiveRtpConfig> receive_rtp_config_;
  // These and the send streams are owned by the call: the Destroy methods delete them one by one
  // and the destructor deletes whatever is left.
  std::set<ReceiveStream*> receive_streams_;
  std::set<SendStream*> send_streams_;
  // The room's user count as last set (-1: never), under `receive_lock_`.
  int user_count_ = -1;
  // Not owned, only listed so that RTCP reaches them and their modules can be taken out of the
  // router.
  std::set<FecReceiveStream*> fec_streams_;

  // Guards the two states below and nothing else; it is released before the transport is told of a
  // change.
  std::mutex network_lock_;
  NetworkState audio_network_state_ = kNetworkDown;
  NetworkState video_network_state_ = kNetworkDown;

  // Atomic because several threads may deliver at once: malformed packets are counted before the
  // receive lock is taken, unknown SSRCs under its shared side.
  std::atomic<int64_t> malformed_packets_{0};
  std::atomic<int64_t> unknown_ssrc_packets_{0};

  // Used on the transport controller's queue, so it goes after it.
  std::unique_ptr<CallBitrateAllocation> bitrate_allocation_;
  RenderCacheBudget render_cache_budget_ = RenderCacheBudget::FromTuning();
  // Last: it posts to the threads above and uses the packet router.
  std::unique_ptr<RtpTransportControllerSend> transport_send_;
  // Reads the round trip from `transport_send_`, so it is created after it. The FEC streams are
  // given this object.
  std::unique_ptr<CallRttStats> rtt_stats_;
};

// The initialiser list wires the receive side; the body then builds the send side, which needs the
// router and the pacer thread. Registration comes next and the threads start last, so no module
// runs before everything it may call exists.
Call::Call(const Call::Config& config, Clock* clock, std::unique_ptr<ProcessThread> module_process_thread,
           std::unique_ptr<ProcessThread> pacer_thread)
    : clock_(clock),
      read_ptp_time_(config.enable_ptp_time_rtp_ext.value_or(ZRtcGlobalConfig::Instance()->enable_ptp_time_rtp_ext)),
      owned_task_queue_factory_(config.task_queue_factory ? nullptr : CreateDefaultTaskQueueFactory()),
      task_queue_factory_(config.task_queue_factory ? config.task_queue_factory : owned_task_queue_factory_.get()),
      module_process_thread_(std::move(module_process_thread)),
      pacer_thread_(std::move(pacer_thread)),
      receive_side_cc_(clock_, [this](std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) {
        return packet_router_.SendCombinedRtcpPacket(std::move(packets));
      }),
      receive_side_remb_(clock_, [this](int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) {
        return packet_router_.SendRemb(bitrate_bps, ssrcs);
      }),
      receive_side_send_side_bwe_(clock_),
      receive_side_congestion_controller_(clock_, &receive_side_send_side_bwe_,
                                          [this] {
                                            return static_cast<uint32_t>(std::clamp<int64_t>(
                                                receive_side_remb_.LatestEstimate().value_or(0), 0, UINT32_MAX));
                                          }),
      recv_loss_reporter_(clock_, &receive_side_congestion_controller_, this),
      mas_manager_(config.mas_manager),
      av_sync_controller_(config.av_sync_controller) {
  RTC_CHECK(clock_);
  if (mas_manager_) {
    // The relay posts its reports to the thread that constructs the call, so that thread must be
    // an rtc::Thread.
    RTC_CHECK(rtc::Thread::Current()) << "a call with adaptive subscription is made on the manager's thread";
    mas_source_bitrate_relay_ = std::make_unique<MasSourceBitrateRelay>(mas_manager_, rtc::Thread::Current());
  }
  RTC_CHECK(module_process_thread_);
  RTC_CHECK(pacer_thread_);
  transport_send_ = std::make_unique<RtpTransportControllerSend>(clock_, &packet_router_,
                                                                 config.network_controller_factory,
                                                                 config.bitrate_config, pacer_thread_.get(),
                                                                 task_queue_factory_);
  rtt_stats_ = std::make_unique<CallRttStats>(transport_send_.get());
  bitrate_allocation_ = std::make_unique<CallBitrateAllocation>(transport_send_.get());
  // From here on estimates can reach the allocator on the queue, which is why the allocation
  // object has to exist first.
  transport_send_->RegisterTargetTransferRateObserver(bitrate_allocation_.get());
  module_process_thread_->RegisterModule(&receive_side_cc_, RTC_FROM_HERE);
  module_process_thread_->RegisterModule(&receive_side_remb_, RTC_FROM_HERE);
  module_process_thread_->RegisterModule(&recv_loss_reporter_, RTC_FROM_HERE);
  module_process_thread_->Start();
  pacer_thread_->Start();
}

// Tears down from the outside in: streams first, then the manager's link, then the periodic
// modules, then the threads, and last the transport controller with its queue.
Call::~Call() {
  {
    // Waits for deliveries in progress and keeps new ones from finding a stream while the sets are
    // emptied.
    std::unique_lock<std::shared_mutex> lock(receive_lock_);
    if (!receive_streams_.empty() || !send_streams_.empty()) {
      RTC_LOG(LS_WARNING) << "Call destroyed with " << receive_streams_.size() << " receive and "
                          << send_streams_.size() << " send streams left";
    }
    for (SendStream* stream : send_streams_) {
      // The router must lose the module before the stream goes, or it could still choose it for
      // sending. The set is cleared after the loop, so the iteration is not disturbed.
      if (stream->config.rtp_rtcp) packet_router_.RemoveSendRtpModule(stream->config.rtp_rtcp);
      delete stream;
    }
    send_streams_.clear();
    for (ReceiveStream* stream : receive_streams_) {
      if (stream->config.rtp_rtcp) packet_router_.RemoveReceiveRtpModule(stream->config.rtp_rtcp);
      delete stream;
    }
    // FEC streams belong to their creators; they only leave the router here.
    for (FecReceiveStream* stream : fec_streams_) packet_router_.RemoveReceiveRtpModule(stream->rtp_rtcp());
    fec_streams_.clear();
    receive_streams_.clear();
    receive_rtp_config_.clear();
  }
  // The manager is reference-counted and may outlive the call, so it has to drop its pointer to a
  // controller that is about to be destroyed.
  if (mas_manager_) mas_manager_->RemoveReceiveSideCongestionController(&receive_side_congestion_controller_);
  // These modules are plain members, so the process thread must let go of them before the member
  // destructors run.
  module_process_thread_->DeRegisterModule(&receive_side_cc_);
  module_process_thread_->DeRegisterModule(&receive_side_remb_);
  module_process_thread_->DeRegisterModule(&recv_loss_reporter_);
  pacer_thread_->Stop();
  module_process_thread_->Stop();
  // Its task queue goes before the threads it registered with.
  transport_send_.reset();
}

// Returns null, registering nothing, for a missing sink, SSRC 0 or an SSRC already in use. The
// returned stream stays owned by the call and goes back through DestroyReceiveStream.
Call::ReceiveStream* Call::CreateReceiveStream(const ReceiveStreamConfig& config) {
  if (!config.rtp_sink || config.remote_ssrc == 0) {
    RTC_LOG(LS_ERROR) << "CreateReceiveStream: needs an RTP sink and a remote SSRC";
    return nullptr;
  }
  std::unique_lock<std::shared_mutex> lock(receive_lock_);
  // The map also holds the SSRCs of FEC streams, so a media stream cannot take one of those
  // either.
  if (receive_rtp_config_.count(config.remote_ssrc)) {
    RTC_LOG(LS_ERROR) << "CreateReceiveStream: SSRC " << config.remote_ssrc << " already has a stream";
    return nullptr;
  }
  auto* stream = new ReceiveStream(config);
  // The demultiplexer learns of the SSRC before the map does, but no RTP delivery can fall between
  // the two steps while the exclusive lock is held.
  stream->registration = GetReceiverController(config.media_type)->CreateReceiver(config.remote_ssrc, config.rtp_sink);
  MediaType media = config.media_type == MediaType::AUDIO ? MediaType::AUDIO : MediaType::VIDEO;
  // Transport-wide feedback takes precedence over REMB. A configuration asking for both gives
  // `use_send_side_bwe` true and `use_remb` false, so a packet feeds one estimator and not two.
  receive_rtp_config_.emplace(config.remote_ssrc, ReceiveRtpConfig(config.extensions, config.transport_cc,
                                                                    config.remb && !config.transport_cc, media));
  receive_streams_.insert(stream);
  if (config.rtp_rtcp) packet_router_.AddReceiveRtpModule(config.rtp_rtcp, /*remb_candidate=*/true);
  return stream;
}

// Must not be called from inside a packet delivery on the same thread: that thread already holds
// the lock shared, and the exclusive lock would wait for it forever.
void Call::DestroyReceiveStream(ReceiveStream* stream) {
  if (!stream) return;
  std::unique_lock<std::shared_mutex> lock(receive_lock_);
  // The pointer is looked up by value and not dereferenced before it is found, so a stream of
  // another call is refused without touching its memory.
  if (!receive_streams_.erase(stream)) {
    RTC_LOG(LS_ERROR) << "DestroyReceiveStream: not a stream of this call";
    return;
  }
  receive_rtp_config_.erase(stream->config.remote_ssrc);
  // Out of the router first, while the stream's configuration can still be read, and only then
  // deleted.
  if (stream->config.rtp_rtcp) packet_router_.RemoveReceiveRtpModule(stream->config.rtp_rtcp);
  delete stream;
}

// The RTP/RTCP module is required here, unlike for receive streams; DeliverRtcp and
// DestroySendStream rely on it being set.
Call::SendStream* Call::CreateSendStream(const SendStreamConfig& config) {
  if (!config.rtp_rtcp) {
    RTC_LOG(LS_ERROR) << "CreateSendStream: needs an RTP/RTCP module";
    return nullptr;
  }
  std::unique_lock<std::shared_mutex> lock(receive_lock_);
  for (SendStream* existing : send_streams_) {
    // Both the module and its SSRC must be new. The SSRC is asked of each module at this moment,
    // not remembered from the time its stream was created.
    if (existing->config.rtp_rtcp == config.rtp_rtcp || existing->config.rtp_rtcp->SSRC() == config.rtp_rtcp->SSRC()) {
      RTC_LOG(LS_ERROR) << "CreateSendStream: SSRC " << config.rtp_rtcp->SSRC() << " already has a stream";
      return nullptr;
    }
  }
  auto* stream = new SendStream(config);
  // Added under the same lock that SetUserCount holds for its loop. A stream created meanwhile
  // therefore learns the count either from that loop or from the lines below, and cannot miss it.
  send_streams_.insert(stream);
  packet_router_.AddSendRtpModule(config.rtp_rtcp, /*remb_candidate=*/true);
  // A stream made after the count was told learns it at once.
  if (config.user_count_observer && user_count_ >= 0)
    config.user_count_observer->OnRoomUserCountChanged(static_cast<uint64_t>(user_count_));
  return stream;
}

void Call::SetUserCount(int user_count) {
  // Negative counts become 0, which keeps -1 free to mean that no count was ever set and makes the
  // unsigned cast below harmless.
  user_count = std::max(0, user_count);
  bitrate_allocation_->SetUserCount(user_count);
  // Under the lock: a stream's destruction waits for it, and changes arrive in order.
  std::unique_lock<std::shared_mutex> lock(receive_lock_);
  user_count_ = user_count;
  for (SendStream* stream : send_streams_) {
    if (stream->config.user_count_observer)
      stream->config.user_count_observer->OnRoomUserCountChanged(static_cast<uint64_t>(user_count));
  }
}

// Null is accepted and ignored. As with receive streams, the exclusive lock waits until no
// delivery is using the stream.
void Call::DestroySendStream(SendStream* stream) {
  if (!stream) return;
  std::unique_lock<std::shared_mutex> lock(receive_lock_);
  if (!send_streams_.erase(stream)) {
    RTC_LOG(LS_ERROR) << "DestroySendStream: not a stream of this call";
    return;
  }
  packet_router_.RemoveSendRtpModule(stream->config.rtp_rtcp);
  delete stream;
}

// Each figure is read on its own without a common lock, so values taken while the call is running
// may belong to slightly different moments.
Call::Stats Call::GetStats() const {
  Stats stats;
  stats.send_bandwidth_bps = static_cast<int>(transport_send_->target_rate().bps());
  stats.max_padding_bitrate_bps = transport_send_->max_padding_bitrate_bps();
  stats.pacer_delay_ms = transport_send_->GetPacerQueuingDelayMs();
  stats.rtt_ms = transport_send_->last_rtt_ms();
  // Without an estimate the value is 0, and an estimate too large for int is held at
  // 2,147,483,647. It covers the streams that feed REMB, not those using transport-wide feedback.
  stats.recv_bandwidth_bps = static_cast<int>(std::clamp<int64_t>(receive_side_remb_.LatestEstimate().value_or(0), 0, INT32_MAX));
  stats.malformed_packets = malformed_packets_.load();
  stats.unknown_ssrc_packets = unknown_ssrc_packets_.load();
  if (av_sync_controller_) stats.av_sync_stats = av_sync_controller_->GetAVSyncStats();
  return stats;
}

void Call::SignalChannelNetworkState(MediaType media, NetworkState state) {
  {
    std::lock_guard<std::mutex> lock(network_lock_);
    switch (media) {
      case MediaType::AUDIO:
        audio_network_state_ = state;
        break;
      case MediaType::VIDEO:
        video_network_state_ = state;
        break;
      case MediaType::ANY:
        audio_network_state_ = video_network_state_ = state;
        break;
      case MediaType::DATA:
        RTC_LOG(LS_WARNING) << "SignalChannelNetworkState: data channels do not affect the call";
        // Leaves without recomputing the aggregate, since neither state has changed.
        return;
    }
  }
  // Runs after the scope above has released `network_lock_`, because it takes that same
  // non-recursive mutex again.
  UpdateAggregateNetworkState();
}

void Call::UpdateAggregateNetworkState() {
  bool up;
  {
    std::lock_guard<std::mutex> lock(network_lock_);
    // One working medium is enough: audio down with video up counts as up. Both start as down, so
    // the aggregate is down until a channel reports otherwise.
    up = audio_network_state_ == kNetworkUp || video_network_state_ == kNetworkUp;
  }
  RTC_LOG(LS_INFO) << "UpdateAggregateNetworkState: aggregate_state=" << (up ? "up" : "down");
  transport_send_->OnNetworkAvailability(up);
}

void Call::OnAudioTransportOverheadChanged(int transport_overhead_per_packet) {
  // Without this check the cast to size_t would turn -1 into an enormous overhead.
  if (transport_overhead_per_packet < 0) return;
  transport_send_->OnTransportOverheadChanged(static_cast<size_t>(transport_overhead_per_packet));
}

void Call::OnSentPacket(const rtc::SentPacket& sent_packet) { transport_send_->OnSentPacket(sent_packet); }

void Call::SetClientBitratePreferences(const BitrateSettings& preferences) {
  transport_send_->SetClientBitratePreferences(preferences);
}

// The media type argument is not used. RTP takes its kind from the entry of its SSRC, and RTCP
// goes to audio and video streams alike.
PacketReceiver::DeliveryStatus Call::DeliverPacket(MediaType /*media_type*/, rtc::CopyOnWriteBuffer packet,
                                                   int64_t packet_time_us) {
  rtc::ArrayView<const uint8_t> view(packet.cdata(), packet.size());
  // Tested before RTP parsing because both kinds arrive through this one entry point.
  if (IsRtcpPacket(view)) return DeliverRtcp(packet);
  return DeliverRtp(std::move(packet), packet_time_us);
}

// Makes two passes: the first walks the block headers only, the second hands the untouched
// compound to the streams. One bad block at the end thus drops the packet before the valid blocks
// ahead of it have had any effect.
PacketReceiver::DeliveryStatus Call::DeliverRtcp(const rtc::CopyOnWriteBuffer& packet) {
  // The whole compound must hold together before any stream sees it.
  const uint8_t* pos = packet.cdata();
  const uint8_t* end = pos + packet.size();
  while (pos < end) {
    rtcp::CommonHeader header;
    // The remaining length shrinks with each block, so a block claiming more bytes than are left
    // fails here.
    if (!header.Parse(pos, end - pos)) {
      ++malformed_packets_;
      RTC_LOG(LS_WARNING) << "Dropping a malformed RTCP packet of " << packet.size() << " bytes";
      return DELIVERY_PACKET_ERROR;
    }
    pos = header.NextPacket();
  }
  rtc::TrafficStatistics::Instance()->addRecvPacket(rtc::TrafficStatistics::kRtcp, packet.size());
  bool delivered = false;
  std::shared_lock<std::shared_mutex> lock(receive_lock_);
  // There is no lookup by SSRC: each stream gets the full compound. A receive stream's own sink
  // takes precedence over its module, so the packet is not processed twice, and a stream with
  // neither is passed over.
  for (ReceiveStream* stream : receive_streams_) {
    if (stream->config.rtcp_sink) {
      stream->config.rtcp_sink->OnRtcpPacket(rtc::ArrayView<const uint8_t>(packet.cdata(), packet.size()));
      delivered = true;
    } else if (stream->config.rtp_rtcp) {
      stream->config.rtp_rtcp->IncomingRtcpPacket(packet.cdata(), packet.size());
      delivered = true;
    }
  }
  for (FecReceiveStream* stream : fec_streams_) {
    stream->rtp_rtcp()->IncomingRtcpPacket(packet.cdata(), packet.size());
    delivered = true;
  }
  for (SendStream* stream : send_streams_) {
    if (stream->config.rtcp_sink) {
      stream->config.rtcp_sink->OnRtcpPacket(rtc::ArrayView<const uint8_t>(packet.cdata(), packet.size()));
    } else {
      // The module needs no null check, as CreateSendStream refuses a configuration without one.
      stream->config.rtp_rtcp->IncomingRtcpPacket(packet.cdata(), packet.size());
    }
    delivered = true;
  }
  // Here the unknown-SSRC result means that nobody took the packet; unlike in DeliverRtp, the
  // counter is left alone.
  return delivered ? DELIVERY_OK : DELIVERY_UNKNOWN_SSRC;
}

// Parses, stamps the arrival time, finds the stream's settings, reads extensions, feeds the
// estimators and then routes. Estimators come before routing, so an arrival counts for them even
// if no receiver takes the packet.
PacketReceiver::DeliveryStatus Call::DeliverRtp(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) {
  RtpPacketReceived parsed;
  if (!parsed.Parse(std::move(packet))) {
    ++malformed_packets_;
    return DELIVERY_PACKET_ERROR;
  }
  // Microseconds are rounded to the nearest millisecond: 1,234,567 becomes (1,234,567 + 500) /
  // 1000 = 1235. A negative time means none was given, and the call's clock is used.
  parsed.set_arrival_time_ms(packet_time_us >= 0 ? (packet_time_us + 500) / 1000 : clock_->TimeInMilliseconds());

  std::shared_lock<std::shared_mutex> lock(receive_lock_);
  // `it` is used down to the end of the method, which holds good because the shared lock keeps
  // writers from changing the map.
  auto it = receive_rtp_config_.find(parsed.Ssrc());
  if (it == receive_rtp_config_.end()) {
    ++unknown_ssrc_packets_;
    return DELIVERY_UNKNOWN_SSRC;
  }
  // Tells DeliverRecovered on this thread that the lock is already held; a shared_mutex must not
  // be locked twice by one thread. The guard restores the depth on each return path, and being
  // declared after the lock it does so before the lock is released.
  ++t_delivery_depth;
  struct DepthGuard {
    ~DepthGuard() { --t_delivery_depth; }
  } depth_guard;
  parsed.IdentifyExtensions(it->second.extensions);
  if (read_ptp_time_) {
    // Absent or all zeros (reserved, never filled): the packet simply has no value.
    if (std::optional<PtpTimeStampValue> ptp = parsed.GetExtension<PTPTimeStamp>()) {
      parsed.set_ptp_time_stamp(*ptp);
      // Logs about one packet in a thousand, those whose sequence number is a multiple of 1000,
      // such as 3000 but not 3001.
      if (parsed.SequenceNumber() % 1000 == 0) {
        RTC_LOG(LS_INFO) << "[PTPTimeStamp] Recv "
                         << (it->second.media_type == MediaType::AUDIO ? "Audio" : "Video") << " Packet PtpTime"
                         << rtc::PtpTimer::ExpandTimeMs(ptp->ptp_time) << " encode:" << int{ptp->encode_elapsed()}
                         << " ms pacing:" << int{ptp->pacing_elapsed()} << " ms";
      }
    }
  }
  if (it->second.use_send_side_bwe || it->second.use_remb) {
    RTPHeader header;
    parsed.GetHeader(&header);
    // Payload plus padding, without the RTP header. Padding counts because it uses bandwidth as
    // well.
    const size_t size = parsed.payload_size() + parsed.padding_size();
    // The arrival goes to the feedback proxy, which reports it to the sender, and the sequence
    // number to the congestion controller, which derives loss from it. A packet lacking the
    // extension its stream expects is still delivered but feeds no estimator.
    if (it->second.use_send_side_bwe && header.extension.hasTransportSequenceNumber) {
      receive_side_cc_.IncomingPacket(parsed.arrival_time_ms(), size, header);
      receive_side_congestion_controller_.OnTransportSequenceNumber(header.extension.transportSequenceNumber);
    } else if (it->second.use_remb && header.extension.hasAbsoluteSendTime) {
      receive_side_remb_.IncomingPacket(parsed.arrival_time_ms(), size, header.ssrc,
                                        header.extension.absoluteSendTime);
    }
  }
  RtpStreamReceiverController& controller =
      it->second.media_type == MediaType::AUDIO ? audio_receiver_controller_ : video_receiver_controller_;
  // False means the SSRC is configured but the demultiplexer found no receiver for it, so it
  // counts as unknown like a missing entry.
  if (!DeliverAndDrain(&controller, parsed)) {
    ++unknown_ssrc_packets_;
    return DELIVERY_UNKNOWN_SSRC;
  }
  // Only routed packets are counted, at their full size. FEC packets fall under video, since
  // AddFecStream files them as such.
  rtc::TrafficStatistics::Instance()->addRecvPacket(
      it->second.media_type == MediaType::AUDIO ? rtc::TrafficStatistics::kAudioRtp : rtc::TrafficStatistics::kVideoRtp,
      parsed.size());
  return DELIVERY_OK;
}

// Must be called without the receive lock, which it takes itself. A creator therefore builds the
// stream first and files it afterwards.
void Call::AddFecStream(FecReceiveStream* stream) {
  const FecReceiveStreamConfig& config = stream->GetConfig();
  std::unique_lock<std::shared_mutex> lock(receive_lock_);
  // Erased first because emplace on a map keeps an existing entry and would silently ignore the
  // new settings.
  receive_rtp_config_.erase(config.remote_ssrc);
  receive_rtp_config_.emplace(config.remote_ssrc,
                              ReceiveRtpConfig(config.rtp_header_extensions, config.transport_cc, false,
                                               MediaType::VIDEO));
  fec_streams_.insert(stream);
  // Not a candidate for carrying REMB, unlike the modules of ordinary streams, but still available
  // to the router for other RTCP.
  packet_router_.AddReceiveRtpModule(stream->rtp_rtcp(), /*remb_candidate=*/false);
}

// Undoes AddFecStream under the exclusive lock, so once it returns no RTCP delivery is still
// walking over the stream.
void Call::RemoveFecStream(FecReceiveStream* stream) {
  std::unique_lock<std::shared_mutex> lock(receive_lock_);
  if (!fec_streams_.erase(stream)) {
    RTC_LOG(LS_ERROR) << "DestroyFecReceiveStream: not a stream of this call";
    return;
  }
  receive_rtp_config_.erase(stream->remote_ssrc());
  packet_router_.RemoveReceiveRtpModule(stream->rtp_rtcp());
}

// The stream works with the video demultiplexer and is given the call itself. It belongs to the
// caller, who returns it through DestroyRSfecReceiveStream while the call still exists.
RSfecReceiveStream* Call::CreateRSfecReceiveStream(const RSfecReceiveStream::Config& config) {
  auto* stream = new RSfecReceiveStreamImpl(clock_, &video_receiver_controller_, config, this, rtt_stats_.get(),
                                            module_process_thread_.get());
  AddFecStream(stream);
  return stream;
}

void Call::DestroyRSfecReceiveStream(RSfecReceiveStream* stream) {
  if (!stream) return;
  // Unlisted before it is deleted; otherwise DeliverRtcp could reach a freed stream through
  // `fec_streams_`.
  RemoveFecStream(stream);
  delete stream;
}

// Follows the same steps as CreateRSfecReceiveStream: built without the lock, then filed under its
// SSRC.
RQfecReceiveStream* Call::CreateRQfecReceiveStream(const RQfecReceiveStream::Config& config) {
  auto* stream = new RQfecReceiveStreamImpl(clock_, &video_receiver_controller_, config, this, rtt_stats_.get(),
                                            module_process_thread_.get());
  AddFecStream(stream);
  return stream;
}

void Call::DestroyRQfecReceiveStream(RQfecReceiveStream* stream) {
  if (!stream) return;
  RemoveFecStream(stream);
  delete stream;
}

void Call::OnRecoveredVideoPacket(const uint8_t* packet, size_t length) {
  DeliverRecovered(packet, length, MediaType::VIDEO);
}

void Call::OnRecoveredAudioPacket(const uint8_t* packet, size_t length) {
  DeliverRecovered(packet, length, MediaType::AUDIO);
}

// A shorter path than DeliverRtp: a restored packet did not come over the network itself, so it
// feeds no bandwidth estimator and no traffic count. Parse failures and unknown SSRCs are logged
// but leave the call's counters unchanged.
void Call::DeliverRecovered(const uint8_t* packet, size_t length, MediaType media) {
  const bool audio = media == MediaType::AUDIO;
  RtpPacketReceived parsed;
  if (!parsed.Parse(packet, length)) {
    RTC_LOG(LS_WARNING) << (audio ? "[AudioFEC] Call::OnRecoveredAudioPacket Fec Parse Failed"
                                  : "[FEC] Call::OnRecoveredVideoPacket Fec Parse Failed");
    return;
  }
  parsed.set_recovered(true);
  parsed.set_recovery_type(RtpPacketReceived::kRecoveredByFec);
  std::shared_lock<std::shared_mutex> lock(receive_lock_, std::defer_lock);
  // At depth 0 this thread holds nothing and must lock. At a greater depth the outer delivery's
  // shared lock already protects the lookup.
  if (t_delivery_depth == 0) lock.lock();
  auto it = receive_rtp_config_.find(parsed.Ssrc());
  if (it == receive_rtp_config_.end()) {
    RTC_LOG(LS_WARNING) << "receive_rtp_config_ lookup failed for ssrc " << parsed.Ssrc();
    return;
  }
  parsed.IdentifyExtensions(it->second.extensions);
  // Besides giving the clock rate, this value tells DeliverAndDrain later which demultiplexer a
  // waiting packet belongs to: 48000 for audio, otherwise video.
  parsed.set_payload_type_frequency(audio ? 48000 : 90000);
  // The time of restoration, as the lost original has no arrival time of its own.
  parsed.set_arrival_time_ms(clock_->TimeInMilliseconds());
  // This thread's demultiplexer is in the middle of a packet, so the restored one is moved to the
  // list and the outer DeliverAndDrain delivers it.
  if (t_pending_recovered) {
    t_pending_recovered->push_back(std::move(parsed));
    return;
  }
  // Raised while this method holds the lock itself, so that a packet restored during this delivery
  // does not try to lock again.
  ++t_delivery_depth;
  DeliverAndDrain(audio ? &audio_receiver_controller_ : &video_receiver_controller_, parsed);
  --t_delivery_depth;
}

bool Call::DeliverAndDrain(RtpStreamReceiverController* controller, const RtpPacketReceived& packet) {
  // An outer call on this thread already owns a list and will empty it, so this one only routes.
  if (t_pending_recovered) return controller->OnRtpPacket(packet);
  std::vector<RtpPacketReceived> pending;
  // Points at a local vector, so it must be reset before this method returns.
  t_pending_recovered = &pending;
  const bool routed = controller->OnRtpPacket(packet);
  // What FEC restored from this packet, and what those restore in turn.
  for (size_t i = 0; i < pending.size(); ++i) {
    // Moved out because delivering it may append to `pending` and reallocate it, which would break
    // a reference or iterator; the loop uses an index and rereads the size for the same reason. If
    // a packet restores B and C, and B restores D, the list grows from B, C to B, C, D and the
    // loop still reaches D.
    RtpPacketReceived restored = std::move(pending[i]);
    (restored.payload_type_frequency() == 48000 ? audio_receiver_controller_ : video_receiver_controller_)
        .OnRtpPacket(restored);
  }
  t_pending_recovered = nullptr;
  // Reports on the original packet alone; whether the restored ones found a receiver does not
  // change the result.
  return routed;
}

}  // namespace internal

// Supplies the real-time clock and two newly made process threads, which the constructor starts
// once its modules are registered.
webrtc::Call* webrtc::Call::Create(const Call::Config& config) {
  return Create(config, Clock::GetRealTimeClock(), ProcessThread::Create("ModuleProcessThread"),
                ProcessThread::Create("PacerThread"));
}

// The caller owns the returned call and must delete it. Both threads pass to the call and must not
// be null, which the constructor checks; the clock stays with the caller and has to outlive the
// call.
webrtc::Call* webrtc::Call::Create(const Call::Config& config, Clock* clock,
                                   std::unique_ptr<ProcessThread> call_thread,
                                   std::unique_ptr<ProcessThread> pacer_thread) {
  return new internal::Call(config, clock, std::move(call_thread), std::move(pacer_thread));
}

}  // namespace webrtc
