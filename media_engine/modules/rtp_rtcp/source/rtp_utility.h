// Quick looks at a raw datagram: RTP or RTCP (RFC 5761 demultiplexing on one port), and the header fields
// the demultiplexers need, without building a packet object.

#ifndef MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_

#include <stddef.h>
#include <stdint.h>

#include "api/array_view.h"
#include "api/rtp_headers.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"

namespace webrtc {

// Version 2 and a payload type byte in 64..95 (RTCP packet types 192..223 with the marker bit).
bool IsRtcpPacket(rtc::ArrayView<const uint8_t> packet);
// Version 2, at least a fixed header, and not RTCP.
bool IsRtpPacket(rtc::ArrayView<const uint8_t> packet);
// Header fields of a packet that passed IsRtpPacket() (0 for one that is too short).
uint32_t ParseRtpSsrc(rtc::ArrayView<const uint8_t> rtp_packet);
uint16_t ParseRtpSequenceNumber(rtc::ArrayView<const uint8_t> rtp_packet);
// Sender SSRC of the first packet of an RTCP datagram (0 when too short).
uint32_t ParseRtcpSenderSsrc(rtc::ArrayView<const uint8_t> rtcp_packet);

namespace RtpUtility {

class RtpHeaderParser {
 public:
  RtpHeaderParser(const uint8_t* rtpData, size_t rtpDataLength);
  ~RtpHeaderParser();

  bool RTCP() const;
  // Packet type into payloadType and sender SSRC into ssrc; false when not RTCP or too short.
  bool ParseRtcp(RTPHeader* header) const;
  // The fixed header, CSRCs, padding and, unless `header_only`, the extensions registered in
  // `ptrExtensionMap`. False for a malformed packet.
  bool Parse(RTPHeader* parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap = nullptr,
             bool header_only = false) const;

 private:
  const uint8_t* const _ptrRTPDataBegin;
  const size_t _length;
};

}  // namespace RtpUtility
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
