/*
 * Encodes and decodes two kinds of RTCP packet: user requests, which share a fixed part and differ
 * in the entries behind it, and a simulcast control packet holding the sender SSRC and a list of
 * entries. For a request, Create() writes the header and fixed part, then WriteEntries() fills the
 * space that EntriesSize() reserved, so those two must agree byte for byte. Parsing checks type
 * and length before it reads any payload and changes the object only once the checks have passed.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/user_request.h"

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

// Before C++17, a static constexpr member needs a definition outside the class if it is odr-used,
// for example bound to a const reference.
constexpr uint8_t UserRequest::kPacketType;
constexpr size_t UserRequest::kFixedSize;
constexpr size_t UserRequestAck::kBlockSize;
constexpr uint8_t RemoteSimulcastControl::kPacketType;
constexpr size_t RemoteSimulcastControl::kMaxEntries;
constexpr uint8_t RemoteSimulcastControl::kNobodySubscribes;

namespace {
// Indexed by the request type, so the order must follow the type values; slot 0 also serves types
// past the end, such as 6.
constexpr const char* kTypeNames[] = {"unknown", "ack", "version", "set_layer", "pause", "resume"};
constexpr size_t kSimulcastEntrySize = 8;
}  // namespace

const char* UserRequest::TypeName(uint8_t type) {
  return type < sizeof(kTypeNames) / sizeof(kTypeNames[0]) ? kTypeNames[type] : kTypeNames[0];
}

size_t UserRequest::BlockLength() const { return kHeaderLength + kFixedSize + EntriesSize(); }

bool UserRequest::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  // The packet is never split: the buffer is flushed until the whole block fits, and a failed
  // flush ends the call before any of it is written.
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback)) return false;
  }
  // Moves *index past the header, so the offsets below count from the start of the payload.
  CreateHeader(1, kPacketType, BlockLength(), packet, index);
  packet[*index + 0] = request_type_;
  packet[*index + 1] = 1;
  ByteWriter<uint16_t>::WriteBigEndian(&packet[*index + 2], sequence_);
  WriteEntries(&packet[*index + kFixedSize]);
  *index += kFixedSize + EntriesSize();
  return true;
}

bool UserRequestAck::Parse(const CommonHeader& packet) {
  if (packet.type() != kPacketType || packet.payload_size_bytes() < kFixedSize) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  const uint8_t* p = packet.payload();
  if (p[0] != kAck) return false;
  // Cannot wrap below zero, because shorter payloads were refused above. The match is exact, so
  // trailing bytes fail too.
  if (packet.payload_size_bytes() - kFixedSize != kBlockSize) {
    RTC_LOG(LS_WARNING) << "Report Block should be 4 bytes long";
    return false;
  }
  *this = UserRequestAck(ByteReader<uint16_t>::ReadBigEndian(&p[2]),
                         ByteReader<uint16_t>::ReadBigEndian(&p[kFixedSize]));
  return true;
}

void UserRequestAck::WriteEntries(uint8_t* out) const {
  ByteWriter<uint16_t>::WriteBigEndian(&out[0], acked_);
  out[2] = 0;
  out[3] = 0;
}

void UserRequestLayer::WriteEntries(uint8_t* out) const {
  for (const Entry& entry : entries_) {
    ByteWriter<uint32_t>::WriteBigEndian(&out[0], entry.media_ssrc);
    ByteWriter<uint16_t>::WriteBigEndian(&out[4], entry.layer);
    // Zero fill keeps each entry at 8 bytes, a multiple of the 32-bit words in which RTCP counts
    // length.
    out[6] = 0;
    out[7] = 0;
    out += 8;
  }
}

void UserPauseOrResume::WriteEntries(uint8_t* out) const {
  for (uint32_t ssrc : ssrcs_) {
    ByteWriter<uint32_t>::WriteBigEndian(out, ssrc);
    out += 4;
  }
}

bool RemoteSimulcastControl::Parse(const CommonHeader& packet) {
  const size_t count = packet.count();
  // Two entries need 4 + 8 * 2 = 20 bytes; anything beyond that is ignored.
  if (packet.type() != kPacketType || packet.payload_size_bytes() < 4 + kSimulcastEntrySize * count) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  const uint8_t* p = packet.payload();
  SetSenderSsrc(ByteReader<uint32_t>::ReadBigEndian(p));
  entries_.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = p + 4 + kSimulcastEntrySize * i;
    Entry entry;
    entry.media_ssrc = ByteReader<uint32_t>::ReadBigEndian(e);
    // The whole byte is kept, since Create() writes flags and not the bool derived from it.
    entry.flags = e[4];
    entry.layers = e[5];
    entry.nobody_subscribes = (entry.flags & kNobodySubscribes) != 0;
    entries_.push_back(entry);
  }
  return true;
}

bool RemoteSimulcastControl::AddEntry(uint32_t media_ssrc, uint8_t layers, bool nobody_subscribes) {
  // The header's count field has only five bits, so the list must stay bounded.
  if (entries_.size() >= kMaxEntries) return false;
  Entry entry;
  entry.media_ssrc = media_ssrc;
  entry.layers = layers;
  entry.nobody_subscribes = nobody_subscribes;
  entry.flags = nobody_subscribes ? kNobodySubscribes : 0;
  entries_.push_back(entry);
  return true;
}

size_t RemoteSimulcastControl::BlockLength() const {
  return kHeaderLength + 4 + kSimulcastEntrySize * entries_.size();
}

bool RemoteSimulcastControl::Create(uint8_t* packet, size_t* index, size_t max_length,
                                    PacketReadyCallback callback) const {
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback)) return false;
  }
  CreateHeader(entries_.size(), kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], sender_ssrc());
  *index += 4;
  for (const Entry& entry : entries_) {
    ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], entry.media_ssrc);
    packet[*index + 4] = entry.flags;
    packet[*index + 5] = static_cast<uint8_t>(entry.layers);
    packet[*index + 6] = 0;
    packet[*index + 7] = 0;
    *index += kSimulcastEntrySize;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
