// The RTP/RTCP module: RTP sender, its history and egress, RTCP sender and receiver, and the periodic
// work that ties them (reports, round-trip updates).
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/report_block_loss_window.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_egress.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

// Ties the RTP send side of a stream to its RTCP traffic. Media enters through the object handed
// out by RtpSender(), and sent packets are kept in a history so that a NACK can be answered by
// resending them. The RTCP receiver reports back through the ModuleRtpRtcp callbacks, which this
// class implements, with NACKs, report blocks and requests for a report. The owner polls
// TimeUntilNextProcess() and calls Process() once the result is zero or less. A receive-only
// module has no RTP sender but still exchanges RTCP.
class ModuleRtpRtcpImpl : public RtpRtcp, public RTCPReceiver::ModuleRtpRtcp {
 public:
  // Default wait between process passes when nothing is due earlier.
  static constexpr int64_t kRtpRtcpMaxIdleTimeProcessMs = 5;
  static constexpr int64_t kRtpRtcpRttProcessTimeMs = 1000;
  // Retransmission time assumed while no round trip is known.
  static constexpr int64_t kDefaultExpectedRetransmissionTimeMs = 125;

  explicit ModuleRtpRtcpImpl(const RtpRtcp::Configuration& configuration);
  ~ModuleRtpRtcpImpl() override;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // RtpRtcp.
  void IncomingRtcpPacket(const uint8_t* incoming_packet, size_t incoming_packet_length) override;
  void SetRemoteSSRC(uint32_t ssrc) override;

  void SetMaxRtpPacketSize(size_t size) override;
  size_t MaxRtpPacketSize() const override;
  void RegisterSendPayloadFrequency(int payload_type, int payload_frequency) override;
  bool RegisterRtpHeaderExtension(const std::string& uri, int id) override;
  void DeregisterSendRtpHeaderExtension(const std::string& uri) override;
  bool SupportsPadding() const override;
  bool SupportsRtxPayloadPadding() const override;

  uint32_t StartTimestamp() const override;
  void SetStartTimestamp(uint32_t timestamp) override;
  // The number the next media packet will take: reading it before and after a frame brackets the
  // packets sent as [before, after). It wraps from 65535 to 0, so step through such a range with
  // uint16_t and compare with !=, not <.
  uint16_t SequenceNumber() const override;
  void SetSequenceNumber(uint16_t seq) override;
  void SetRtpState(const RtpState& rtp_state) override;
  void SetRtxState(const RtpState& rtp_state) override;
  RtpState GetRtpState() const override;
  RtpState GetRtxState() const override;

  uint32_t SSRC() const override;
  void SetRid(const std::string& rid) override;
  void SetMid(const std::string& mid) override;
  void SetCsrcs(const std::vector<uint32_t>& csrcs) override;

  void SetRtxSendStatus(int modes) override;
  int RtxSendStatus() const override;
  std::optional<uint32_t> RtxSsrc() const override;
  std::optional<uint32_t> FecSsrc() const override { return fec_ssrc_; }
  // The RTX type comes first and the media type it repairs second, for example (97, 96). Both are
  // plain ints, so swapped arguments still compile.
  void SetRtxSendPayloadType(int payload_type, int associated_payload_type) override;

  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  void SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  bool IsAudioConfigured() const override;

