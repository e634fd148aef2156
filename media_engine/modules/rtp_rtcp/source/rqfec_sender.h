// webrtc::RqfecSender: RQ-FEC tagging of one outgoing video stream. Every media packet of a group carries
// the fec-info extension (group, size, position); groups are staged for the RQ code, which this system does
// not have, so every encode fails (logged) and no repair packet is ever sent. Runs under the video sender's
// send lock; no lock of its own.
#ifndef MODULES_RTP_RTCP_SOURCE_RQFEC_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RQFEC_SENDER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/include/module_fec_types.h"
#include "modules/rtp_rtcp/source/fec_rtp_stream.h"
#include "modules/rtp_rtcp/source/rq/rqfec_coder_wrappers.h"

namespace webrtc {

class RtpPacketToSend;

class RqfecSender {
 public:
  explicit RqfecSender(const FecRtpStream::Config& config);
  ~RqfecSender();

  // Tags the frame's packets in place. False when a group was to be coded (it never can be) or on a failure.
  bool AddRtpPackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets, const FecProtectionParams& key,
                     const FecProtectionParams& delta, bool is_key_frame);
  // Always none.
  std::vector<std::unique_ptr<RtpPacketToSend>> GetFecPackets();
  size_t MaxPacketOverhead() const { return stream_.header_extensions_size() + 2; }
  RtpState GetRtpState() const { return stream_.GetRtpState(); }
  uint32_t ssrc() const { return stream_.ssrc(); }

 private:
  struct Group {
    uint8_t type_version = 0;
    uint16_t id = 0;
    uint16_t total = 0;
    uint16_t redundancy = 0;
    uint16_t next_index = 0;
    bool open = false;
    size_t largest = 0;
  };
  // Opens a group of `media` packets at `rate`; false (logged) when its repair count cannot be had.
  bool OpenGroup(int media, int rate);
  bool Tag(RtpPacketToSend* packet, uint16_t index);
  // Copies the packet into slot `slot` (length, then the packet with mutable extensions zeroed).
  bool Stage(const RtpPacketToSend& packet, int slot);
  bool EncodeGroup();

  FecRtpStream stream_;
  RqfecEncoderWrapper encoder_;
  uint16_t group_counter_ = 0;
  Group group_;
  std::vector<std::shared_ptr<RtpPacketToSend>> queue_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RQFEC_SENDER_H_
