/*
 * Checks the writer's exact bytes, the reader's inverse of them, and how reads behave at the end
 * of the input. Encodings are compared as std::string values with explicit lengths where NUL bytes
 * can occur. Failure tests look at Length() after the call as well as the return value, since a
 * failed read must leave the position alone.
 */
#include "rtc_base/byte_buffer.h"

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// The length is passed explicitly because encoded data may contain NUL bytes.
std::string Bytes(const ByteBufferWriter& w) { return std::string(w.Data(), w.Length()); }

// The widths 1 + 2 + 3 + 4 + 8 add up to 18 bytes that count up from 01 to 12 hex, so any swapped
// or missing byte breaks the sequence.
TEST(ByteBufferTest, WritesNetworkOrder) {
  ByteBufferWriter w;
  w.WriteUInt8(0x01);
  w.WriteUInt16(0x0203);
  w.WriteUInt24(0xff040506);  // only the low 24 bits
  w.WriteUInt32(0x0708090a);
  w.WriteUInt64(0x0b0c0d0e0f101112ull);
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12", 18),
            Bytes(w));
}

TEST(ByteBufferTest, RoundTrip) {
  ByteBufferWriter w;
  // The integers up to 32 bits have their top bit set, which would expose sign extension when char
  // is signed.
  w.WriteUInt8(0xfe);
  w.WriteUInt16(0xfedc);
  w.WriteUInt24(0xabcdef);
  w.WriteUInt32(0xdeadbeef);
  w.WriteUInt64(0x0123456789abcdefull);
  w.WriteString("hi");
  // The literal holds a NUL and an 'x'; both must survive, so the length decides and not a
  // terminator.
  w.WriteBytes("\0x", 2);
  ByteBufferReader r(w);
  uint8_t u8;
  uint16_t u16;
  uint32_t u24, u32;
  uint64_t u64;
  std::string s;
  char raw[2];
  ASSERT_TRUE(r.ReadUInt8(&u8));
  ASSERT_TRUE(r.ReadUInt16(&u16));
  ASSERT_TRUE(r.ReadUInt24(&u24));
  ASSERT_TRUE(r.ReadUInt32(&u32));
  ASSERT_TRUE(r.ReadUInt64(&u64));
  ASSERT_TRUE(r.ReadString(&s, 2));
  ASSERT_TRUE(r.ReadBytes(raw, 2));
  EXPECT_EQ(0xfe, u8);
  EXPECT_EQ(0xfedc, u16);
  EXPECT_EQ(0xabcdefu, u24);
  EXPECT_EQ(0xdeadbeefu, u32);
  EXPECT_EQ(0x0123456789abcdefull, u64);
  EXPECT_EQ("hi", s);
  EXPECT_EQ('\0', raw[0]);
  // All 22 bytes written above have been read.
  EXPECT_EQ(0u, r.Length());
}

// Each read on too few bytes fails and consumes nothing; on enough bytes it consumes exactly its size.
TEST(ByteBufferTest, TruncatedReadsFailCleanly) {
  // `need` is the smallest length at which `read` succeeds. The lambdas capture nothing, so they
  // convert to plain function pointers.
  struct Read {
    const char* name;
    size_t need;
    bool (*read)(ByteBufferReader*);
  } reads[] = {
      {"u8", 1, [](ByteBufferReader* r) { uint8_t v; return r->ReadUInt8(&v); }},
      {"u16", 2, [](ByteBufferReader* r) { uint16_t v; return r->ReadUInt16(&v); }},
      {"u24", 3, [](ByteBufferReader* r) { uint32_t v; return r->ReadUInt24(&v); }},
      {"u32", 4, [](ByteBufferReader* r) { uint32_t v; return r->ReadUInt32(&v); }},
      {"u64", 8, [](ByteBufferReader* r) { uint64_t v; return r->ReadUInt64(&v); }},
      {"string5", 5, [](ByteBufferReader* r) { std::string v; return r->ReadString(&v, 5); }},
      {"bytes6", 6, [](ByteBufferReader* r) { char v[6]; return r->ReadBytes(v, 6); }},
      {"consume7", 7, [](ByteBufferReader* r) { return r->Consume(7); }},
  };
  const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Read& read : reads) {
    for (size_t len = 0; len <= sizeof(data); ++len) {
      SCOPED_TRACE(std::string(read.name) + " len " + std::to_string(len));
      // A fresh reader per length keeps one read's progress out of the next case.
      ByteBufferReader r(data, len);
      EXPECT_EQ(len >= read.need, read.read(&r));
      // For u24, length 5 leaves 2 bytes, while length 2 fails and still leaves 2.
      EXPECT_EQ(len >= read.need ? len - read.need : len, r.Length());
    }
  }
}

