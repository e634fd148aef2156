// webrtc::Call: one call's shared transport state. Received packets enter through Receiver() and are routed
// by SSRC to the streams registered with the call; the send side is the transport controller (pacer and
// congestion control). Streams attach through the registration seams below; the audio and video stream
// classes build on them.
#ifndef CALL_CALL_H_
#define CALL_CALL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "api/av_sync_controller.h"
#include "api/multi_stream_adaptive_sub.h"
#include "api/rtp_parameters.h"
#include "api/transport/bitrate_settings.h"
#include "call/av_sync_stats_info.h"
#include "call/fec_receive_stream.h"
#include "call/packet_receiver.h"
#include "call/render_cache_budget.h"
#include "call/rtp_packet_sink_interface.h"
#include "call/rtp_stream_receiver_controller_interface.h"
#include "call/rtp_transport_controller_send_interface.h"

namespace rtc {
struct SentPacket;
}  // namespace rtc

namespace webrtc {

class ReceiveSideCongestionController;
class ReceiveSideSendSideBwe;

class BitrateAllocatorInterface;
class Clock;
class NetworkControllerFactoryInterface;
class PacketRouter;
class ProcessThread;
class RecoveredPacketReceiver;
class RtpRtcp;
class TaskQueueFactory;
class TransportRecvLossObserver;

enum NetworkState { kNetworkUp, kNetworkDown };

// Receives every RTCP packet that reaches the call (each stream picks out its own SSRCs).
class RtcpPacketSinkInterface {
 public:
  virtual ~RtcpPacketSinkInterface() = default;
  virtual void OnRtcpPacket(rtc::ArrayView<const uint8_t> packet) = 0;
};

// A send stream's side of the room's user count (the video send stream hands it to its encoder).
class RoomUserCountObserver {
 public:
  virtual ~RoomUserCountObserver() = default;
  virtual void OnRoomUserCountChanged(uint64_t user_count) = 0;
};

class Call {
 public:
  struct Config {
    // Not owned; must outlive the call. Null: the engine's default task-queue factory.
    TaskQueueFactory* task_queue_factory = nullptr;
    // Not owned. Null: GoogCC.
    NetworkControllerFactoryInterface* network_controller_factory = nullptr;
    BitrateConstraints bitrate_config;
    // Read the ptp-time-stamp of every received packet; none: the tuning key enable_ptp_time_rtp_ext.
    std::optional<bool> enable_ptp_time_rtp_ext;
    // The factory's adaptive subscription, when it is on. The call is then made and destroyed on the manager's
    // worker thread, and its receive streams register there.
    rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> mas_manager;
    // The factory's AV sync controller: it pairs the call's receive streams, and its thread runs their
    // synchronisers. Without one the call synchronises nothing.
    rtc::scoped_refptr<AVSyncControllerInterface> av_sync_controller;
  };

  struct Stats {
    std::string ToString(int64_t time_ms) const;

    int send_bandwidth_bps = 0;       // The congestion controller's target.
    int max_padding_bitrate_bps = 0;
    int recv_bandwidth_bps = 0;       // Receive-side estimate (0 while there is none).
    int64_t pacer_delay_ms = 0;
    int64_t rtt_ms = -1;
    // Received packets dropped as malformed (RTP or RTCP that does not parse) and RTP for no stream.
    int64_t malformed_packets = 0;
    int64_t unknown_ssrc_packets = 0;
    // One record per synchronised peer; filled by the AV sync controller when the call has one.
    std::vector<AVSyncStatsInfo> av_sync_stats;
  };

  // A receive stream: packets of `remote_ssrc` get `extensions` identified and go to `rtp_sink` through the
  // demultiplexer of `media_type`; every RTCP packet goes to `rtcp_sink`. Sinks are not owned.
  struct ReceiveStreamConfig {
    MediaType media_type = MediaType::VIDEO;
    uint32_t remote_ssrc = 0;
    std::vector<RtpExtension> extensions;
    // Transport-wide congestion control feedback for this stream.
    bool transport_cc = false;
    // Without it, REMB from the call's own receive-side estimate (packets with abs-send-time count).
    bool remb = false;
    RtpPacketSinkInterface* rtp_sink = nullptr;
    RtcpPacketSinkInterface* rtcp_sink = nullptr;
    // The stream's RTP/RTCP module, when it has one: it may send the call's receive-side feedback
    // (transport-wide feedback, REMB).
    RtpRtcp* rtp_rtcp = nullptr;
  };
  // A send stream: its module's paced packets are routed to it by SSRC (media and RTX); the module should be
  // configured with the transport controller's packet_sender() and transport_feedback_observer(). Every
  // RTCP packet that reaches the call goes to `rtcp_sink`, or to the module when there is no sink.
  struct SendStreamConfig {
    MediaType media_type = MediaType::VIDEO;
    RtpRtcp* rtp_rtcp = nullptr;
    RtcpPacketSinkInterface* rtcp_sink = nullptr;
    // Told the room's user count (SetUserCount): at registration once one was set, then at each change, with
    // the call's stream lock held (it must not call back into the call). Not owned; null: not told.
    RoomUserCountObserver* user_count_observer = nullptr;
  };
  class ReceiveStream;
  class SendStream;

  // With the real-time clock and the call's own process threads.
  static Call* Create(const Call::Config& config);
  // For tests: `clock` (not owned) and the two threads that run the call's modules and the pacer.
  static Call* Create(const Call::Config& config, Clock* clock, std::unique_ptr<ProcessThread> call_thread,
                      std::unique_ptr<ProcessThread> pacer_thread);

  virtual ~Call() = default;

