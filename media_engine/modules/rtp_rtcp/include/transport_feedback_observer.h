// What the RTP sender tells the send-side congestion controller about each packet it sends with a
// transport-wide sequence number, and the feedback the RTCP receiver hands back.
#ifndef MODULES_RTP_RTCP_INCLUDE_TRANSPORT_FEEDBACK_OBSERVER_H_
#define MODULES_RTP_RTCP_INCLUDE_TRANSPORT_FEEDBACK_OBSERVER_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>

#include "api/transport/network_types.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

namespace rtcp {
class TransportFeedback;
}

struct RtpPacketSendInfo {
  uint16_t transport_sequence_number = 0;
  uint32_t ssrc = 0;
  // For a retransmission: the media sequence number it repeats; else the packet's own.
  uint16_t rtp_sequence_number = 0;
  size_t length = 0;  // Payload, header and padding.
  std::optional<RtpPacketMediaType> packet_type;
  PacedPacketInfo pacing_info;
};

class TransportFeedbackObserver {
 public:
  virtual ~TransportFeedbackObserver() = default;
  // Before the packet leaves.
  virtual void OnAddPacket(const RtpPacketSendInfo& packet_info) = 0;
  virtual void OnTransportFeedback(const rtcp::TransportFeedback& feedback) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_TRANSPORT_FEEDBACK_OBSERVER_H_
