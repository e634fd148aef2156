// Reading and writing integers of 1 to 8 bytes in network (big-endian) or little-endian order from raw
// packet buffers. Signed types of fewer bytes than the type are sign-extended on read (24-bit
// transmission offsets, 16-bit feedback deltas).
//
//   uint32_t v = ByteReader<uint32_t, 3>::ReadBigEndian(p);
//   ByteWriter<int16_t>::WriteBigEndian(p, -5);

#ifndef MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
#define MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_

#include <stdint.h>

#include <type_traits>

namespace webrtc {

template <typename T, unsigned int B = sizeof(T), bool is_signed = std::is_signed<T>::value>
class ByteReader;

template <typename T, unsigned int B>
class ByteReader<T, B, false> {
 public:
  static_assert(B >= 1 && B <= sizeof(T), "byte count out of range");
  static T ReadBigEndian(const uint8_t* data) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < B; ++i)
      v = (v << 8) | data[i];
    return static_cast<T>(v);
  }
  static T ReadLittleEndian(const uint8_t* data) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < B; ++i)
      v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return static_cast<T>(v);
  }
};

template <typename T, unsigned int B>
class ByteReader<T, B, true> {
 public:
  static_assert(B >= 1 && B <= sizeof(T), "byte count out of range");
  using U = typename std::make_unsigned<T>::type;
  static T ReadBigEndian(const uint8_t* data) {
    return SignExtend(ByteReader<uint64_t, B, false>::ReadBigEndian(data));
  }
  static T ReadLittleEndian(const uint8_t* data) {
    return SignExtend(ByteReader<uint64_t, B, false>::ReadLittleEndian(data));
  }

 private:
  static T SignExtend(uint64_t v) {
    constexpr unsigned int kBits = 8 * B;
    if (kBits < 64 && (v & (uint64_t{1} << (kBits - 1))))
      v |= ~uint64_t{0} << (kBits % 64);  // kBits < 64 here; the modulo keeps the shift defined.
    return static_cast<T>(static_cast<int64_t>(v));
  }
};

template <typename T, unsigned int B = sizeof(T)>
class ByteWriter {
 public:
  static_assert(B >= 1 && B <= sizeof(T), "byte count out of range");
  static void WriteBigEndian(uint8_t* data, T val) {
    uint64_t v = static_cast<uint64_t>(val);
    for (unsigned int i = 0; i < B; ++i)
      data[i] = static_cast<uint8_t>(v >> (8 * (B - 1 - i)));
  }
  static void WriteLittleEndian(uint8_t* data, T val) {
    uint64_t v = static_cast<uint64_t>(val);
    for (unsigned int i = 0; i < B; ++i)
      data[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
