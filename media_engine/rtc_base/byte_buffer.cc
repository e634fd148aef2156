/*
 * Turns integers, strings and raw bytes into a big-endian byte stream and back. The writer's
 * fixed-width methods go through WriteBigEndian, which appends to buffer_. The reader borrows
 * memory and moves start_ towards end_; its reads check the remaining length first and advance
 * start_ only on success. Strings and raw bytes carry no length on the wire, so both sides must
 * agree on field order and sizes.
 */
#include "rtc_base/byte_buffer.h"

#include <cstring>

namespace rtc {

namespace {

// Emits the lowest `bytes` bytes of val, highest first: 0x0203 with bytes = 2 shifts by 8, then 0,
// giving 02 03. `bytes` must not exceed 8, the size of `out`.
void WriteBigEndian(BufferT<char>* buffer, uint64_t val, size_t bytes) {
  char out[8];
  for (size_t i = 0; i < bytes; ++i)
    out[i] = static_cast<char>((val >> (8 * (bytes - 1 - i))) & 0xff);
  buffer->AppendData(out, bytes);
}

}  // namespace

ByteBufferWriter::ByteBufferWriter() = default;

ByteBufferWriter::ByteBufferWriter(const char* bytes, size_t len) : buffer_(bytes, len) {}

void ByteBufferWriter::WriteUInt8(uint8_t val) { WriteBigEndian(&buffer_, val, 1); }
void ByteBufferWriter::WriteUInt16(uint16_t val) { WriteBigEndian(&buffer_, val, 2); }
void ByteBufferWriter::WriteUInt24(uint32_t val) { WriteBigEndian(&buffer_, val & 0xffffff, 3); }
void ByteBufferWriter::WriteUInt32(uint32_t val) { WriteBigEndian(&buffer_, val, 4); }
void ByteBufferWriter::WriteUInt64(uint64_t val) { WriteBigEndian(&buffer_, val, 8); }

// For 300 the loop emits 0x2c | 0x80 = 0xac and leaves 2, which ends the varint as 02. Zero skips
// the loop and still produces one byte.
void ByteBufferWriter::WriteUVarint(uint64_t val) {
  while (val >= 0x80) {
    buffer_.AppendData(static_cast<char>((val & 0x7f) | 0x80));
    val >>= 7;
  }
  buffer_.AppendData(static_cast<char>(val));
}

void ByteBufferWriter::WriteString(const std::string& val) { buffer_.AppendData(val.data(), val.size()); }

void ByteBufferWriter::WriteBytes(const char* val, size_t len) { buffer_.AppendData(val, len); }

char* ByteBufferWriter::ReserveWriteBuffer(size_t len) {
  const size_t old_size = buffer_.size();
  buffer_.SetSize(old_size + len);
  // data() is read after SetSize because growth may move the storage.
  return buffer_.data() + old_size;
}

void ByteBufferWriter::Resize(size_t size) { buffer_.SetSize(size); }

void ByteBufferWriter::Clear() { buffer_.Clear(); }

ByteBufferReader::ByteBufferReader(const char* bytes, size_t len) { Construct(bytes, len); }

ByteBufferReader::ByteBufferReader(const char* bytes) { Construct(bytes, bytes ? strlen(bytes) : 0); }

ByteBufferReader::ByteBufferReader(ArrayView<const uint8_t> bytes) {
  Construct(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The reader points into the writer's storage, so the writer must outlive it and must not grow
// meanwhile.
ByteBufferReader::ByteBufferReader(const ByteBufferWriter& buf) { Construct(buf.Data(), buf.Length()); }

// A null pointer yields an empty reader whatever `len` says, so reads that need bytes fail before
// touching it. Afterwards start_ <= end_ holds, which keeps Length() from wrapping.
void ByteBufferReader::Construct(const char* bytes, size_t len) {
  bytes_ = bytes;
  size_ = bytes ? len : 0;
  start_ = 0;
  end_ = size_;
}

namespace {

// Each byte is cast to unsigned before the OR: where char is signed, 0xfe would otherwise
// sign-extend and overwrite the higher bytes.
uint64_t ReadBigEndian(const char* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i)
    v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

}  // namespace

bool ByteBufferReader::ReadUInt8(uint8_t* val) {
  if (!val || Length() < 1)
    return false;
  *val = static_cast<uint8_t>(ReadBigEndian(Data(), 1));
  start_ += 1;
  return true;
}

bool ByteBufferReader::ReadUInt16(uint16_t* val) {
  if (!val || Length() < 2)
    return false;
  *val = static_cast<uint16_t>(ReadBigEndian(Data(), 2));
  start_ += 2;
  return true;
}

bool ByteBufferReader::ReadUInt24(uint32_t* val) {
  if (!val || Length() < 3)
    return false;
  *val = static_cast<uint32_t>(ReadBigEndian(Data(), 3));
  start_ += 3;
  return true;
}

bool ByteBufferReader::ReadUInt32(uint32_t* val) {
  if (!val || Length() < 4)
    return false;
  *val = static_cast<uint32_t>(ReadBigEndian(Data(), 4));
  start_ += 4;
  return true;
}

bool ByteBufferReader::ReadUInt64(uint64_t* val) {
  if (!val || Length() < 8)
    return false;
  *val = ReadBigEndian(Data(), 8);
  start_ += 8;
  return true;
}

bool ByteBufferReader::ReadUVarint(uint64_t* val) {
  if (!val)
    return false;
  uint64_t v = 0;
  const char* p = Data();
  const size_t available = Length();
  // At most ten groups of seven bits; the tenth may only carry the top bit.
  for (size_t i = 0; i < available && i < 10; ++i) {
    const uint8_t byte = static_cast<uint8_t>(p[i]);
    // The tenth group is shifted by 63, leaving room for one bit. The test also rejects a tenth
    // byte with its continuation bit set.
    if (i == 9 && byte > 1)
      return false;
    v |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    // Output and position change only here, once the last group is seen: ac 02 gives 44 + (2 << 7)
    // = 300 and advances by two.
    if ((byte & 0x80) == 0) {
      *val = v;
      start_ += i + 1;
      return true;
    }
  }
  // Reached when the input ends before a byte with a clear high bit.
  return false;
}

bool ByteBufferReader::ReadString(std::string* val, size_t len) {
  if (!val || Length() < len)
    return false;
  val->assign(Data(), len);
  start_ += len;
  return true;
}

// A null `val` is accepted only for a zero length, where the copy is skipped.
bool ByteBufferReader::ReadBytes(char* val, size_t len) {
  if (Length() < len || (!val && len > 0))
    return false;
  if (len > 0)
    std::memcpy(val, Data(), len);
  start_ += len;
  return true;
}

bool ByteBufferReader::Consume(size_t size) {
  if (Length() < size)
    return false;
  start_ += size;
  return true;
}

}  // namespace rtc
