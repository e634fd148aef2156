/*
 * Turns a list of lost sequence numbers into wire items, each a first number plus a 16-bit mask,
 * and back. The object holds the same losses in two forms: SetPacketIds() stores the plain list
 * and Pack() derives the items, while Parse() reads the items and Unpack() derives the list.
 * BlockLength() and Create() look only at the items, so whoever changes one form must rebuild the
 * other.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

// Before C++17 a static constexpr member needs a definition like this when it is odr-used, for
// example bound to a reference.
constexpr uint8_t Nack::kFeedbackMessageType;
constexpr size_t Nack::kNackItemLength;

// RFC 4585: Feedback format.
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P| FMT=1   |  PT=205       |          length               |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 0 |                  SSRC of packet sender                        |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 4 |                  SSRC of media source                         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |            PID                |             BLP               |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// BLP bit i set: PID + i + 1 is lost too.

Nack::Nack() = default;
Nack::Nack(const Nack& rhs) = default;
Nack::~Nack() = default;

bool Nack::Parse(const CommonHeader& packet) {
  // Has to come before the unsigned subtraction below, which would wrap for a payload under 8
  // bytes. One item is mandatory, so the minimum is 12 bytes.
  if (packet.payload_size_bytes() < kCommonFeedbackLength + kNackItemLength) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes() << " is too small for a Nack.";
    return false;
  }
  if ((packet.payload_size_bytes() - kCommonFeedbackLength) % kNackItemLength != 0) {
    RTC_LOG(LS_WARNING) << "Nack payload of " << packet.payload_size_bytes() << " bytes is not whole items.";
    return false;
  }
  size_t nack_items = (packet.payload_size_bytes() - kCommonFeedbackLength) / kNackItemLength;

  // State changes only from here on, so a rejected packet leaves the previous contents in place.
  ParseCommonFeedback(packet.payload());
  const uint8_t* next_nack = packet.payload() + kCommonFeedbackLength;

  packed_.resize(nack_items);
  for (size_t index = 0; index < nack_items; ++index) {
    packed_[index].first_pid = ByteReader<uint16_t>::ReadBigEndian(next_nack);
    packed_[index].bitmask = ByteReader<uint16_t>::ReadBigEndian(next_nack + 2);
    next_nack += kNackItemLength;
  }
  Unpack();
  return true;
}

size_t Nack::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + packed_.size() * kNackItemLength;
}

bool Nack::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  // With more items than fit, several NACKs are written, each with as many items as fit.
  constexpr size_t kNackHeaderLength = kHeaderLength + kCommonFeedbackLength;
  for (size_t nack_index = 0; nack_index < packed_.size();) {
    size_t bytes_left_in_buffer = max_length - *index;
    // If *index is already past max_length, the unsigned difference above has wrapped to a huge
    // value, so the first test is needed as well. The smallest packet takes 16 bytes. After a
    // successful OnBufferFull() the space is measured again with nack_index unchanged.
    if (max_length < *index || bytes_left_in_buffer < kNackHeaderLength + kNackItemLength) {
      if (!OnBufferFull(packet, index, callback))
        return false;
      continue;
    }
    // With 3 items and 20 free bytes, (20 - 12) / 4 = 2 items go into this packet and the last one
    // into the next.
    size_t num_nack_fields =
        std::min((bytes_left_in_buffer - kNackHeaderLength) / kNackItemLength, packed_.size() - nack_index);

    size_t payload_size_bytes = kCommonFeedbackLength + (num_nack_fields * kNackItemLength);
    // The size covers this packet alone; BlockLength() would count the items of all the packets.
    CreateHeader(kFeedbackMessageType, kPacketType, kHeaderLength + payload_size_bytes, packet, index);
    CreateCommonFeedback(packet + *index);
    *index += kCommonFeedbackLength;

    size_t nack_end_index = nack_index + num_nack_fields;
    for (; nack_index < nack_end_index; ++nack_index) {
      const PackedNack& item = packed_[nack_index];
      ByteWriter<uint16_t>::WriteBigEndian(packet + *index + 0, item.first_pid);
      ByteWriter<uint16_t>::WriteBigEndian(packet + *index + 2, item.bitmask);
      *index += kNackItemLength;
    }
  }
  return true;
}

void Nack::SetPacketIds(const uint16_t* nack_list, size_t length) {
  std::vector<uint16_t> ids(nack_list, nack_list + length);
  SetPacketIds(std::move(ids));
}

void Nack::SetPacketIds(std::vector<uint16_t> nack_list) {
  packet_ids_ = std::move(nack_list);
  Pack();
}

void Nack::Pack() {
  packed_.clear();
  auto it = packet_ids_.begin();
  const auto end = packet_ids_.end();
  while (it != end) {
    PackedNack item;
    item.first_pid = *it++;
    item.bitmask = 0;
    // Later ids within the 16 after the first go into its bitmask.
    while (it != end) {
      // The cast keeps the distance modulo 2^16, so after 65534 the id 0 gives shift 1. After 1,
      // id 17 gives 15 and still fits, while 18 gives 16 and starts a new item. A repeat of the
      // first id gives 65535 and starts one too.
      uint16_t shift = static_cast<uint16_t>(*it - item.first_pid - 1);
      if (shift <= 15) {
        item.bitmask |= (1 << shift);
        ++it;
      } else {
        break;
      }
    }
    packed_.push_back(item);
  }
}

void Nack::Unpack() {
  packet_ids_.clear();
  for (const PackedNack& item : packed_) {
    packet_ids_.push_back(item.first_pid);
    // Bit 0 stands for first_pid + 1, and the 16-bit type lets pid wrap from 65535 to 0. First id
    // 1 with mask 0x8003 yields 1, 2, 3 and 17.
    uint16_t pid = item.first_pid + 1;
    for (uint16_t bitmask = item.bitmask; bitmask != 0; bitmask >>= 1, ++pid) {
      if (bitmask & 1)
        packet_ids_.push_back(pid);
    }
  }
}

}  // namespace rtcp
}  // namespace webrtc
