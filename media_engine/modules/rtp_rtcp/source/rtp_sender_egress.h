// The last step before the network: stamps the send-time extensions, keeps the packet for retransmission,
// counts it, tells the congestion controller and hands it to the transport.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_EGRESS_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_EGRESS_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>

#include "api/call/transport.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

// The traffic statistics' packet type (rtc::TrafficStatistics) of an RTP packet of an audio or video sender.
int RtpTrafficType(bool audio, RtpPacketMediaType type);

class RTPSender;

class RtpSenderEgress {
 public:
  RtpSenderEgress(const RtpRtcp::Configuration& config, RtpPacketHistory* packet_history);
  ~RtpSenderEgress();
  RtpSenderEgress(const RtpSenderEgress&) = delete;
  RtpSenderEgress& operator=(const RtpSenderEgress&) = delete;

  // False when the packet is not ours, media is off or the transport refused it.
  bool SendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info);
  // Told of each audio media packet stored for resending, once it went out (proactive resends); not owned,
  // set before the first packet.
  void SetAudioMediaStoredObserver(RTPSender* sender) { audio_media_stored_observer_ = sender; }

  uint32_t Ssrc() const { return ssrc_; }
  std::optional<uint32_t> RtxSsrc() const { return rtx_ssrc_; }

  void ProcessBitrateAndNotifyObservers();
  // Bits per second over the last second, per kind of packet.
  uint32_t SendBitrate() const;
  uint32_t NackOverheadRate() const;
  uint32_t BitrateOf(RtpPacketMediaType type) const;
  void GetDataCounters(StreamDataCounters* rtp_stats, StreamDataCounters* rtx_stats) const;

  void SetMediaHasBeenSent(bool media_sent);
  bool MediaHasBeenSent() const;

 private:
  bool SendPacketToNetwork(const RtpPacketToSend& packet, const PacketOptions& options);
  // The synchronised capture time and the encode and pacing stages, on audio and video media packets only.
  void FillPtpTimeStamp(RtpPacketToSend* packet, int64_t now_ms);
  void UpdateRtpStats(const RtpPacketToSend& packet, int64_t now_ms);

  const uint32_t ssrc_;
  const std::optional<uint32_t> rtx_ssrc_;
  const std::optional<uint32_t> fec_ssrc_;
  const bool audio_;
  RTPSender* audio_media_stored_observer_ = nullptr;
  Clock* const clock_;
  rtc::PtpTimer* const ptp_timer_;
  RtpPacketHistory* const packet_history_;
  Transport* const transport_;
  TransportFeedbackObserver* const transport_feedback_observer_;
  TransportSequenceNumberAllocator* const transport_sequence_number_allocator_;
  BitrateStatisticsObserver* const send_bitrate_observer_;
  StreamDataCountersCallback* const rtp_stats_callback_;

  mutable Mutex lock_;
  bool media_has_been_sent_ = false;
  StreamDataCounters rtp_stats_;
  StreamDataCounters rtx_stats_;
  // Sent bytes per kind of packet, 1 s window.
  std::vector<RateStatistics> send_rates_;
  RateStatistics total_send_rate_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_EGRESS_H_
