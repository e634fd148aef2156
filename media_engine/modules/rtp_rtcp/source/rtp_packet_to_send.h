// An outgoing RTP packet plus what the sender, the pacer and the history need to know about it.

#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_

#include <stdint.h>

#include <optional>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {

class RtpPacketToSend : public RtpPacket {
 public:
  explicit RtpPacketToSend(const ExtensionManager* extensions);
  RtpPacketToSend(const ExtensionManager* extensions, size_t capacity);
  RtpPacketToSend(const RtpPacketToSend& packet);
  RtpPacketToSend(RtpPacketToSend&& packet);
  RtpPacketToSend& operator=(const RtpPacketToSend& packet);
  RtpPacketToSend& operator=(RtpPacketToSend&& packet);
  ~RtpPacketToSend();

  // Capture time of the media, in ms of the sender's clock.
  int64_t capture_time_ms() const { return capture_time_ms_; }
  // When the packet was built (for video: when its frame was packetized); -1 unknown.
  int64_t packetized_time_ms() const { return packetized_time_ms_; }
  void set_packetized_time_ms(int64_t time) { packetized_time_ms_ = time; }
  void set_capture_time_ms(int64_t time) { capture_time_ms_ = time; }

  void set_packet_type(RtpPacketMediaType type) { packet_type_ = type; }
  std::optional<RtpPacketMediaType> packet_type() const { return packet_type_; }

  // For a retransmission (RTX or not): the sequence number of the packet it repeats.
  void set_retransmitted_sequence_number(uint16_t sequence_number) {
    retransmitted_sequence_number_ = sequence_number;
  }
  std::optional<uint16_t> retransmitted_sequence_number() const { return retransmitted_sequence_number_; }

  // Whether the history keeps the packet for NACK.
  void set_allow_retransmission(bool allowed) { allow_retransmission_ = allowed; }
  bool allow_retransmission() const { return allow_retransmission_; }

  void set_is_key_frame(bool is_key_frame) { is_key_frame_ = is_key_frame; }
  bool is_key_frame() const { return is_key_frame_; }

  void set_fec_protect_packet(bool protect) { fec_protect_packet_ = protect; }
  bool fec_protect_packet() const { return fec_protect_packet_; }

  void set_is_red(bool is_red) { is_red_ = is_red; }
  bool is_red() const { return is_red_; }

  // First packet of a video frame (the pacer may treat it as a frame start).
  void set_first_packet_of_frame(bool is_first_packet) { is_first_packet_of_frame_ = is_first_packet; }
  bool is_first_packet_of_frame() const { return is_first_packet_of_frame_; }

 private:
  int64_t capture_time_ms_ = 0;
  int64_t packetized_time_ms_ = -1;
  std::optional<RtpPacketMediaType> packet_type_;
  std::optional<uint16_t> retransmitted_sequence_number_;
  bool allow_retransmission_ = false;
  bool is_key_frame_ = false;
  bool fec_protect_packet_ = false;
  bool is_red_ = false;
  bool is_first_packet_of_frame_ = false;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_
