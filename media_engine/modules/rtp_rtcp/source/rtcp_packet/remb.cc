/*
 * Reads and writes the REMB message, which carries a bitrate limit and the SSRCs it applies to.
 * The bitrate travels as an 18-bit mantissa and a 6-bit exponent, so Create() rounds larger values
 * down and a parsed value can be slightly below the one that was set. Parse() does all its checks
 * before it stores anything, so a rejected packet leaves the object unchanged.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

constexpr size_t Remb::kMaxNumberOfSsrcs;
constexpr uint32_t Remb::kUniqueIdentifier;

// Receiver Estimated Max Bitrate (REMB) (draft-alvestrand-rmcat-remb).
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//    |V=2|P| FMT=15  |   PT=206      |             length            |
//    +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//  0 |                  SSRC of packet sender                        |
//  4 |                       Unused = 0                              |
//  8 |  Unique identifier 'R' 'E' 'M' 'B'                            |
// 12 |  Num SSRC     | BR Exp    |  BR Mantissa                      |
// 16 |   SSRC feedback                                               |
//    :  ...                                                          :

Remb::Remb() : bitrate_bps_(0) {}
Remb::Remb(const Remb& rhs) = default;
Remb::~Remb() = default;

bool Remb::Parse(const CommonHeader& packet) {
  // 16 bytes cover the SSRCs, the identifier and the bitrate word, so the fixed offsets read below
  // stay inside the payload.
  if (packet.payload_size_bytes() < 16) {
    RTC_LOG(LS_INFO) << "Payload length " << packet.payload_size_bytes() << " is too small for Remb packet.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  if (kUniqueIdentifier != ByteReader<uint32_t>::ReadBigEndian(&payload[8])) {
    return false;
  }
  uint8_t number_of_ssrcs = payload[12];
  // The size must match exactly, so trailing bytes are refused too. Two SSRCs need 8 + (2 + 2) * 4
  // = 24 bytes.
  if (packet.payload_size_bytes() != kCommonFeedbackLength + (2 + number_of_ssrcs) * 4) {
    RTC_LOG(LS_INFO) << "Payload size " << packet.payload_size_bytes() << " does not match "
                     << static_cast<int>(number_of_ssrcs) << " ssrcs.";
    return false;
  }

  // The upper 6 bits of this byte are the exponent and the lower 2 are the top of the mantissa.
  // Bytes 0x0B 0xD0 0x90 give exponent 2 and mantissa 0x3D090, that is 250000 * 4 = 1000000 bit/s.
  const uint8_t exponent = payload[13] >> 2;
  const uint64_t mantissa = (static_cast<uint32_t>(payload[13] & 0x03) << 16) |
                            ByteReader<uint16_t>::ReadBigEndian(&payload[14]);
  // The bitrate must fit a non-negative int64_t: mantissa << exponent below 2^63.
  if ((mantissa >> (63 - exponent)) != 0) {
    RTC_LOG(LS_INFO) << "Invalid remb bitrate value : " << mantissa << "*2^" << static_cast<int>(exponent);
    return false;
  }
  ParseCommonFeedback(payload);
  bitrate_bps_ = static_cast<int64_t>(mantissa << exponent);

  const uint8_t* next_ssrc = payload + 16;
  ssrcs_.clear();
  ssrcs_.reserve(number_of_ssrcs);
  for (uint8_t i = 0; i < number_of_ssrcs; ++i) {
    ssrcs_.push_back(ByteReader<uint32_t>::ReadBigEndian(next_ssrc));
    next_ssrc += sizeof(uint32_t);
  }
  return true;
}

bool Remb::SetSsrcs(std::vector<uint32_t> ssrcs) {
  // The count is sent in a single byte, hence the limit of 255.
  if (ssrcs.size() > kMaxNumberOfSsrcs) {
    RTC_LOG(LS_INFO) << "Not enough space for all given SSRCs.";
    return false;
  }
  ssrcs_ = std::move(ssrcs);
  return true;
}

size_t Remb::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + (2 + ssrcs_.size()) * 4;
}

bool Remb::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  // Taken before CreateHeader() and the writes below move *index; the check at the end compares
  // the two.
  size_t index_end = *index + BlockLength();
  CreateHeader(Psfb::kAfbMessageType, kPacketType, BlockLength(), packet, index);
  // The SSRCs are written by hand rather than with CreateCommonFeedback(), so a media SSRC set on
  // the object is not sent.
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, sender_ssrc());
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index + 4, 0);  // Media SSRC is unused.
  *index += kCommonFeedbackLength;

  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, kUniqueIdentifier);
  *index += sizeof(uint32_t);
  const uint32_t kMaxMantissa = 0x3ffff;  // 18 bits.
  // A negative bitrate is sent as 0.
  uint64_t mantissa = bitrate_bps_ > 0 ? static_cast<uint64_t>(bitrate_bps_) : 0;
  uint8_t exponenta = 0;
  // Each step drops the lowest bit, so the value is rounded down: 0x40000 becomes 0x20000 with
  // exponent 1. The largest int64_t has 63 bits and ends at exponent 45, which fits the 6-bit
  // field.
  while (mantissa > kMaxMantissa) {
    mantissa >>= 1;
    ++exponenta;
  }
  packet[(*index)++] = static_cast<uint8_t>(ssrcs_.size());
  packet[(*index)++] = static_cast<uint8_t>((exponenta << 2) | (mantissa >> 16));
  ByteWriter<uint16_t>::WriteBigEndian(packet + *index, static_cast<uint16_t>(mantissa & 0xffff));
  *index += sizeof(uint16_t);

  for (uint32_t ssrc : ssrcs_) {
    ByteWriter<uint32_t>::WriteBigEndian(packet + *index, ssrc);
    *index += sizeof(uint32_t);
  }
  RTC_DCHECK_EQ(index_end, *index);
  (void)index_end;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
