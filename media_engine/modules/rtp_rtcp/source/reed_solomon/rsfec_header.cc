/*
 * Converts the RS-FEC payload header between bytes and fields, and maps a group's sequence numbers
 * onto BaseSeq plus a bit Mask. A writer calls SetProtected, fills in K, M and the row index, and
 * Serialize then joins header, Mask and block; a reader comes back through ParseRSFecHeader. The
 * extended form reuses the base code two bytes further in, behind its group key.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rsfec_header.h"

#include <string.h>

#include <sstream>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace RSFEC {

using webrtc::ByteReader;
using webrtc::ByteWriter;

// Before C++17 these definitions are needed as soon as a constant is bound to a reference; from
// C++17 on they are redundant.
constexpr size_t RSFecHeader::kFixedLength;
constexpr size_t RSFecHeader::kMaxMaskLength;
constexpr size_t RSFecHeaderEx::kFixedLength;

// Both length checks come before the first field is written, so a failed parse leaves the header
// as it was. kFixedLength is the base form's 6 here even for the extended form, whose 2 key bytes
// are covered by `offset`.
bool RSFecHeader::ParseFrom(const uint8_t* payload, size_t size, size_t offset) {
  if (!payload || size < offset + kFixedLength) return false;
  const uint8_t* p = payload + offset;
  const size_t mask_bytes = p[5];
  if (size < offset + kFixedLength + mask_bytes) return false;
  base_seq = ByteReader<uint16_t>::ReadBigEndian(p);
  index = p[2];
  k = p[3];
  m = p[4];
  mask_length = static_cast<uint8_t>(mask_bytes);
  mask = p + kFixedLength;
  return true;
}

std::unique_ptr<RSFecHeader> RSFecHeader::Parse(const uint8_t* payload, size_t size) {
  auto header = std::make_unique<RSFecHeader>();
  if (!header->ParseFrom(payload, size, 0)) return nullptr;
  return header;
}

std::unique_ptr<RSFecHeaderEx> RSFecHeaderEx::Parse(const uint8_t* payload, size_t size) {
  auto header = std::make_unique<RSFecHeaderEx>();
  if (!payload || size < 2 || !header->ParseFrom(payload, size, 2)) return nullptr;
  header->key_index = ByteReader<uint16_t>::ReadBigEndian(payload);
  return header;
}

std::unique_ptr<RSFecHeader> CreateRSFecHeader(int type) {
  if (type == 0) return std::make_unique<RSFecHeader>();
  return std::make_unique<RSFecHeaderEx>();
}

std::unique_ptr<RSFecHeader> ParseRSFecHeader(int type, const uint8_t* payload, size_t size) {
  if (type == 0) return RSFecHeader::Parse(payload, size);
  return RSFecHeaderEx::Parse(payload, size);
}

void RSFecHeader::WriteFixed(uint8_t* out) const {
  ByteWriter<uint16_t>::WriteBigEndian(out, base_seq);
  out[2] = index;
  out[3] = k;
  out[4] = m;
  out[5] = mask_length;
  if (mask_length > 0) memcpy(out + kFixedLength, mask, mask_length);
}

std::vector<uint8_t> RSFecHeader::Serialize(const uint8_t* block, size_t length) const {
  std::vector<uint8_t> out(kFixedLength + mask_length + length);
  WriteFixed(out.data());
  if (length > 0) memcpy(out.data() + kFixedLength + mask_length, block, length);
  return out;
}

std::vector<uint8_t> RSFecHeaderEx::Serialize(const uint8_t* block, size_t length) const {
  std::vector<uint8_t> out(kFixedLength + mask_length + length);
  ByteWriter<uint16_t>::WriteBigEndian(out.data(), key_index);
  WriteFixed(out.data() + 2);
  if (length > 0) memcpy(out.data() + kFixedLength + mask_length, block, length);
  return out;
}

bool RSFecHeader::SetProtected(const std::vector<uint16_t>& sequence_numbers) {
  if (sequence_numbers.empty()) return false;
  const uint16_t base = sequence_numbers.front();
  uint8_t bits[kMaxMaskLength] = {};
  uint16_t previous = 0;
  size_t span = 0;
  for (size_t i = 1; i < sequence_numbers.size(); ++i) {
    // The distance is taken modulo 65536, so base 65535 followed by 1 gives 2.
    const uint16_t distance = static_cast<uint16_t>(sequence_numbers[i] - base);
    if (distance == 0 || distance > kMaxMaskLength * 8 || (i > 1 && distance <= previous)) return false;
    // Bit 0 is the top bit of the first byte and stands for base + 1: for 100, 101, 103 the
    // distances 1 and 3 set 0x80 and 0x20, giving 0xA0.
    bits[(distance - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((distance - 1) % 8));
    previous = distance;
    span = distance;
  }
  base_seq = base;
  // Rounds up to whole bytes, 11 bits to 2; a single number leaves span 0 and no Mask.
  mask_length = static_cast<uint8_t>((span + 7) / 8);
  memcpy(mask_buffer_, bits, sizeof(bits));
  mask = mask_buffer_;
  return true;
}

std::vector<uint16_t> RSFecHeader::ProtectedSequenceNumbers() const {
  std::vector<uint16_t> out{base_seq};
  for (size_t i = 0; i < static_cast<size_t>(mask_length) * 8; ++i) {
    if (mask[i / 8] & (0x80 >> (i % 8))) out.push_back(static_cast<uint16_t>(base_seq + 1 + i));
  }
  return out;
}

bool RSFecHeader::SameGroupAs(const RSFecHeader& other) const {
  // The row index is not compared, since it differs between the blocks of one group. An empty Mask
  // skips memcmp because its pointer may still be null.
  return base_seq == other.base_seq && k == other.k && m == other.m && mask_length == other.mask_length &&
         (mask_length == 0 || memcmp(mask, other.mask, mask_length) == 0);
}

std::string RSFecHeader::ToString() const {
  std::ostringstream out;
  out << "{KeyIndex:" << GetKeyIndex() << " BaseSeq:" << base_seq << " Mask:";
  for (size_t i = 0; i < static_cast<size_t>(mask_length) * 8; ++i) out << ((mask[i / 8] & (0x80 >> (i % 8))) ? '1' : '0');
  out << " Seqs:";
  for (uint16_t seq : ProtectedSequenceNumbers()) out << seq << ",";
  out << " K:" << int{k} << " M:" << int{m} << "}";
  return out.str();
}

}  // namespace RSFEC
