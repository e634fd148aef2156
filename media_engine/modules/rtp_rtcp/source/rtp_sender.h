// Sender side of one RTP stream: numbers and stamps outgoing packets, wraps retransmissions into RTX,
// answers NACKs from the packet history and makes padding.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/fec_controller.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class RateLimiter;
class RtpSenderEgress;

class RTPSender {
 public:
  // `egress` sends at once when no pacer is configured.
  RTPSender(const RtpRtcp::Configuration& config, RtpPacketHistory* packet_history, RtpPacketSender* packet_sender,
            RtpSenderEgress* egress);
  ~RTPSender();
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;

  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;
  bool IsAudioConfigured() const { return audio_configured_; }

  uint32_t TimestampOffset() const;
  void SetTimestampOffset(uint32_t timestamp);

  void SetRid(const std::string& rid);
  void SetMid(const std::string& mid);
  uint16_t SequenceNumber() const;
  void SetSequenceNumber(uint16_t seq);
  void SetCsrcs(const std::vector<uint32_t>& csrcs);
  void SetMaxRtpPacketSize(size_t max_packet_size);
  size_t MaxRtpPacketSize() const;

  bool RegisterRtpHeaderExtension(const std::string& uri, int id);
  bool IsRtpHeaderExtensionRegistered(RTPExtensionType type) const;
  void DeregisterRtpHeaderExtension(const std::string& uri);

  bool SupportsPadding() const;
  bool SupportsRtxPayloadPadding() const;
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(size_t target_size_bytes, bool media_has_been_sent);

  // NACK from the remote end: resends what the history still holds.
  void OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers, int64_t avg_rtt);
  // Resends one packet. Bytes queued or sent; 0 when the history does not have it, when a copy is already
  // queued or it was resent less than a round trip ago; -1 when the retransmission budget refuses it.
  int32_t ReSendPacket(uint16_t packet_id);

  // RTX.
  void SetRtxStatus(int mode);
  int RtxStatus() const;
  std::optional<uint32_t> RtxSsrc() const { return rtx_ssrc_; }
  // Bytes an RTX copy adds to a media packet (the original sequence number). Media packets leave this much
  // room, or the largest of them could never be resent.
  size_t RtxPacketOverhead() const;
  void SetRtxPayloadType(int payload_type, int associated_payload_type);

  // A new packet with the stream's SSRC, CSRCs and reserved extensions; payload, timestamp and sequence
  // number are the caller's.
  std::unique_ptr<RtpPacketToSend> AllocatePacket() const;
  // Gives the packet the next sequence number; false when media is off.
  bool AssignSequenceNumber(RtpPacketToSend* packet);
  // Queues the packet in the pacer, or sends it at once without one.
  bool SendToNetwork(std::unique_ptr<RtpPacketToSend> packet);
  bool EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets);

  // Bytes of RTP header (extensions included) each packet carries.
  size_t RtpHeaderLength() const;
  uint32_t SSRC() const { return ssrc_; }
  std::optional<uint32_t> FlexfecSsrc() const { return std::nullopt; }

  void SetRtpState(const RtpState& rtp_state);
  RtpState GetRtpState() const;
  void SetRtxRtpState(const RtpState& rtp_state);
  RtpState GetRtxRtpState() const;

  void SetLastTimestampTime(int64_t capture_time_ms, uint32_t timestamp);
  int64_t LastTimestampTimeMs() const;

  // The observer of the network and of active retransmission (the audio FEC sender's or controller's side; not
  // owned; null clears it): told every receiver report about this stream and each change of the
  // active-retransmission level. Registering one sets the level to 0, even where audio_active_nack left it off:
  // the observer takes the resends over, the sending path makes none. Once this returns the observer it
  // replaced is never called again.
  void SetRtpSenderObserver(RtpSenderObserver* observer);
  // A receiver report about this stream: round trip in ms, fraction lost 0..255.
  void OnReceivedReportBlock(int64_t rtt_ms, uint8_t fraction_lost);

  // Audio only: the level of proactive resends (0..3) from a loss fraction (0..255) measured over at least 10
  // packets and the round trip. It rises at once and falls at most once per 10 s; off (-1) stays off.
  void UpdateActiveNackLevel(uint8_t fraction_lost, int rtt_ms);
  // -1 off, else 0..3.
  int ActiveNackLevel() const;
  // An audio media packet went into the history and out: resends up to level older ones, each sent a whole
  // number of intervals before it (three while reports have stopped for over 10 s). Not while an observer
  // has taken over.
  void OnAudioMediaPacketStored(uint16_t sequence_number);

  // The level for a loss in percent and a round trip in ms.
  static int ActiveNackLevelFor(float loss_percent, int rtt_ms);

 private:
  // The active-retransmission level (-1, 0..3). Observer lock held; returns the new level when it changed,
  // for the caller to tell the observer once the lock is released.
  std::optional<int> SetActiveRetransmissionCountLocked(int count);
  std::unique_ptr<RtpPacketToSend> BuildRtxPacket(const RtpPacketToSend& packet);
  bool SendOne(std::unique_ptr<RtpPacketToSend> packet);
  void UpdateHeaderSizes();

  Clock* const clock_;
  const bool audio_configured_;
  const bool reserve_ptp_time_;
  const bool reserve_video_layer_indicator_;
  const uint32_t ssrc_;
  const std::optional<uint32_t> rtx_ssrc_;
  RtpPacketHistory* const packet_history_;
  RtpPacketSender* const paced_sender_;
  RtpSenderEgress* const egress_;
  RateLimiter* const retransmission_rate_limiter_;
  RateLimiter* const second_retransmission_rate_limiter_;

  mutable Mutex send_mutex_;
  bool sending_media_ = true;
  size_t max_packet_size_;
  int8_t last_payload_type_ = -1;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  size_t max_media_packet_header_ = 0;
  size_t max_padding_fec_packet_header_ = 0;

  // RTP variables.
  uint32_t timestamp_offset_ = 0;
  uint16_t sequence_number_ = 0;
  uint16_t sequence_number_rtx_ = 0;
  std::string rid_;
  std::string mid_;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t capture_time_ms_ = -1;
  int64_t last_timestamp_time_ms_ = -1;
  bool media_has_been_sent_ = false;
  bool last_packet_marker_bit_ = false;
  std::vector<uint32_t> csrcs_;
  int rtx_ = kRtxOff;
  // Media payload type -> RTX payload type.
  std::map<int8_t, int8_t> rtx_payload_type_map_;
  bool supports_bwe_extension_ = false;

  // Held while the observer is called (never the sender's own locks), so clearing it waits for a call in
  // progress and the observer may call back into the sender. Taken before observer_mutex_.
  Mutex observer_delivery_mutex_;
  // Guards the observer and the level.
  mutable Mutex observer_mutex_;
  RtpSenderObserver* observer_ = nullptr;
  int active_retransmission_count_ = 0;
  // When the level last changed and when the last level report came (0: never).
  int64_t active_nack_level_time_ms_ = 0;
  int64_t last_active_nack_report_ms_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
