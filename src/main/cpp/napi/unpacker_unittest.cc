/*
 * Checks the unpacker against buffers built byte by byte with Packer, a small writer of the same
 * format. The tests go from single fields to whole records and cover damaged input: missing
 * headers, cut strings and lists, records that end early and a buffer one byte over the limit. Two
 * of them also check the final cursor, which shows that the reads used up the buffer.
 */
#include "src/main/cpp/napi/unpacker.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace brisvel {
namespace commons {
namespace {

// Writes the format the application's side packs: a 2-byte header, then the fields.
class Packer {
 public:
  // The reader starts behind these two bytes and does not look at their values.
  Packer() : bytes_{0xAB, 0xCD} {}
  Packer& i32(int32_t v) {
    // The cast to uint32_t makes the shifts work on the bit pattern of a negative value: -7 goes
    // out as F9 FF FF FF.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Packer& u16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Packer& b(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Packer& str(const std::string& s) {
    u16(static_cast<uint16_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // Adds bytes without a length, to follow a u16 that declares more than is there.
  Packer& raw(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // Gives the integers of a layout values of their own, so swapped fields show: with base 10 the
  // position and size are 10 to 13, the layer 14, the background color 15, the source type 16 and
  // the render mode 17.
  Packer& layout(const std::string& user, int32_t base) {
    str(user).i32(base).i32(base + 1).i32(base + 2).i32(base + 3).i32(base + 4).b(1).b(0).i32(base + 5);
    return str("bg-" + user).i32(base + 6).i32(base + 7);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The reader only points into bytes_, so the Packer must outlive it and must not grow meanwhile.
  unpacker reader() const { return unpacker(bytes_.data(), bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(UnpackerTest, ReadsEveryFieldKindInOrder) {
  Packer p;
  p.str("app").i32(-7).b(2).u16(65535).str("");
  unpacker in = p.reader();
  EXPECT_EQ(in.readString(), "app");
  EXPECT_EQ(in.readInt32(), -7);
  EXPECT_TRUE(in.readBool());  // any non-zero byte
  EXPECT_EQ(in.readU16(), 65535);
  EXPECT_EQ(in.readString(), "");
  EXPECT_EQ(in.cursor(), p.bytes().size());
}

TEST(UnpackerTest, AuthBuffers) {
  struct Case {
    const char* name;
    Packer buffer;
    PRtcAuthInfo want;
  };
  Packer whole;
  whole.str("app-1").str("tok").str("n0").str("1700000000");
  Packer header_only;
  // The token declares 300 bytes but only 10 follow: it and every later field read empty.
  Packer short_token;
  short_token.str("app-1").u16(300).raw("0123456789");
  Packer no_header;
  std::vector<Case> cases = {
      {"whole", whole, {"app-1", "tok", "n0", "1700000000"}},
      {"header only", header_only, {}},
      {"declared string longer than the buffer", short_token, {"app-1", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unpacker in = c.buffer.reader();
    PRtcAuthInfo got;
    in >> got;
    EXPECT_EQ(got.appId, c.want.appId);
    EXPECT_EQ(got.token, c.want.token);
    EXPECT_EQ(got.nonce, c.want.nonce);
    EXPECT_EQ(got.timestamp, c.want.timestamp);
    EXPECT_EQ(in.cursor(), c.buffer.bytes().size());
  }
}

TEST(UnpackerTest, ShorterThanTheHeaderAndMissingBuffersReadEmpty) {
  const uint8_t one = 9;
  // One byte is less than the header, and a null pointer counts as empty even with a size of 40,
  // so no field is read from either.
  for (unpacker in : {unpacker(&one, 1), unpacker(nullptr, 40), unpacker(nullptr, 0)}) {
    PStreamEncoderParam got;
    in >> got;
    EXPECT_EQ(got.pushLiveUrl, "");
    EXPECT_EQ(got.videoGop, 0);
    EXPECT_EQ(got.seiText, "");
  }
}

TEST(UnpackerTest, StringKeepsItsZeroByte) {
  Packer p;
  // The explicit length of 5 is needed: built from the literal alone, the string would end at the
  // zero byte.
  p.str(std::string("ab\0cd", 5));
  unpacker in = p.reader();
  const std::string s = in.readString();
  EXPECT_EQ(s.size(), 5u);
  EXPECT_STREQ(s.c_str(), "ab");  // a character pointer handed on ends at the zero byte
}

TEST(UnpackerTest, MixingConfigLayouts) {
  struct Case {
    const char* name;
    Packer buffer;
    size_t layouts;
  };
  Packer three_of_three;
  three_of_three.i32(0x112233).str("bg").u16(3).layout("a", 10).layout("b", 20).layout("c", 30);
  Packer count_three_one_layout;
  // One layout fills the buffer, so the list stops after it although the count says 3.
  count_three_one_layout.i32(1).str("bg").u16(3).layout("a", 10);
  Packer none;
  none.i32(1).str("bg").u16(0);
  // A second layout that is cut inside its user id starts inside the buffer: it is kept, empty.
  Packer cut_second;
  // The user id declares 9 bytes and has 2, so the record fails at its first field and the rest
  // read as zero or empty.
  cut_second.i32(1).str("bg").u16(2).layout("a", 10).u16(9).raw("xy");
  std::vector<Case> cases = {
      {"three of three", three_of_three, 3},
      {"count 3 with 1 layout", count_three_one_layout, 1},
      {"zero layouts", none, 0},
      {"second layout cut", cut_second, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unpacker in = c.buffer.reader();
    PStreamMixingConfig got;
    in >> got;
    ASSERT_EQ(got.layouts.size(), c.layouts);
    if (c.layouts == 0) continue;
    const PVideoLayout& a = got.layouts[0];
    EXPECT_EQ(a.userId, "a");
    EXPECT_EQ(a.locationX, 10);
    EXPECT_EQ(a.layer, 14);
    EXPECT_TRUE(a.audioMix);
    EXPECT_FALSE(a.videoMix);
    EXPECT_EQ(a.backgroundColor, 15);
    EXPECT_EQ(a.backgroundImg, "bg-a");
    EXPECT_EQ(a.sourceType, 16);
    EXPECT_EQ(a.renderMode, 17);
  }
}

TEST(UnpackerTest, FixedRecords) {
  {
    Packer p;
    p.u16(0);  // 4 bytes in all: an empty URL and nothing else
    unpacker in = p.reader();
    PRoomConfig got;
    in >> got;
    EXPECT_EQ(got.pushLiveUrl, "");
    EXPECT_EQ(got.roomTemplate, 0);
    EXPECT_FALSE(got.usedLive);
    EXPECT_FALSE(got.isBroadcaster);
  }
  {
    Packer p;
    p.str("rtmp://x").i32(3).b(1).b(7);
    unpacker in = p.reader();
    PRoomConfig got;
    in >> got;
    EXPECT_EQ(got.pushLiveUrl, "rtmp://x");
    EXPECT_EQ(got.roomTemplate, 3);
    EXPECT_TRUE(got.usedLive);
    EXPECT_TRUE(got.isBroadcaster);
  }
  {
    Packer p;
    for (int i = 0; i < 8; ++i) p.i32(100 + i);
    p.b(1);  // 35 bytes: the codec type is missing
    // The header takes 2 bytes, the eight integers 32 and the flag 1.
    ASSERT_EQ(p.bytes().size(), 35u);
    unpacker in = p.reader();
    PVideoEncoderConfiguration got;
    in >> got;
    EXPECT_EQ(got.sourceType, 100);
    EXPECT_EQ(got.minBitrate, 107);
    EXPECT_TRUE(got.multiStream);
    EXPECT_EQ(got.codecType, 0);
  }
  {
    Packer p;
    p.b(1).b(0).b(1).b(0).b(1);  // the sixth flag is missing
    unpacker in = p.reader();
    PRoomMediaOptions got;
    in >> got;
    EXPECT_TRUE(got.flags[0]);
    EXPECT_TRUE(got.flags[4]);
    EXPECT_FALSE(got.flags[5]);
  }
}

TEST(UnpackerTest, RefusesBuffersTheFormatCannotAddress) {
  // Filled with ones, so a read that got through would give 0x01010101 instead of 0.
  std::vector<uint8_t> big(unpacker::kMaxSize + 1, 1);
  unpacker in(big.data(), big.size());
  EXPECT_TRUE(in.oversized());
  EXPECT_EQ(in.readInt32(), 0);
  std::vector<uint8_t> largest(unpacker::kMaxSize, 0);
  largest[unpacker::kMaxSize - 1] = 5;
  unpacker last(largest.data(), largest.size());
  EXPECT_FALSE(last.oversized());
  // Starts behind the header and reads 65,532 bytes, which leaves the cursor at 65,534, the index
  // of the last byte and its 5.
  for (size_t i = 2; i < unpacker::kMaxSize - 1; ++i) last.readBool();
  EXPECT_TRUE(last.readBool());
}

}  // namespace
}  // namespace commons
}  // namespace brisvel