  void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate, uint32_t* nack_rate) const override;

  // Called before a frame is packetized. The timestamp here excludes the random start offset,
  // whereas the packetizer is given the same value plus StartTimestamp().
  bool OnSendingRtpFrame(uint32_t timestamp, int64_t capture_time_ms, int payload_type,
                         bool force_sender_report) override;
  bool TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) override;
  void OnPacketsAcknowledged(rtc::ArrayView<const uint16_t> sequence_numbers) override;
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes) override;
  // MaxRtpPacketSize() minus this is the payload budget for an encoder. A frame of exactly that
  // size fits one packet and leaves room for resending it over RTX.
  size_t ExpectedPerPacketOverhead() const override;

  RtcpMode RTCP() const override;
  void SetRTCPStatus(RtcpMode method) override;
  int32_t SetCNAME(const char* cname) override;
  int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
                    uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const override;
  // Returns 0 on success, and outputs the caller does not want may be nullptr. A sender measures
  // from the report blocks it gets back; a receive-only end has none and needs RTCP XR reference
  // times to obtain a value.
  int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt, int64_t* max_rtt) const override;
  // Follows the measured round trip, about 100 ms on a link with 50 ms each way, and falls back to
  // 125 ms before there is one.
  int64_t ExpectedRetransmissionTimeMs() const override;
  int32_t SendRTCP(RTCPPacketType rtcp_packet_type) override;
  void GetSendStreamDataCounters(StreamDataCounters* rtp_counters, StreamDataCounters* rtx_counters) const override;
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const override;
  std::vector<ReportBlockData> GetLatestReportBlockData() const override;

  void SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) override;
  void UnsetRemb() override;

  int32_t SendNACK(const uint16_t* nack_list, uint16_t size) override;
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override;

  // The history depth bounds what a NACK can recover. With 10 packets stored, most of a blackout
  // lasting seconds is gone before the receiver can ask for it.
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store) override;
  bool StorePackets() const override;

  // Takes ownership of the packets, so the caller has to move the vector in.
  void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> rtcp_packets) override;
  void RequestKeyFrame() override;
  int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                         uint16_t length) override;
  int64_t NumDroppedRtcpPacketsForStats() const override;
  RtcpPacketTypeCounter ReceivedRtcpPacketTypeCounter() const override;
  RtcpPacketTypeCounter SentRtcpPacketTypeCounter() const override;
  std::optional<RtcpSenderReportStats> GetSenderReportStats() const override;

  // RTCPReceiver::ModuleRtpRtcp.
  void OnRequestSendReport() override;
  void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) override;
  void OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) override;
  void OnReceivedReliableRTCP(const std::vector<rtcp::RTCPReliablePacket>& packets,
                              const std::vector<rtcp::RTCPReliableAck>& acks) override;

  void RegisterReliableRTCPMonitor(ReliableRTCPMonitor* monitor) override;
  void SendSimulcastStreams(const std::vector<SimulcastStreamLayout>& streams) override;
  void OnTransportRecvLoss(uint32_t value) override;
  void SendUserRequestLayer(uint32_t layer, uint16_t sequence) override;
  void SendUserPauseOrResume(bool pause, uint16_t sequence) override;

  // The packetizers (RTPSenderVideo, RTPSenderAudio) send through it; nullptr when receive-only.
  RTPSender* RtpSender() { return rtp_sender_ ? rtp_sender_->packet_generator.get() : nullptr; }
  // Points into the sender context, so it must not be used after the module is destroyed.
  RtpPacketHistory* PacketHistoryForTesting() { return rtp_sender_ ? &rtp_sender_->packet_history : nullptr; }

  // The current round trip, 0 while unknown.
  int64_t rtt_ms() const;
  void set_rtt_ms(int64_t rtt_ms);

 private:
  // Members are built in declaration order and destroyed in reverse, so the history exists before
  // the egress and generator and outlives both. Keep this order if one is handed a pointer to
  // another.
  struct RtpSenderContext {
    explicit RtpSenderContext(const RtpRtcp::Configuration& config);
    RtpPacketHistory packet_history;
    RtpSenderEgress packet_sender;
    std::unique_ptr<RTPSender> packet_generator;
  };

  RTCPSender::FeedbackState GetFeedbackState();
  bool TimeToSendFullNackList(int64_t now) const;

  // Null when receive-only, so each dereference needs a check like the one in RtpSender(). As the
  // first member it is destroyed last, after the RTCP sender and receiver.
  std::unique_ptr<RtpSenderContext> rtp_sender_;
  // The RTCP receive path's.
  ReportBlockLossWindow active_nack_loss_;
  // Both RTCP objects are initialized before clock_ and the other pointers below, whatever the
  // initializer list says. Their construction must therefore read the configuration, not those
  // members.
  RTCPSender rtcp_sender_;
  RTCPReceiver rtcp_receiver_;

  // These raw pointers are not owned; what they point to must outlive the module.
  Clock* const clock_;
  RtcpRttStats* const rtt_stats_;
  const std::optional<uint32_t> fec_ssrc_;
  FecController* const fec_controller_;

  // Unlike the fields further down, these three times have no default here, so the constructor has
  // to set them.
  int64_t last_bitrate_process_time_;
  int64_t last_rtt_process_time_;
  int64_t next_process_time_;
  // In bytes: 20 for an IPv4 header without options plus 8 for UDP.
  uint16_t packet_overhead_ = 28;  // IPv4 and UDP.

  // Sequence numbers asked for most recently, re-sent in full at most once per round trip.
  int64_t nack_last_time_sent_full_ms_ = 0;
  // Zero is also a valid sequence number, so this value alone cannot tell that nothing has been
  // sent.
  uint16_t nack_last_seq_number_sent_ = 0;

  // Mutable so that the const rtt_ms() can lock it.
  mutable Mutex mutex_rtt_;
  int64_t rtt_ms_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
