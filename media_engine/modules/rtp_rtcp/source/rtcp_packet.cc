/*
 * Serialises packets on top of the BlockLength and Create that a subclass supplies. One Build
 * sizes its buffer from BlockLength; the other reuses one buffer of a fixed size, which Create may
 * empty through OnBufferFull on the way. CreateHeader writes the common four bytes and leaves the
 * position at the body.
 */
#include "modules/rtp_rtcp/source/rtcp_packet.h"

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"

namespace webrtc {
namespace rtcp {

constexpr size_t RtcpPacket::kHeaderLength;

rtc::Buffer RtcpPacket::Build() const {
  rtc::Buffer packet(BlockLength());
  size_t length = 0;
  // Without a callback nothing can be flushed, so BlockLength must cover exactly what Create
  // writes.
  bool created = Create(packet.data(), &length, packet.capacity(), nullptr);
  RTC_DCHECK(created) << "Invalid packet is not supported.";
  RTC_DCHECK_EQ(length, packet.size()) << "BlockLength mispredicted size used by Create";
  packet.SetSize(length);
  return packet;
}

bool RtcpPacket::Build(size_t max_length, PacketReadyCallback callback) const {
  rtc::Buffer buffer(max_length);
  size_t index = 0;
  if (!Create(buffer.data(), &index, max_length, callback))
    return false;
  // Whatever Create left in the buffer goes out here as the last datagram; an empty callback makes
  // this false.
  return OnBufferFull(buffer.data(), &index, callback);
}

bool RtcpPacket::OnBufferFull(uint8_t* packet, size_t* index, PacketReadyCallback callback) const {
  // At index 0 the buffer is already empty, so flushing cannot make room; false ends a caller's
  // retry loop.
  if (*index == 0 || !callback)
    return false;
  callback(rtc::ArrayView<const uint8_t>(packet, *index));
  *index = 0;
  return true;
}

size_t RtcpPacket::HeaderLength() const {
  size_t length_in_bytes = BlockLength();
  RTC_DCHECK_GE(length_in_bytes, kHeaderLength);
  return length_in_bytes - kHeaderLength;
}

void RtcpPacket::CreateHeader(size_t count_or_format, uint8_t packet_type, size_t block_length,
                              uint8_t* buffer, size_t* pos) {
  CreateHeader(count_or_format, packet_type, block_length, false, buffer, pos);
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| RC/FMT  |      PT       |             length            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
void RtcpPacket::CreateHeader(size_t count_or_format, uint8_t packet_type, size_t block_length, bool padding,
                              uint8_t* buffer, size_t* pos) {
  RTC_DCHECK_LE(count_or_format, 0x1f);
  RTC_DCHECK_EQ(block_length % 4, 0u);
  const uint8_t kVersionBits = 2 << 6;
  const uint8_t padding_bit = padding ? 1 << 5 : 0;
  buffer[*pos + 0] = kVersionBits | padding_bit | static_cast<uint8_t>(count_or_format & 0x1f);
  buffer[*pos + 1] = packet_type;
  // The field counts 32-bit words less one: a 20-byte block gives (20 - 4) / 4 = 4. A block_length
  // below 4 would wrap around.
  ByteWriter<uint16_t>::WriteBigEndian(&buffer[*pos + 2], static_cast<uint16_t>((block_length - kHeaderLength) / 4));
  *pos += kHeaderLength;
}

}  // namespace rtcp
}  // namespace webrtc
