// Byte-level serialisation in network byte order (big endian). ByteBufferWriter appends to a growing
// buffer; ByteBufferReader reads from memory it does not own. Every Read* returns false without
// consuming anything when too few bytes are left, so a parser can stop cleanly on a truncated packet.
#ifndef RTC_BASE_BYTE_BUFFER_H_
#define RTC_BASE_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/array_view.h"
#include "rtc_base/buffer.h"

namespace rtc {

class ByteBufferWriter {
 public:
  ByteBufferWriter();
  // Starts with a copy of `len` bytes.
  ByteBufferWriter(const char* bytes, size_t len);
  ByteBufferWriter(const ByteBufferWriter&) = delete;
  ByteBufferWriter& operator=(const ByteBufferWriter&) = delete;

  const char* Data() const { return buffer_.data(); }
  size_t Length() const { return buffer_.size(); }
  size_t Capacity() const { return buffer_.capacity(); }

  void WriteUInt8(uint8_t val);
  void WriteUInt16(uint16_t val);
  // The low 24 bits of `val`.
  void WriteUInt24(uint32_t val);
  void WriteUInt32(uint32_t val);
  void WriteUInt64(uint64_t val);
  // Seven bits per byte, least significant group first, high bit set on all but the last byte.
  void WriteUVarint(uint64_t val);
  void WriteString(const std::string& val);
  void WriteBytes(const char* val, size_t len);

  // Grows the buffer by `len` bytes and returns where they start, for the caller to fill. The pointer
  // is valid until the next write.
  char* ReserveWriteBuffer(size_t len);
  // Sets the length (new bytes are uninitialised).
  void Resize(size_t size);
  void Clear();

 private:
  BufferT<char> buffer_;
};

class ByteBufferReader {
 public:
  ByteBufferReader(const char* bytes, size_t len);
  // A NUL-terminated string, without the terminator.
  explicit ByteBufferReader(const char* bytes);
  // Also takes an rtc::Buffer or any other byte container.
  explicit ByteBufferReader(ArrayView<const uint8_t> bytes);
  explicit ByteBufferReader(const ByteBufferWriter& buf);
  ByteBufferReader(const ByteBufferReader&) = delete;
  ByteBufferReader& operator=(const ByteBufferReader&) = delete;

  // The unread part.
  const char* Data() const { return bytes_ + start_; }
  size_t Length() const { return end_ - start_; }

  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt24(uint32_t* val);
  bool ReadUInt32(uint32_t* val);
  bool ReadUInt64(uint64_t* val);
  // Fails (consuming nothing) on a truncated varint or one that does not fit 64 bits.
  bool ReadUVarint(uint64_t* val);
  bool ReadString(std::string* val, size_t len);
  bool ReadBytes(char* val, size_t len);
  // Skips `size` bytes; false (and nothing skipped) when fewer are left.
  bool Consume(size_t size);

 private:
  void Construct(const char* bytes, size_t len);

  const char* bytes_;
  size_t size_;
  size_t start_;
  size_t end_;
};

}  // namespace rtc

#endif  // RTC_BASE_BYTE_BUFFER_H_
