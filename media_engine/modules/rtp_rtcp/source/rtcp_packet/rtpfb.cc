#include "modules/rtp_rtcp/source/rtcp_packet/rtpfb.h"

#include "modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {
namespace rtcp {

constexpr uint8_t Rtpfb::kPacketType;
constexpr size_t Rtpfb::kCommonFeedbackLength;

// Common part of feedback messages (RFC 4585 section 6.1), after the common header:
//  0 |                  SSRC of packet sender                        |
//  4 |                  SSRC of media source                         |
void Rtpfb::ParseCommonFeedback(const uint8_t* payload) {
  SetSenderSsrc(ByteReader<uint32_t>::ReadBigEndian(&payload[0]));
  SetMediaSsrc(ByteReader<uint32_t>::ReadBigEndian(&payload[4]));
}

void Rtpfb::CreateCommonFeedback(uint8_t* payload) const {
  ByteWriter<uint32_t>::WriteBigEndian(&payload[0], sender_ssrc());
  ByteWriter<uint32_t>::WriteBigEndian(&payload[4], media_ssrc());
}

}  // namespace rtcp
}  // namespace webrtc
