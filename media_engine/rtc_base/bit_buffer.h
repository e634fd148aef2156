// Bit-level reading and writing, most significant bit first, as used by codec headers (H.264/H.265
// parameter sets) and RTP extensions. A read or write that would pass the end fails, returns false and
// leaves the position where it was.
#ifndef RTC_BASE_BIT_BUFFER_H_
#define RTC_BASE_BIT_BUFFER_H_

#include <cstddef>
#include <cstdint>

namespace rtc {

class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);
  BitBuffer(const BitBuffer&) = delete;
  BitBuffer& operator=(const BitBuffer&) = delete;

  void GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset);
  uint64_t RemainingBitCount() const;

  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt32(uint32_t* val);

  // `bit_count` up to 32 (64 for the uint64_t forms).
  bool ReadBits(uint32_t* val, size_t bit_count);
  bool ReadBits(uint64_t* val, size_t bit_count);
  // As ReadBits without moving.
  bool PeekBits(uint32_t* val, size_t bit_count);
  bool PeekBits(uint64_t* val, size_t bit_count);

  // A value in [0, num_values) coded with the fewest bits for a non power of two range (the "ns(n)"
  // code of VP9/AV1 headers). num_values 0 fails; 1 reads no bits.
  bool ReadNonSymmetric(uint32_t* val, uint32_t num_values);

  // Unsigned exp-Golomb, ue(v): N zero bits, a one, then N more bits. Fails on codes over 32 bits of
  // value (more than 31 leading zeros) and on truncation.
  bool ReadExponentialGolomb(uint32_t* val);
  // Signed exp-Golomb, se(v): 0, 1, -1, 2, -2, ... from ue(v) 0, 1, 2, 3, 4, ...
  bool ReadSignedExponentialGolomb(int32_t* val);

  bool ConsumeBytes(size_t byte_count);
  bool ConsumeBits(size_t bit_count);

  // Moves to an absolute position; `bit_offset` below 8, the position at most the end.
  bool Seek(size_t byte_offset, size_t bit_offset);

 protected:
  const uint8_t* const bytes_;
  const size_t byte_count_;
  size_t byte_offset_;
  size_t bit_offset_;
};

// Writes bits into a caller-owned array of fixed size, leaving bits outside the written ranges as they
// were. The read methods work on the same position.
class BitBufferWriter : public BitBuffer {
 public:
  BitBufferWriter(uint8_t* bytes, size_t byte_count);

  bool WriteUInt8(uint8_t val);
  bool WriteUInt16(uint16_t val);
  bool WriteUInt32(uint32_t val);
  // The low `bit_count` bits of `val`, `bit_count` up to 64.
  bool WriteBits(uint64_t val, size_t bit_count);
  // val must be below num_values.
  bool WriteNonSymmetric(uint32_t val, uint32_t num_values);
  // Fails for 0xFFFFFFFF, which needs a 33-bit code value.
  bool WriteExponentialGolomb(uint32_t val);
  // Fails for INT32_MIN, whose code number does not fit 32 bits.
  bool WriteSignedExponentialGolomb(int32_t val);

 private:
  uint8_t* const writable_bytes_;
};

}  // namespace rtc

#endif  // RTC_BASE_BIT_BUFFER_H_
