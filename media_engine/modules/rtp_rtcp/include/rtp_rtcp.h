// The RTP/RTCP module of one media stream: builds and sends RTP (with its retransmission stream) and
// RTCP, receives RTCP and reports what it learns (loss, round trips, key-frame requests, estimates).
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "modules/include/module.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/report_block_data.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/include/transport_feedback_observer.h"

namespace rtc {
class PtpTimer;
}

namespace webrtc {

class Clock;
class RateLimiter;
class ReceiveStatisticsProvider;
class FecController;
class RtpPacketSender;
class RtpPacketToSend;
class Transport;
struct PacedPacketInfo;

namespace rtcp {
class RtcpPacket;
}

// Where a stream's numbering stands, so a new module can continue it.
struct RtpState {
  uint16_t sequence_number = 0;
  uint32_t start_timestamp = 0;
  uint32_t timestamp = 0;
  int64_t capture_time_ms = -1;
  int64_t last_timestamp_time_ms = -1;
  bool media_has_been_sent = false;
};

// Gives out transport-wide sequence numbers when no pacer stamps them.
class TransportSequenceNumberAllocator {
 public:
  virtual ~TransportSequenceNumberAllocator() = default;
  virtual uint16_t AllocateSequenceNumber() = 0;
};

// Bitrates the sender reports, bits per second, after each sent packet.
class BitrateStatisticsObserver {
 public:
  virtual ~BitrateStatisticsObserver() = default;
  virtual void Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps, uint32_t ssrc) = 0;
};

class RtpRtcp : public Module {
 public:
  struct Configuration {
    Configuration() = default;
    Configuration(Configuration&&) = default;
    Configuration& operator=(Configuration&&) = default;

    // An audio stream (longer report interval, audio level); else video.
    bool audio = false;
    // Receives only: sends receiver reports and feedback, never media.
    bool receiver_only = false;
    // A receive-only module sends receiver reference times (RTCP XR) and learns its round trip from the
    // DLRR answers: without media of its own it has no report blocks to measure one by.
    bool rtcp_xr_receiver_reference_time = false;

    Clock* clock = nullptr;
    ReceiveStatisticsProvider* receive_statistics = nullptr;
    // RTP and RTCP leave through it; required.
    Transport* outgoing_transport = nullptr;

    RtcpIntraFrameObserver* intra_frame_callback = nullptr;
    RtcpBandwidthObserver* bandwidth_callback = nullptr;
    TransportFeedbackObserver* transport_feedback_callback = nullptr;
    RtcpRttStats* rtt_stats = nullptr;
    RtcpPacketTypeCounterObserver* rtcp_packet_type_counter_observer = nullptr;
    ReportBlockDataObserver* report_block_data_observer = nullptr;
    // Our own RTCP: the media server's reports, estimates and subscription control.
    RtcpFecBurstLossLengthObserver* burst_loss_length_observer = nullptr;
    RtcpRemoteRecentRtpQualityObserver* recent_rtp_quality_observer = nullptr;
    SendSideBweFeedbackObserver* send_side_bwe_feedback_observer = nullptr;
    MultiStreamSourceBrObserver* multi_stream_source_br_observer = nullptr;
    RtcpUserRequestAckObserver* user_request_ack_observer = nullptr;
    RtcpCSSRequestObserver* css_request_observer = nullptr;
    // Asked before each report while no media is sent (application sub-type 10).
    RTCPJBSizeInterface* jitter_buffer_size_source = nullptr;
    // Burst-loss words reach their observer only with this on (enable_audio_burst_loss_fec).
    bool enable_audio_burst_loss_fec = false;
    // Reserve ptp-time-stamp in every packet and fill it at send time (enable_ptp_time_rtp_ext); reserve
    // video-layer-indicator in every video packet (enable_video_layer_indicator_extension).
    bool enable_ptp_time_rtp_ext = false;
    bool enable_video_layer_indicator_extension = false;
    // The clock shared with the media server; null: the process-wide one.
    rtc::PtpTimer* ptp_timer = nullptr;

