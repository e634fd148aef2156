// Parses incoming compound RTCP, keeps what it says about our streams (report blocks, round-trip times,
// the remote sender report) and hands NACKs, key-frame requests, estimates and transport feedback on.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "modules/rtp_rtcp/include/report_block_data.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "rtc_base/synchronization/mutex.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {

namespace rtcp {
class App;
class CommonHeader;
class ReportBlock;
class TransportFeedback;
class RTCPReliablePacket;
class RTCPReliableAck;
}  // namespace rtcp

class RTCPReceiver {
 public:
  // What the receiver needs of the module that owns it.
  class ModuleRtpRtcp {
   public:
    virtual void OnRequestSendReport() = 0;
    virtual void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) = 0;
    virtual void OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) = 0;
    virtual void OnReceivedReliableRTCP(const std::vector<rtcp::RTCPReliablePacket>& packets,
                                        const std::vector<rtcp::RTCPReliableAck>& acks) = 0;

   protected:
    virtual ~ModuleRtpRtcp() = default;
  };

  RTCPReceiver(const RtpRtcp::Configuration& config, ModuleRtpRtcp* owner);
  virtual ~RTCPReceiver();
  RTCPReceiver(const RTCPReceiver&) = delete;
  RTCPReceiver& operator=(const RTCPReceiver&) = delete;

  void IncomingPacket(const uint8_t* packet, size_t packet_size) {
    IncomingPacket(rtc::ArrayView<const uint8_t>(packet, packet_size));
  }
  void IncomingPacket(rtc::ArrayView<const uint8_t> packet);

  int64_t LastReceivedReportBlockMs() const;

  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;

  // The last sender report from the remote SSRC; false when none arrived.
  bool NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
           uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const;

  // -1 when no round trip to `remote_ssrc` was measured.
  int32_t RTT(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms, int64_t* min_rtt_ms,
              int64_t* max_rtt_ms) const;

  int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const;
  std::vector<ReportBlockData> GetLatestReportBlockData() const;

  // Received feedback counts.
  RtcpPacketTypeCounter GetPacketTypeCounter() const;
  // The remote SSRC's sender reports; nothing before the first.
  std::optional<RtcpSenderReportStats> GetSenderReportStats() const;
  // Malformed packets and blocks of a kind this receiver does not handle.
  int64_t NumSkippedPackets() const;

  // The reference times received since the last call, each with the delay since it arrived, for the
  // DLRR answer of the next report.
  std::vector<rtcp::ReceiveTimeInfo> ConsumeReceivedXrReferenceTimeInfo();
  // The round trip of the last DLRR answer to our reference times; unset before one.
  std::optional<int64_t> XrRttMs() const;

 private:
  struct PacketInformation;
  struct LastFirStatus {
    int64_t request_ms;
    uint8_t sequence_number;
  };

  bool ParseCompoundPacket(rtc::ArrayView<const uint8_t> packet, PacketInformation* packet_information);
  void TriggerCallbacksFromRtcpPacket(const PacketInformation& packet_information);
  bool IsRegisteredSsrc(uint32_t ssrc) const;

  void HandleSenderReport(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleReceiverReport(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleReportBlock(const rtcp::ReportBlock& block, PacketInformation* packet_information,
                         uint32_t remote_ssrc);
  void HandleSdes(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleBye(const rtcp::CommonHeader& rtcp_block);
  void HandleApp(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleNack(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandlePli(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleFir(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandlePsfbApp(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleTransportFeedback(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  bool HandleZrtcReport(const rtcp::App& app, PacketInformation* packet_information);
  void HandleReliable(const rtcp::App& app, PacketInformation* packet_information);
  void HandleUserRequest(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleRemoteSimulcastControl(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);
  void HandleExtendedReports(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information);

  Clock* const clock_;
  const bool receiver_only_;
  ModuleRtpRtcp* const rtp_rtcp_;
  const uint32_t main_ssrc_;
  std::set<uint32_t> registered_ssrcs_;

  RtcpBandwidthObserver* const rtcp_bandwidth_observer_;
  RtcpIntraFrameObserver* const rtcp_intra_frame_observer_;
  TransportFeedbackObserver* const transport_feedback_observer_;
  RtcpRttStats* const rtt_stats_;
  RtcpPacketTypeCounterObserver* const packet_type_counter_observer_;
  ReportBlockDataObserver* const report_block_data_observer_;
  RtcpFecBurstLossLengthObserver* const burst_loss_length_observer_;
  RtcpRemoteRecentRtpQualityObserver* const recent_rtp_quality_observer_;
  SendSideBweFeedbackObserver* const send_side_bwe_feedback_observer_;
  MultiStreamSourceBrObserver* const multi_stream_source_br_observer_;
  RtcpUserRequestAckObserver* const user_request_ack_observer_;
  RtcpCSSRequestObserver* const css_request_observer_;
  const bool enable_audio_burst_loss_fec_;
  const bool xr_receiver_reference_time_;

  mutable Mutex rtcp_receiver_lock_;
  uint32_t remote_ssrc_ = 0;

  // The last sender report of the remote SSRC.
  NtpTime remote_sender_ntp_time_;
  uint32_t remote_sender_rtp_time_ = 0;
  NtpTime last_received_sr_ntp_;  // Our NTP time of its arrival.
  bool has_received_sr_ = false;
  uint32_t remote_sender_packet_count_ = 0;
  uint32_t remote_sender_octet_count_ = 0;
  uint64_t remote_sender_reports_ = 0;

  // Report blocks by reported (our) SSRC and the SSRC that reported.
  std::map<uint32_t, std::map<uint32_t, ReportBlockData>> received_report_blocks_;
  std::map<uint32_t, LastFirStatus> last_fir_;
  std::map<uint32_t, std::string> received_cnames_;

  // Reference times received, by sender: compact NTP of the time and of its arrival. Bounded: an answer
  // goes to at most this many senders.
  static constexpr size_t kMaxXrSenders = 50;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> received_rrtrs_;
  std::optional<int64_t> xr_rtt_ms_;

  int64_t last_received_rb_ms_ = 0;
  int64_t num_skipped_packets_ = 0;
  // Distinct NACKed numbers, for the unique-request count.
  std::set<uint16_t> nack_requested_;
  RtcpPacketTypeCounter packet_type_counter_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
