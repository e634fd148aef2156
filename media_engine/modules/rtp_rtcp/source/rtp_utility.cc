/*
 * Classifies a raw datagram from its first two bytes and its length, and reads fixed header fields
 * at known offsets. RtpHeaderParser puts the same checks in front of its two parse methods and
 * leaves full RTP parsing to RtpPacketReceived.
 */
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"

namespace webrtc {
namespace {

constexpr size_t kMinRtpPacketLen = 12;
constexpr size_t kMinRtcpPacketLen = 4;

// Reads the first byte unchecked, so callers must test the size first; the order of the &&
// operands below does that.
bool HasCorrectRtpVersion(rtc::ArrayView<const uint8_t> packet) {
  return (packet[0] >> 6) == 2;
}

// RTCP packet types 192..223 put 64..95 in the RTP payload-type bits (RFC 5761 section 4).
bool PayloadTypeIsReservedForRtcp(uint8_t payload_type) {
  return 64 <= payload_type && payload_type < 96;
}

}  // namespace

bool IsRtcpPacket(rtc::ArrayView<const uint8_t> packet) {
  // Masking drops the top bit, which is the marker in RTP: type 200 (0xC8) becomes 72 and counts
  // as RTCP, while 0xE0 becomes 96 and does not.
  return packet.size() >= kMinRtcpPacketLen && HasCorrectRtpVersion(packet) &&
         PayloadTypeIsReservedForRtcp(packet[1] & 0x7F);
}

bool IsRtpPacket(rtc::ArrayView<const uint8_t> packet) {
  return packet.size() >= kMinRtpPacketLen && HasCorrectRtpVersion(packet) &&
         !PayloadTypeIsReservedForRtcp(packet[1] & 0x7F);
}

// Zero is also a possible SSRC, so the result alone does not tell a short packet from a real
// value.
uint32_t ParseRtpSsrc(rtc::ArrayView<const uint8_t> rtp_packet) {
  if (rtp_packet.size() < kMinRtpPacketLen)
    return 0;
  return ByteReader<uint32_t>::ReadBigEndian(rtp_packet.data() + 8);
}

uint16_t ParseRtpSequenceNumber(rtc::ArrayView<const uint8_t> rtp_packet) {
  if (rtp_packet.size() < kMinRtpPacketLen)
    return 0;
  return ByteReader<uint16_t>::ReadBigEndian(rtp_packet.data() + 2);
}

uint32_t ParseRtcpSenderSsrc(rtc::ArrayView<const uint8_t> rtcp_packet) {
  if (rtcp_packet.size() < 8)
    return 0;
  return ByteReader<uint32_t>::ReadBigEndian(rtcp_packet.data() + 4);
}

namespace RtpUtility {

// A null pointer forces the length to 0, so the size checks fail before any byte is read.
RtpHeaderParser::RtpHeaderParser(const uint8_t* rtpData, size_t rtpDataLength)
    : _ptrRTPDataBegin(rtpData), _length(rtpData ? rtpDataLength : 0) {}

RtpHeaderParser::~RtpHeaderParser() = default;

bool RtpHeaderParser::RTCP() const {
  return IsRtcpPacket(rtc::ArrayView<const uint8_t>(_ptrRTPDataBegin, _length));
}

bool RtpHeaderParser::ParseRtcp(RTPHeader* header) const {
  if (!RTCP() || _length < 8)
    return false;
  // The whole byte is kept, unmasked, because an RTCP packet type uses all 8 bits.
  header->payloadType = _ptrRTPDataBegin[1];
  header->ssrc = ByteReader<uint32_t>::ReadBigEndian(_ptrRTPDataBegin + 4);
  // The length field counts 32-bit words after the first one: a value of 1 gives 4 + 4 = 8 bytes.
  header->headerLength = 4 + (ByteReader<uint16_t>::ReadBigEndian(_ptrRTPDataBegin + 2) << 2);
  return true;
}

// parsedPacket is written only after the whole packet has parsed, so it keeps its old content on
// failure.
bool RtpHeaderParser::Parse(RTPHeader* parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap,
                            bool header_only) const {
  if (!IsRtpPacket(rtc::ArrayView<const uint8_t>(_ptrRTPDataBegin, _length)))
    return false;
  RtpPacketReceived packet(header_only ? nullptr : ptrExtensionMap);
  if (!packet.Parse(_ptrRTPDataBegin, _length))
    return false;
  packet.GetHeader(parsedPacket);
  return true;
}

}  // namespace RtpUtility
}  // namespace webrtc
