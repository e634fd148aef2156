// Builds and sends this stream's RTCP: compound reports (SR or RR, SDES) on a randomised interval and
// feedback (NACK, PLI, FIR, REMB, BYE, APP, transport feedback) on request.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"
#include "rtc_base/synchronization/mutex.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {

class ModuleRtpRtcpImpl;

namespace rtcp {
class TransportFeedback;
}

class RTCPSender : public TransportRecvLossObserver {
 public:
  // What the rest of the module knows at the time of a report.
  struct FeedbackState {
    FeedbackState();
    FeedbackState(const FeedbackState&);
    FeedbackState& operator=(const FeedbackState&);
    ~FeedbackState();

    uint32_t packets_sent = 0;
    size_t media_bytes_sent = 0;
    uint32_t send_bitrate = 0;

    // The last sender report received: its compact NTP time and when (our NTP) it arrived.
    uint32_t last_rr_ntp_secs = 0;
    uint32_t last_rr_ntp_frac = 0;
    uint32_t remote_sr = 0;
    // Reference times (RTCP XR) received since the last report, for its DLRR answer.
    std::vector<rtcp::ReceiveTimeInfo> last_xr_rtis;

    ModuleRtpRtcpImpl* module = nullptr;
  };

  static constexpr int kDefaultVideoReportIntervalMs = 1000;
  static constexpr int kDefaultAudioReportIntervalMs = 5000;

  explicit RTCPSender(const RtpRtcp::Configuration& config);
  ~RTCPSender() override;
  RTCPSender(const RTCPSender&) = delete;
  RTCPSender& operator=(const RTCPSender&) = delete;

  RtcpMode Status() const;
  void SetRTCPStatus(RtcpMode method);

  bool Sending() const;
  // Stopping sends a BYE.
  int32_t SetSendingStatus(const FeedbackState& feedback_state, bool enabled);