    // With a pacer, media and retransmissions are queued there and leave through TrySendPacket().
    RtpPacketSender* paced_sender = nullptr;
    TransportSequenceNumberAllocator* transport_sequence_number_allocator = nullptr;
    BitrateStatisticsObserver* send_bitrate_observer = nullptr;
    StreamDataCountersCallback* rtp_stats_callback = nullptr;

    // Average interval of compound reports; 0: 5 s for audio, 1 s for video.
    int rtcp_report_interval_ms = 0;

    // Shared budget of retransmissions; none: unlimited.
    RateLimiter* retransmission_rate_limiter = nullptr;
    // This stream's own budget, asked after the shared one before each resend; none: unlimited.
    RateLimiter* second_retransmission_rate_limiter = nullptr;

    uint32_t local_media_ssrc = 0;
    std::optional<uint32_t> rtx_send_ssrc;
    // The video FEC stream this module sends besides its media (RS-FEC or RQ-FEC).
    std::optional<uint32_t> fec_send_ssrc;
    // Told each time padding was made (the FEC rate controller creeps its rates up meanwhile).
    FecController* fec_controller = nullptr;

    // Payload padding prefers large, rarely resent packets.
    bool enable_rtx_padding_prioritization = true;
    bool extmap_allow_mixed = false;
  };

  // Creates a ModuleRtpRtcpImpl.
  static std::unique_ptr<RtpRtcp> Create(const Configuration& configuration);

  ~RtpRtcp() override = default;

  // ---- Receiving ----
  virtual void IncomingRtcpPacket(const uint8_t* incoming_packet, size_t incoming_packet_length) = 0;
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;

  // ---- Sending: configuration ----
  virtual void SetMaxRtpPacketSize(size_t size) = 0;
  virtual size_t MaxRtpPacketSize() const = 0;
  // The RTP clock rate of a payload type (for the sender report's RTP time).
  virtual void RegisterSendPayloadFrequency(int payload_type, int payload_frequency) = 0;
  // False for an unknown URI or a taken id.
  virtual bool RegisterRtpHeaderExtension(const std::string& uri, int id) = 0;
  virtual void DeregisterSendRtpHeaderExtension(const std::string& uri) = 0;
  virtual bool SupportsPadding() const = 0;
  virtual bool SupportsRtxPayloadPadding() const = 0;

  virtual uint32_t StartTimestamp() const = 0;
  virtual void SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual void SetSequenceNumber(uint16_t seq) = 0;
  virtual void SetRtpState(const RtpState& rtp_state) = 0;
  virtual void SetRtxState(const RtpState& rtp_state) = 0;
  virtual RtpState GetRtpState() const = 0;
  virtual RtpState GetRtxState() const = 0;

  virtual uint32_t SSRC() const = 0;
  virtual void SetRid(const std::string& rid) = 0;
  virtual void SetMid(const std::string& mid) = 0;
  virtual void SetCsrcs(const std::vector<uint32_t>& csrcs) = 0;

  // An OR of RtxMode values.
  virtual void SetRtxSendStatus(int modes) = 0;
  virtual int RtxSendStatus() const = 0;
  virtual std::optional<uint32_t> RtxSsrc() const = 0;
  virtual std::optional<uint32_t> FecSsrc() const { return std::nullopt; }
  // Retransmissions of `associated_payload_type` leave with `payload_type` on the RTX SSRC.
  virtual void SetRtxSendPayloadType(int payload_type, int associated_payload_type) = 0;

  // Sending of RTCP sender reports (and of BYE when it stops).
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  // Sending of media.
  virtual void SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;
  virtual bool IsAudioConfigured() const = 0;

