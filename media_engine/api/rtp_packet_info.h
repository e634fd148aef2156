// What is known of one received RTP packet that went into a decoded frame: its SSRC, CSRCs, RTP timestamp,
// arrival time and, when the receive path kept it, its sequence number. Decoded audio and video frames
// carry the records of their packets, so statistics computed at playout can look back at the packets.
#ifndef API_RTP_PACKET_INFO_H_
#define API_RTP_PACKET_INFO_H_

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace webrtc {

class RtpPacketInfo {
 public:
  RtpPacketInfo() = default;
  RtpPacketInfo(uint32_t ssrc, std::vector<uint32_t> csrcs, uint32_t rtp_timestamp, int64_t receive_time_ms)
      : ssrc_(ssrc), csrcs_(std::move(csrcs)), rtp_timestamp_(rtp_timestamp), receive_time_ms_(receive_time_ms) {}

  uint32_t ssrc() const { return ssrc_; }
  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  uint32_t rtp_timestamp() const { return rtp_timestamp_; }
  int64_t receive_time_ms() const { return receive_time_ms_; }

  const std::optional<uint16_t>& sequence_number() const { return sequence_number_; }
  RtpPacketInfo& set_sequence_number(std::optional<uint16_t> sequence_number) {
    sequence_number_ = sequence_number;
    return *this;
  }

  bool operator==(const RtpPacketInfo& other) const {
    return ssrc_ == other.ssrc_ && csrcs_ == other.csrcs_ && rtp_timestamp_ == other.rtp_timestamp_ &&
           receive_time_ms_ == other.receive_time_ms_ && sequence_number_ == other.sequence_number_;
  }

 private:
  uint32_t ssrc_ = 0;
  std::vector<uint32_t> csrcs_;
  uint32_t rtp_timestamp_ = 0;
  int64_t receive_time_ms_ = -1;
  std::optional<uint16_t> sequence_number_;
};

using RtpPacketInfos = std::vector<RtpPacketInfo>;

}  // namespace webrtc

#endif  // API_RTP_PACKET_INFO_H_
