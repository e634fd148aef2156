/*
 * Reads and writes APP packets. Parse takes the fields from a block whose common header is already
 * decoded, and Create writes them back in the same layout after making room in the buffer. The
 * setters refuse values that the wire format cannot carry, so Create writes the stored fields
 * without checking them again. The data bytes live in a buffer owned by the packet.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/app.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

constexpr uint8_t App::kPacketType;
constexpr size_t App::kMaxDataSize;
constexpr size_t App::kAppBaseLength;

// Application-Defined packet (APP) (RFC 3550).
//
//     0                   1                   2                   3
//     0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//    |V=2|P| subtype |   PT=APP=204  |             length            |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  0 |                           SSRC/CSRC                           |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  4 |                          name (ASCII)                         |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  8 |                   application-dependent data                ...
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

App::App() : sub_type_(0), name_(0) {}

App::App(const App& other) : RtcpPacket(other), sub_type_(other.sub_type_), name_(other.name_) {
  // Copies the bytes, so later changes to either packet leave the other alone.
  data_.SetData(other.data_.data(), other.data_.size());
}

App::App(App&& other) = default;

App& App::operator=(const App& other) {
  if (this != &other) {
    RtcpPacket::operator=(other);
    sub_type_ = other.sub_type_;
    name_ = other.name_;
    data_.SetData(other.data_.data(), other.data_.size());
  }
  return *this;
}

App& App::operator=(App&& other) = default;

App::~App() = default;

bool App::Parse(const CommonHeader& packet) {
  // Must precede the reads below: they need bytes 0 to 7, and the data size subtraction would wrap
  // on a shorter payload.
  if (packet.payload_size_bytes() < kAppBaseLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid APP packet";
    return false;
  }
  if (packet.payload_size_bytes() % 4 != 0) {
    RTC_LOG(LS_WARNING) << "Packet payload must be 32 bits aligned to make a valid APP packet";
    return false;
  }
  sub_type_ = packet.fmt();
  SetSenderSsrc(ByteReader<uint32_t>::ReadBigEndian(&packet.payload()[0]));
  name_ = ByteReader<uint32_t>::ReadBigEndian(&packet.payload()[4]);
  // Copied out of the packet, so the parsed object does not depend on the receive buffer. An
  // 8-byte payload gives empty data.
  data_.SetData(packet.payload() + kAppBaseLength, packet.payload_size_bytes() - kAppBaseLength);
  return true;
}

void App::SetSubType(uint8_t subtype) {
  RTC_DCHECK_LE(subtype, 0x1f);
  // Five bits hold 0 to 31. A refused value leaves the earlier sub-type in place.
  if (subtype > 0x1f)
    return;
  sub_type_ = subtype;
}

void App::SetData(const uint8_t* data, size_t data_length) {
  RTC_DCHECK_EQ(data_length % 4, 0u) << "Data must be 32 bits aligned.";
  RTC_DCHECK_LE(data_length, kMaxDataSize) << "App data size " << data_length << " exceed maximum of "
                                           << kMaxDataSize << " bytes.";
  // A refused call keeps the earlier data; null is accepted only with length 0, which clears it.
  // At the maximum size the block is 0xffff * 4 + 4 bytes, so its length field is exactly 0xffff.
  if (data_length % 4 != 0 || data_length > kMaxDataSize || (data == nullptr && data_length > 0))
    return;
  data_.SetData(data, data_length);
}

size_t App::BlockLength() const {
  return kHeaderLength + kAppBaseLength + data_.size();
}

bool App::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  // Flushes at most once. With 90 bytes written, a limit of 100 and a 20-byte packet, the flush
  // resets the index to 0 and the packet fits; if it still did not, the second OnBufferFull would
  // return false.
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  const size_t index_end = *index + BlockLength();
  // HeaderLength is the size without the common header, so the sum is the whole block. The call
  // also advances the index by 4, which makes the offsets below relative to the SSRC.
  CreateHeader(sub_type_, kPacketType, HeaderLength() + kHeaderLength, packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 0], sender_ssrc());
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 4], name_);
  // An empty buffer may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!data_.empty())
    memcpy(&packet[*index + 8], data_.data(), data_.size());
  *index += (8 + data_.size());
  RTC_DCHECK_EQ(index_end, *index);
  (void)index_end;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