  void SetTimestampOffset(uint32_t timestamp_offset);
  // The RTP time and capture time of the newest frame, for the sender report's RTP time.
  void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms, std::optional<int8_t> payload_type);
  void SetRtpClockRate(int8_t payload_type, int rtp_clock_rate_hz);

  uint32_t SSRC() const { return ssrc_; }
  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;

  int32_t SetCNAME(const char* cname);
  void SetCsrcs(const std::vector<uint32_t>& csrcs);
  void SetMaxRtpPacketSize(size_t max_packet_size);

  // The regular report is due.
  bool TimeToSendRTCPReport(bool send_keyframe_before_rtp = false) const;

  // Sends a compound (or, in reduced-size mode, a plain) RTCP packet with the given content.
  int32_t SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type, int32_t nack_size = 0,
                   const uint16_t* nack_list = nullptr);
  int32_t SendCompoundRTCP(const FeedbackState& feedback_state, const std::set<RTCPPacketType>& packet_types,
                           int32_t nack_size = 0, const uint16_t* nack_list = nullptr);

  void SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs);
  void UnsetRemb();

  int32_t SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data, uint16_t length);

  // Sent by itself, at once.
  bool SendFeedbackPacket(const rtcp::TransportFeedback& packet);
  void SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> rtcp_packets);

  // Reliable channel. Payloads due (and acknowledgements) also ride on every compound report.
  void RegisterReliableRTCPMonitor(ReliableRTCPMonitor* monitor);
  void AddReliablePayload(rtcp::RTCPReliableType type, rtc::ArrayView<const uint8_t> payload);
  void SetReliableRtt(int rtt_ms);
  // Packets from the key SSRC: the remote SSRC, or our own while none is set.
  void OnReceivedReliableRTCP(const std::vector<rtcp::RTCPReliablePacket>& packets,
                              const std::vector<rtcp::RTCPReliableAck>& acks);
  // Sends what is due at once, alone; false when nothing was due or RTCP is off.
  bool SendReliableDue();

  // User requests: only the newest is held, and it leaves with the next report (a layer request at once).
  void SendUserRequestLayer(uint32_t layer, uint16_t sequence);
  void SendUserPauseOrResume(bool pause, uint16_t sequence);

  // TransportRecvLossObserver.
  void OnTransportRecvLoss(uint32_t value) override;

  // Counts of feedback this sender has sent.
  RtcpPacketTypeCounter GetPacketTypeCounter() const;
  int64_t NextReportTimeMsForTesting() const;

 private:
  class PacketContainer;
  struct ReportFlag {
    ReportFlag(uint32_t type, bool is_volatile) : type(type), is_volatile(is_volatile) {}
    bool operator<(const ReportFlag& flag) const { return type < flag.type; }
    bool operator==(const ReportFlag& flag) const { return type == flag.type; }
    const uint32_t type;
    // Sent once; a non-volatile flag (REMB) stays for every report.
    const bool is_volatile;
  };

  std::optional<int32_t> ComputeCompoundRTCPPacket(const FeedbackState& feedback_state,
                                                   const std::set<RTCPPacketType>& packet_types, int32_t nack_size,
                                                   const uint16_t* nack_list, PacketContainer* out_packet);
  std::vector<rtcp::ReportBlock> CreateReportBlocks(const FeedbackState& feedback_state);
  void SetNextReportTime(int64_t now_ms);

  std::unique_ptr<rtcp::RtcpPacket> BuildSR(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildRR(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildSDES(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildPLI(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildFIR(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildREMB(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildAPP(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildNACK(const FeedbackState& state, int32_t nack_size, const uint16_t* nack_list);
  std::unique_ptr<rtcp::RtcpPacket> BuildBYE(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildUserRequest(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildRemoteSimulcastControl(const FeedbackState& state);
  std::unique_ptr<rtcp::RtcpPacket> BuildExtendedReports(const FeedbackState& state);

  void SetFlag(uint32_t type, bool is_volatile);
  void SetFlags(const std::set<RTCPPacketType>& types, bool is_volatile);
  bool IsFlagPresent(uint32_t type) const;
  bool ConsumeFlag(uint32_t type, bool forced = false);
  bool AllVolatileFlagsConsumed() const;

  const bool audio_;
  const uint32_t ssrc_;
  Clock* const clock_;
  Transport* const transport_;
  ReceiveStatisticsProvider* const receive_statistics_;
  RtcpPacketTypeCounterObserver* const packet_type_counter_observer_;
  const int report_interval_ms_;
  // Receive-only: every report carries a receiver reference time.
  const bool xr_send_rrtr_;

  mutable Mutex mutex_;
  std::minstd_rand random_;
  RtcpMode method_ = RtcpMode::kOff;
  bool sending_ = false;
  int64_t next_time_to_send_rtcp_ = 0;

  uint32_t timestamp_offset_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_capture_time_ms_ = -1;
  uint32_t remote_ssrc_ = 0;
  std::string cname_;
  std::vector<uint32_t> csrcs_;
  size_t max_packet_size_;

  int64_t remb_bitrate_ = 0;
  std::vector<uint32_t> remb_ssrcs_;

  uint8_t sequence_number_fir_ = 0;

  // The application slot.
  bool app_ready_ = false;
  uint8_t app_sub_type_ = 0;
  uint32_t app_name_ = 0;
  std::vector<uint8_t> app_data_;

  RtcpPacketTypeCounter packet_type_counter_;
  // Distinct NACKed sequence numbers, for the unique count.
  std::set<uint16_t> nacked_recently_;
  std::map<int8_t, int> rtp_clock_rates_khz_;
  int8_t last_payload_type_ = -1;

  std::set<ReportFlag> report_flags_;

  RtcpReliableSender reliable_;

  // Our application reports: the jitter-buffer size (sub-type 10) and a receive-loss value (sub-type 11).
  void PrepareOwnApplicationReportsLocked();
  RTCPJBSizeInterface* const jitter_buffer_size_source_;
  int64_t last_jitter_buffer_log_ms_ = -1;
  bool recv_loss_present_ = false;
  bool recv_loss_pending_ = false;
  uint32_t recv_loss_value_ = 0;

  uint8_t user_request_type_ = 0;
  uint16_t user_request_layer_ = 0;
  uint16_t user_request_sequence_ = 0;
  bool user_request_pause_ = false;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
