/*
 * Serializes and parses the RTCP packet by which sources announce that they leave, with an
 * optional text reason. The sender SSRC lives in the base class and takes the first source slot,
 * while csrcs_ holds the others, so the count on the wire is csrcs_.size() + 1. The setters keep
 * both members within their wire limits, and Create relies on that. BlockLength and Create must
 * agree on the size, since one reserves the room that the other fills.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"

#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

constexpr uint8_t Bye::kPacketType;
constexpr size_t Bye::kMaxNumberOfCsrcs;

// Bye packet (BYE) (RFC 3550).
//        0                   1                   2                   3
//        0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//       +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//       |V=2|P|    SC   |   PT=BYE=203  |             length            |
//       +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//       |                           SSRC/CSRC                           |
//       +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//       :                              ...                              :
//       +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// (opt) |     length    |               reason for leaving            ...
//       +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

Bye::Bye() = default;
Bye::~Bye() = default;

// The size checks all come before the first write to a member, so a refused packet leaves the
// object as it was.
bool Bye::Parse(const CommonHeader& packet) {
  const uint8_t src_count = packet.count();
  // Also guards the resize below, where src_count - 1 would be -1 and turn into a huge size.
  if (src_count == 0) {
    RTC_LOG(LS_WARNING) << "BYE without any source";
    return false;
  }
  if (packet.payload_size_bytes() < 4u * src_count) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain CSRCs it promise to have.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  // Bytes left after the sources are the reason. With one source and 8 payload bytes, the length
  // byte sits at offset 4 and at most 3 bytes of text can follow.
  bool has_reason = packet.payload_size_bytes() > 4u * src_count;
  uint8_t reason_length = 0;
  if (has_reason) {
    reason_length = payload[4u * src_count];
    if (packet.payload_size_bytes() - 4u * src_count < 1u + reason_length) {
      RTC_LOG(LS_WARNING) << "Invalid reason length: " << static_cast<int>(reason_length);
      return false;
    }
  }
  SetSenderSsrc(ByteReader<uint32_t>::ReadBigEndian(payload));
  csrcs_.resize(src_count - 1);
  for (size_t i = 1; i < src_count; ++i)
    csrcs_[i - 1] = ByteReader<uint32_t>::ReadBigEndian(&payload[4 * i]);
  if (has_reason)
    reason_.assign(reinterpret_cast<const char*>(&payload[4u * src_count + 1]), reason_length);
  else
    reason_.clear();
  return true;
}

bool Bye::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  // Taken only after the loop, because OnBufferFull receives the index and may move it.
  const size_t index_end = *index + BlockLength();
  CreateHeader(1 + csrcs_.size(), kPacketType, HeaderLength() + kHeaderLength, packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], sender_ssrc());
  *index += 4;
  for (uint32_t csrc : csrcs_) {
    ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], csrc);
    *index += 4;
  }
  if (!reason_.empty()) {
    const uint8_t reason_length = static_cast<uint8_t>(reason_.size());
    packet[(*index)++] = reason_length;
    memcpy(&packet[*index], reason_.data(), reason_length);
    *index += reason_length;
    // Clears the rest of the last word: "ciao" takes 1 + 4 of its 8 reserved bytes, so 3 zeros
    // follow.
    const size_t bytes_to_pad = index_end - *index;
    memset(&packet[*index], 0, bytes_to_pad);
    *index += bytes_to_pad;
  }
  RTC_DCHECK_EQ(index_end, *index);
  return true;
}

bool Bye::SetCsrcs(std::vector<uint32_t> csrcs) {
  if (csrcs.size() > kMaxNumberOfCsrcs) {
    RTC_LOG(LS_WARNING) << "Too many CSRCs for Bye packet.";
    return false;
  }
  csrcs_ = std::move(csrcs);
  return true;
}

void Bye::SetReason(std::string reason) {
  if (reason.size() > 0xFF)
    reason.resize(0xFF);
  reason_ = std::move(reason);
}

size_t Bye::BlockLength() const {
  size_t src_count = 1 + csrcs_.size();
  // Rounds the text plus its length byte up to whole words: 3 bytes of text need one word, 4 need
  // two and 255 need 64.
  size_t reason_size_in_32bits = reason_.empty() ? 0 : (reason_.size() / 4 + 1);
  return kHeaderLength + 4 * (src_count + reason_size_in_32bits);
}

}  // namespace rtcp
}  // namespace webrtc