  // Bitrates sent over the last second, bits per second.
  virtual void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                           uint32_t* nack_rate) const = 0;

  // Called for each frame about to be packetized. False when media is off.
  virtual bool OnSendingRtpFrame(uint32_t timestamp, int64_t capture_time_ms, int payload_type,
                                 bool force_sender_report) = 0;

  // Sends a packet the pacer releases. False when the module does not send media (the packet is dropped).
  virtual bool TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) = 0;
  // The remote end acknowledged these media sequence numbers (transport feedback).
  virtual void OnPacketsAcknowledged(rtc::ArrayView<const uint16_t> sequence_numbers) = 0;
  // Padding (payload padding from the history when RTX allows, else empty padding packets).
  virtual std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes) = 0;
  // Bytes of a packet that are not media payload: the header, and the room kept for an RTX copy.
  virtual size_t ExpectedPerPacketOverhead() const = 0;

  // ---- RTCP ----
  virtual RtcpMode RTCP() const = 0;
  virtual void SetRTCPStatus(RtcpMode method) = 0;
  // At most 255 bytes.
  virtual int32_t SetCNAME(const char* cname) = 0;
  // NTP and RTP time of the last sender report from the remote SSRC; -1 when none arrived.
  virtual int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                            uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                            uint32_t* rtcp_timestamp) const = 0;
  // Round-trip times to `remote_ssrc`; -1 when none measured yet.
  virtual int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
                      int64_t* max_rtt) const = 0;
  // How long a retransmission takes to arrive: the round trip, or a default while unknown.
  virtual int64_t ExpectedRetransmissionTimeMs() const = 0;
  // Sends a compound report with `rtcp_packet_type` at once.
  virtual int32_t SendRTCP(RTCPPacketType rtcp_packet_type) = 0;
  virtual void GetSendStreamDataCounters(StreamDataCounters* rtp_counters,
                                         StreamDataCounters* rtx_counters) const = 0;
  // The report blocks received about our streams.
  virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const = 0;
  // The feedback the far end's RTCP asked of our stream (NACK, PLI, FIR), and the feedback we sent it.
  virtual RtcpPacketTypeCounter ReceivedRtcpPacketTypeCounter() const = 0;
  virtual RtcpPacketTypeCounter SentRtcpPacketTypeCounter() const = 0;
  // The remote SSRC's sender reports; nothing before the first arrived.
  virtual std::optional<RtcpSenderReportStats> GetSenderReportStats() const = 0;
  virtual std::vector<ReportBlockData> GetLatestReportBlockData() const = 0;

  // Receiver-estimated maximum bitrate, sent with every compound report until unset.
  virtual void SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) = 0;
  virtual void UnsetRemb() = 0;

  // Asks for the sequence numbers at once.
  virtual int32_t SendNACK(const uint16_t* nack_list, uint16_t size) = 0;
  // The same for a list.
  virtual void SendNack(const std::vector<uint16_t>& sequence_numbers) = 0;

  // History of sent packets for retransmission; `number_to_store` is its size.
  virtual void SetStorePacketsStatus(bool enable, uint16_t number_to_store) = 0;
  virtual bool StorePackets() const = 0;

  // Sends the packets together in one datagram (or several when they do not fit).
  virtual void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> rtcp_packets) = 0;

  // A key-frame request: PLI (the only method this engine sends).
  virtual int32_t SendPictureLossIndication() { return SendRTCP(kRtcpPli); }
  virtual int32_t SendFullIntraRequest() { return SendRTCP(kRtcpFir); }
  virtual void RequestKeyFrame() = 0;

  // Application-defined data for the next compound report (one slot).
  virtual int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                 uint16_t length) = 0;

  // Reliable RTCP: monitors of received payload types (once each), and simulcast stream layouts to the
  // media server.
  virtual void RegisterReliableRTCPMonitor(ReliableRTCPMonitor* monitor) = 0;
  struct SimulcastStreamLayout {
    int width = 0;
    int height = 0;
    int max_framerate = 0;
    int min_bitrate_bps = 0;
    int max_bitrate_bps = 0;
    int target_bitrate_bps = 0;
  };
  virtual void SendSimulcastStreams(const std::vector<SimulcastStreamLayout>& streams) = 0;
  // The value leaves with the next report as application sub-type 11.
  virtual void OnTransportRecvLoss(uint32_t value) = 0;
  // User requests to the media server (layer switch, pause or resume of the stream we receive).
  virtual void SendUserRequestLayer(uint32_t layer, uint16_t sequence) = 0;
  virtual void SendUserPauseOrResume(bool pause, uint16_t sequence) = 0;

  // Count of RTCP packets or blocks that were malformed or of a kind this engine does not handle.
  virtual int64_t NumDroppedRtcpPacketsForStats() const = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