TEST(ByteBufferTest, UVarintTable) {
  // The values sit on both sides of a length change: 127 is the largest one-byte value, 128 needs
  // two, and 16384 is the first to need three. UINT64_MAX fills nine groups with 63 bits and puts
  // the last bit in a tenth. `encoded` is a std::string because the encoding of 0 is a single NUL.
  struct Case {
    uint64_t value;
    std::string encoded;
  } cases[] = {
      {0, std::string("\x00", 1)},
      {1, "\x01"},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {16384, "\x80\x80\x01"},
      {UINT64_MAX, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const Case& c : cases) {
    ByteBufferWriter w;
    w.WriteUVarint(c.value);
    EXPECT_EQ(c.encoded, Bytes(w)) << c.value;
    ByteBufferReader r(w);
    uint64_t v = 0;
    ASSERT_TRUE(r.ReadUVarint(&v));
    EXPECT_EQ(c.value, v);
    EXPECT_EQ(0u, r.Length());
  }
}

TEST(ByteBufferTest, BadUVarintsFailWithoutConsuming) {
  const std::string bad[] = {
      "",                                            // nothing
      "\x80",                                        // continuation with no next byte
      "\xff\xff\xff",                                // truncated
      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02",    // 65th bit set
      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x01",  // longer than ten bytes
  };
  for (const std::string& b : bad) {
    ByteBufferReader r(b.data(), b.size());
    uint64_t v;
    EXPECT_FALSE(r.ReadUVarint(&v)) << b.size();
    // The full length must remain, even when several valid groups were scanned before the failure.
    EXPECT_EQ(b.size(), r.Length());
  }
}

TEST(ByteBufferTest, WriterReserveResizeClear) {
  ByteBufferWriter w("ab", 2);
  // The pointer is filled before any other write, which could move the storage.
  char* p = w.ReserveWriteBuffer(2);
  p[0] = 'c';
  p[1] = 'd';
  EXPECT_EQ("abcd", Bytes(w));
  w.Resize(1);
  EXPECT_EQ("a", Bytes(w));
  w.Clear();
  EXPECT_EQ(0u, w.Length());
  // Writing after Clear() starts again at the front.
  w.WriteUInt8('z');
  EXPECT_EQ("z", Bytes(w));
}

TEST(ByteBufferTest, ReaderSources) {
  // The array decays to the const char* constructor, so the terminator is not counted: 3, not 4.
  ByteBufferReader from_cstr("abc");
  EXPECT_EQ(3u, from_cstr.Length());
  const uint8_t bytes[] = {0x12, 0x34};
  ByteBufferReader from_view(bytes);
  uint16_t v;
  ASSERT_TRUE(from_view.ReadUInt16(&v));
  EXPECT_EQ(0x1234, v);
  Buffer buf(bytes, 2);
  ByteBufferReader from_buf(buf);
  EXPECT_EQ(2u, from_buf.Length());
  // The stated length of 5 is ignored for a null pointer.
  ByteBufferReader from_null(nullptr, 5);
  EXPECT_EQ(0u, from_null.Length());
  EXPECT_FALSE(from_null.ReadUInt16(&v));
}

}  // namespace
}  // namespace rtc
