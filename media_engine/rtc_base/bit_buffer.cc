/*
 * Moves a byte-and-bit cursor through a byte array and turns the bits under it into integers, or
 * integers into bits. PeekBits checks the bounds and gathers the value, ConsumeBits advances the
 * cursor, and ReadBits joins the two for the typed, non-symmetric and exp-Golomb readers. The
 * writer shares the cursor and sends its output through WriteBits. Codes read in several steps
 * save the position first and Seek back when a later step fails.
 */
#include "rtc_base/bit_buffer.h"

#include "rtc_base/checks.h"

namespace rtc {

namespace {

// Bits needed for [0, num_values): the smallest w with 2^w >= num_values.
int CeilLog2(uint32_t num_values) {
  int w = 0;
  while (w < 32 && (uint64_t{1} << w) < num_values)
    ++w;
  return w;
}

// Walks `bit_count` bits from bit `bit` of byte `byte`, most significant first, as many bits of each byte
// at a time as it still has and are wanted: visit(byte, bits left before this chunk, chunk bits, shift of
// the chunk within its byte).
template <typename Visit>
void ForEachByteChunk(size_t byte, size_t bit, size_t bit_count, Visit visit) {
  size_t left = bit_count;
  // Six bits from bit 5 become 3 bits with shift 0, then 3 bits of the next byte with shift 5.
  // Zero bits visit nothing.
  while (left > 0) {
    const size_t avail = 8 - bit;
    const size_t take = left < avail ? left : avail;
    visit(byte, left, take, avail - take);
    left -= take;
    bit += take;
    if (bit == 8) {
      bit = 0;
      ++byte;
    }
  }
}

}  // namespace

// A null array counts as empty whatever size is passed, so the bounds checks refuse it before the
// pointer is used.
BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(bytes ? byte_count : 0), byte_offset_(0), bit_offset_(0) {}

void BitBuffer::GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) {
  if (out_byte_offset)
    *out_byte_offset = byte_offset_;
  if (out_bit_offset)
    *out_bit_offset = bit_offset_;
}