  // Null when the configuration is unusable (no sink or module, SSRC 0 or already taken); logged.
  virtual ReceiveStream* CreateReceiveStream(const ReceiveStreamConfig& config) = 0;
  virtual void DestroyReceiveStream(ReceiveStream* stream) = 0;
  virtual SendStream* CreateSendStream(const SendStreamConfig& config) = 0;
  virtual void DestroySendStream(SendStream* stream) = 0;

  // The stream of one received FEC SSRC; its packets are identified with the configuration's extensions (an
  // entry the SSRC had is replaced). The caller owns it until it hands it back. Restored packets come back
  // into the call and go to the protected stream marked as restored by FEC.
  virtual RSfecReceiveStream* CreateRSfecReceiveStream(const RSfecReceiveStream::Config& config) = 0;
  virtual void DestroyRSfecReceiveStream(RSfecReceiveStream* stream) = 0;
  virtual RQfecReceiveStream* CreateRQfecReceiveStream(const RQfecReceiveStream::Config& config) = 0;
  virtual void DestroyRQfecReceiveStream(RQfecReceiveStream* stream) = 0;

  // All received RTP and RTCP enter here.
  virtual PacketReceiver* Receiver() = 0;
  // Where FEC receivers of the call's streams hand what they restore; it comes back in through the receiver of
  // its media type, marked as restored by FEC.
  virtual RecoveredPacketReceiver* GetRecoveredPacketReceiver() = 0;
  virtual RtpTransportControllerSendInterface* GetTransportControllerSend() = 0;
  virtual RtpStreamReceiverControllerInterface* GetReceiverController(MediaType media_type) = 0;
  virtual ProcessThread* GetModuleProcessThread() = 0;
  virtual PacketRouter* packet_router() = 0;
  // Where the send streams ask for their share of the send-side estimate, which the call's BitrateAllocator
  // gives out on the transport controller's queue (their limits, added up, go back to the congestion
  // controller). Thread-safe: an observer is added or updated at once and hears its share on that queue;
  // once RemoveObserver returns it is never called again. Call RemoveObserver with no lock held that an
  // observer's OnBitrateUpdated takes.
  virtual BitrateAllocatorInterface* GetBitrateAllocator() = 0;
  // The media server's newest send-side estimate for what this call receives; the receive streams'
  // modules report to it.
  virtual ReceiveSideSendSideBwe* GetReceiveSideSendSideBwe() = 0;
  // What the receive side knows of the downlink: transport-wide loss, the server's estimate, its own.
  virtual ReceiveSideCongestionController* GetReceiveSideCongestionController() = 0;
  // The one transport receive-loss observer of the call's statistics: the video receive stream that started
  // last installs its RTP receiver; a stopping stream clears it only while it is still its own. A value the
  // call is handed goes to it (and on to the media server in the receiver's RTCP). Any thread; once Clear
  // returns, the observer is not called again.
  virtual void SetTransportRecvLossObserver(TransportRecvLossObserver* observer) = 0;
  virtual void ClearTransportRecvLossObserver(TransportRecvLossObserver* observer) = 0;
  virtual void OnTransportRecvLoss(uint32_t value) = 0;

  // The adaptive subscription's registrations, on the worker thread; nothing without a manager. A stream
  // registers once it is usable and leaves before it goes.
  virtual void AddMasVideoReceiveStream(MasVideoReceiveStream* stream) = 0;
  virtual void RemoveMasVideoReceiveStream(MasVideoReceiveStream* stream) = 0;
  virtual void AddMasAudioReceiveStream(MasAudioReceiveStream* stream) = 0;
  virtual void RemoveMasAudioReceiveStream(MasAudioReceiveStream* stream) = 0;
  // Where a video stream's module hands the media server's layer reports (null without a manager). They
  // arrive with the packets, on the delivery thread, and go on to the manager on its worker thread.
  virtual MultiStreamSourceBrObserver* GetMultiStreamSourceBrObserver() = 0;

  // AV sync: registrations on the worker thread and the streams' peer reports from the packet path; only
  // a log line without a controller.
  virtual void AddAVSyncAudioReceiveStream(AVSyncAudioStream* stream) = 0;
  virtual void RemoveAVSyncAudioReceiveStream(AVSyncAudioStream* stream) = 0;
  virtual void AddAVSyncVideoReceiveStream(AVSyncVideoStream* stream) = 0;
  virtual void RemoveAVSyncVideoReceiveStream(AVSyncVideoStream* stream) = 0;
  virtual void OnRecvRtpPacketFromPeer(AVSyncAudioStream* stream, uint32_t peer_id) = 0;
  virtual void OnRecvRtpPacketFromPeer(AVSyncVideoStream* stream, uint32_t peer_id) = 0;
  // Where the video receive streams register their synchronisers: the controller's thread, or the module
  // process thread without one.
  virtual ProcessThread* GetSyncProcessThread() = 0;

  virtual Stats GetStats() const = 0;
  // Which of the call's video receive streams may cache frames in the smart render queue; taken from the
  // tuning configuration when the call is created.
  virtual RenderCacheBudget* GetRenderCacheBudget() = 0;
  // Where the call's streams make their task queues (render queues among them).
  virtual TaskQueueFactory* GetTaskQueueFactory() = 0;

  virtual void SignalChannelNetworkState(MediaType media, NetworkState state) = 0;
  virtual void OnAudioTransportOverheadChanged(int transport_overhead_per_packet) = 0;
  virtual void OnSentPacket(const rtc::SentPacket& sent_packet) = 0;
  virtual void SetClientBitratePreferences(const BitrateSettings& preferences) = 0;
  // The room's user count: with two users (or e2e_bitrate_allocate_support_nvn) the receivers' feedback goes
  // to the allocator with each estimate; every send stream registered with a user-count observer is told it.
  virtual void SetUserCount(int user_count) = 0;
};

}  // namespace webrtc

#endif  // CALL_CALL_H_