// Relies on the cursor staying at or before the end, with bit_offset_ zero at the end; otherwise
// the unsigned subtraction would wrap and the bounds checks would pass.
uint64_t BitBuffer::RemainingBitCount() const {
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::ReadUInt8(uint8_t* val) {
  uint32_t v;
  if (!val || !ReadBits(&v, 8))
    return false;
  *val = static_cast<uint8_t>(v);
  return true;
}

bool BitBuffer::ReadUInt16(uint16_t* val) {
  uint32_t v;
  if (!val || !ReadBits(&v, 16))
    return false;
  *val = static_cast<uint16_t>(v);
  return true;
}

bool BitBuffer::ReadUInt32(uint32_t* val) { return ReadBits(val, 32); }

bool BitBuffer::PeekBits(uint64_t* val, size_t bit_count) {
  if (!val || bit_count > 64 || bit_count > RemainingBitCount())
    return false;
  uint64_t v = 0;
  ForEachByteChunk(byte_offset_, bit_offset_, bit_count, [&](size_t byte, size_t, size_t take, size_t shift) {
    const uint32_t chunk = (static_cast<uint32_t>(bytes_[byte]) >> shift) & ((1u << take) - 1);
    v = (v << take) | chunk;
  });
  *val = v;
  return true;
}

bool BitBuffer::PeekBits(uint32_t* val, size_t bit_count) {
  uint64_t v;
  if (!val || bit_count > 32 || !PeekBits(&v, bit_count))
    return false;
  *val = static_cast<uint32_t>(v);
  return true;
}

bool BitBuffer::ReadBits(uint64_t* val, size_t bit_count) {
  return PeekBits(val, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ReadBits(uint32_t* val, size_t bit_count) {
  return PeekBits(val, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ReadNonSymmetric(uint32_t* val, uint32_t num_values) {
  if (!val || num_values == 0)
    return false;
  if (num_values == 1) {
    *val = 0;
    return true;
  }
  const int w = CeilLog2(num_values);
  // The first `m` values use w-1 bits, the rest w bits.
  const uint32_t m = static_cast<uint32_t>((uint64_t{1} << w) - num_values);
  size_t byte = byte_offset_, bit = bit_offset_;
  uint32_t v;
  if (!ReadBits(&v, w - 1))
    return false;
  // For num_values 5, w and m are both 3: bits 10 give 2 at once, while 11 is not below m, so
  // another bit follows and 110 gives 6 - 3 + 0 = 3.
  if (v < m) {
    *val = v;
    return true;
  }
  uint32_t extra;
  if (!ReadBits(&extra, 1)) {
    Seek(byte, bit);
    return false;
  }
  *val = static_cast<uint32_t>((uint64_t{v} << 1) - m + extra);
  return true;
}

bool BitBuffer::ReadExponentialGolomb(uint32_t* val) {
  if (!val)
    return false;
  const size_t byte = byte_offset_, bit = bit_offset_;
  size_t zeros = 0;
  uint32_t b = 0;
  while (true) {
    // The zero count is tested after the read, so 31 zeros and a one still pass, while a 32nd zero
    // makes the next round fail.
    if (!ReadBits(&b, 1) || zeros > 31) {
      Seek(byte, bit);
      return false;
    }
    if (b == 1)
      break;
    ++zeros;
  }
  uint32_t info = 0;
  if (zeros > 0 && !ReadBits(&info, zeros)) {
    Seek(byte, bit);
    return false;
  }
  // 2^zeros - 1 + info; at 31 zeros that is at most 2^32 - 2, so it fits.
  *val = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + info);
  return true;
}

bool BitBuffer::ReadSignedExponentialGolomb(int32_t* val) {
  uint32_t k;
  if (!val || !ReadExponentialGolomb(&k))
    return false;
  if (k & 1) {
    *val = static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
  } else {
    *val = -static_cast<int32_t>(k / 2);
  }
  return true;
}

bool BitBuffer::ConsumeBytes(size_t byte_count) {
  // Dividing the remaining bits instead of multiplying byte_count keeps a huge count from
  // overflowing past the check.
  if (byte_count > RemainingBitCount() / 8)
    return false;
  return ConsumeBits(byte_count * 8);
}

bool BitBuffer::ConsumeBits(size_t bit_count) {
  if (bit_count > RemainingBitCount())
    return false;
  const size_t pos = bit_offset_ + bit_count;
  byte_offset_ += pos / 8;
  bit_offset_ = pos % 8;
  return true;
}

bool BitBuffer::Seek(size_t byte_offset, size_t bit_offset) {
  if (bit_offset > 7 || byte_offset > byte_count_ || (byte_offset == byte_count_ && bit_offset > 0))
    return false;
  byte_offset_ = byte_offset;
  bit_offset_ = bit_offset;
  return true;
}

BitBufferWriter::BitBufferWriter(uint8_t* bytes, size_t byte_count)
    : BitBuffer(bytes, byte_count), writable_bytes_(bytes) {}

bool BitBufferWriter::WriteUInt8(uint8_t val) { return WriteBits(val, 8); }
bool BitBufferWriter::WriteUInt16(uint16_t val) { return WriteBits(val, 16); }
bool BitBufferWriter::WriteUInt32(uint32_t val) { return WriteBits(val, 32); }

bool BitBufferWriter::WriteBits(uint64_t val, size_t bit_count) {
  if (bit_count > 64 || bit_count > RemainingBitCount())
    return false;
  ForEachByteChunk(byte_offset_, bit_offset_, bit_count, [&](size_t byte, size_t left, size_t take, size_t shift) {
    // left - take is how many bits of val come after this chunk, so the top bits go out first; the
    // mask keeps the neighbouring bits of the byte.
    const uint8_t chunk = static_cast<uint8_t>((val >> (left - take)) & ((1u << take) - 1));
    const uint8_t mask = static_cast<uint8_t>(((1u << take) - 1) << shift);
    writable_bytes_[byte] = static_cast<uint8_t>((writable_bytes_[byte] & ~mask) | (chunk << shift));
  });
  return ConsumeBits(bit_count);
}

bool BitBufferWriter::WriteNonSymmetric(uint32_t val, uint32_t num_values) {
  if (num_values == 0 || val >= num_values)
    return false;
  if (num_values == 1)
    return true;
  const int w = CeilLog2(num_values);
  const uint32_t m = static_cast<uint32_t>((uint64_t{1} << w) - num_values);
  if (val < m)
    return WriteBits(val, w - 1);
  // Adding m steps over the prefixes used by the short codes: with num_values 5, 3 becomes 6,
  // written 110.
  return WriteBits(uint64_t{val} + m, w);
}

bool BitBufferWriter::WriteExponentialGolomb(uint32_t val) {
  if (val == UINT32_MAX)
    return false;
  // For val 4 the code is 5, or 101, so bits is 3 and the output is 00101. The room for both parts
  // is checked before the zeros are written, so a failure changes neither the array nor the
  // position.
  const uint64_t code = uint64_t{val} + 1;
  size_t bits = 0;
  while ((code >> bits) != 0)
    ++bits;
  // bits-1 zeros, then the code itself (which starts with its leading one).
  if (2 * bits - 1 > RemainingBitCount())
    return false;
  return WriteBits(0, bits - 1) && WriteBits(code, bits);
}

bool BitBufferWriter::WriteSignedExponentialGolomb(int32_t val) {
  if (val == INT32_MIN)
    return false;
  const int64_t v = val;
  // Maps 1, -1, 2 to 1, 2, 3, in 64 bits because doubling can leave the int32_t range. -INT32_MAX
  // gives 2^32 - 2, the largest value WriteExponentialGolomb accepts.
  const uint64_t k = v > 0 ? 2 * v - 1 : -2 * v;
  return WriteExponentialGolomb(static_cast<uint32_t>(k));
}

}  // namespace rtc
