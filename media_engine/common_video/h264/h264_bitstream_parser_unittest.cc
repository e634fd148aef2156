/*
 * Builds SEI payloads and Annex B access units byte by byte and checks what H264BitstreamParser
 * takes out of them. The small helpers nest: a text becomes a body behind the identifier, the body
 * becomes a typed and sized message, and messages joined with a stop byte become the payload of a
 * NAL unit. The first tests feed such payloads straight to the static ParseSeiUserData. The later
 * ones go through ParseBitstream and GetLastSei, where the state kept between calls matters.
 */
#include "common_video/h264/h264_bitstream_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Messages behind these 16 bytes are expected to be found, while the same layout behind other
// bytes is expected to be passed over.
const Bytes kUuid = {0x08, 0x6F, 0x36, 0x93, 0x70, 0x30, 0x4F, 0x2C,
                     0x60, 0x30, 0x21, 0x49, 0x2F, 0xEE, 0xE5, 0xB8};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SEI type and size coding: a run of FF bytes worth 255 each, then one final byte below 255. The
// final byte is written even when it is zero, so 255 becomes FF 00 and 300 becomes FF 2D.
Bytes SeiValue(size_t v) {
  Bytes out;
  for (; v >= 255; v -= 255)
    out.push_back(0xFF);
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

// One SEI message (type, size, body).
Bytes Message(size_t type, const Bytes& body) { return Cat({SeiValue(type), SeiValue(body.size()), body}); }
// The size field counts the identifier too: "abc" gives 16 + 3 = 19, written as 13 hex.
Bytes Ours(const Bytes& text) { return Message(5, Cat({kUuid, text})); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Parsed {
  bool found;
  std::string text;
  int32_t length;
};

// The text is taken by data_length and not up to a zero byte, so a wrong length shows up as a
// wrong text. A length of -1 means that nothing was found.
Parsed Parse(const Bytes& rbsp) {
  auto record = std::make_unique<H264BitstreamParser::SeiUserData>();
  Parsed p{H264BitstreamParser::ParseSeiUserData(rbsp.data(), rbsp.size(), record.get()), "", -1};
  if (p.found) {
    p.length = record->data_length;
    p.text.assign(reinterpret_cast<const char*>(record->data), static_cast<size_t>(record->data_length));
  }
  return p;
}

TEST(ParseSeiUserData, Table) {
  const Bytes text239(239, 'q');
  const Bytes otherUuid = {0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7,
                           0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xEE, 0xEF};
  struct Case {
    const char* name;
    Bytes rbsp;
    bool found;
    std::string text;
  };
  // Sizes are chosen at the edges. 16 + 239 = 255 is the smallest size that needs a second byte.
  // Size 20 hex promises 32 bytes where 22 remain. FF 05 is type 260, which a reader that looks at
  // the last byte alone would take for 5.
  const Case cases[] = {
      {"abc", Cat({Ours(Text("abc")), {0x80}}), true, "abc"},
      {"empty message", Cat({Ours({}), {0x80}}), true, ""},
      {"239 bytes behind size FF 00", Cat({{0x05, 0xFF, 0x00}, kUuid, text239, {0x80}}), true,
       std::string(239, 'q')},
      {"size beyond the bytes", Cat({{0x05, 0x20}, kUuid, Text("short"), {0x80}}), false, ""},
      {"size field cut inside its FF run", {0x05, 0xFF, 0xFF}, false, ""},
      {"type only", {0x05}, false, ""},
      {"nothing", {}, false, ""},
      {"other identifier", Cat({Message(5, Cat({otherUuid, Text("x264")})), {0x80}}), false, ""},
      {"other payload type", Cat({Message(4, Cat({kUuid, Text("abc")})), {0x80}}), false, ""},
      {"payload type 5 shorter than the identifier", Cat({Message(5, {1, 2, 3}), {0x80}}), false, ""},
      {"ours after an encoder's message in the same unit",
       Cat({Message(5, Cat({otherUuid, Text("x264 - core")})), Message(6, {0x84}), Ours(Text("hello")), {0x80}}),
       true, "hello"},
      {"payload type written 255 + 5 is not 5", Cat({{0xFF, 0x05, 0x13}, kUuid, Text("abc"), {0x80}}), false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.rbsp);
    EXPECT_EQ(p.found, c.found);
    if (c.found) {
      EXPECT_EQ(p.text, c.text);
    }
  }
}

TEST(ParseSeiUserData, LongMessageIsCutToTheDataArea) {
  // The size field says 5016, nineteen FF bytes and then AB. The reported length has to be the
  // 4096 bytes stored, because Parse reads that many from the fixed array.
  const Parsed p = Parse(Cat({Ours(Bytes(5000, 'L')), {0x80}}));
  ASSERT_TRUE(p.found);
  EXPECT_EQ(p.length, static_cast<int32_t>(H264BitstreamParser::kSeiDataCapacity));
  EXPECT_EQ(p.text, std::string(H264BitstreamParser::kSeiDataCapacity, 'L'));
}

// Adds the start code and the SEI header but does no escaping, so callers must pass bytes in which
// no 00 00 is followed by 00 to 03.
Bytes SeiNal(const Bytes& rbspEscaped) { return Cat({{0, 0, 0, 1, 0x06}, rbspEscaped}); }
// The low five bits of 41 hex are 1, a slice that is not IDR.
const Bytes kSlice = {0, 0, 0, 1, 0x41, 0x9A, 0x21, 0x6C};

TEST(H264BitstreamParser, GetLastSeiHandsEachMessageOutOnce) {
  H264BitstreamParser parser;
  EXPECT_FALSE(parser.GetLastSei());
  const Bytes au = Cat({SeiNal(Cat({Ours(Text("abc")), {0x80}})), kSlice});
  parser.ParseBitstream(au.data(), au.size());
  EXPECT_EQ(parser.GetLastSei(), std::optional<std::string>("abc"));
  EXPECT_FALSE(parser.GetLastSei());
  // A frame without SEI brings nothing new.
  parser.ParseBitstream(kSlice.data(), kSlice.size());
  EXPECT_FALSE(parser.GetLastSei());
}

TEST(H264BitstreamParser, MessageWithZeroByteArrivesCut) {
  H264BitstreamParser parser;
  const Bytes au = Cat({SeiNal(Cat({Ours({'a', 'b', 0, 'c'}), {0x80}})), kSlice});
  parser.ParseBitstream(au.data(), au.size());
  EXPECT_EQ(parser.GetLastSei(), std::optional<std::string>("ab"));
}

TEST(H264BitstreamParser, ForeignSeiClearsTheStoredMessage) {
  H264BitstreamParser parser;
  const Bytes ours = Cat({SeiNal(Cat({Ours(Text("abc")), {0x80}})), kSlice});
  const Bytes foreign = Cat({SeiNal(Cat({Message(6, {0x84}), {0x80}})), kSlice});
  parser.ParseBitstream(ours.data(), ours.size());
  // The first message has not been collected when the second unit arrives, so a caller that wants
  // every message has to ask after each access unit.
  parser.ParseBitstream(foreign.data(), foreign.size());
  EXPECT_FALSE(parser.GetLastSei());
  // The last of several units wins.
  const Bytes two = Cat({SeiNal(Cat({Ours(Text("one")), {0x80}})), SeiNal(Cat({Ours(Text("two")), {0x80}})), kSlice});
  parser.ParseBitstream(two.data(), two.size());
  EXPECT_EQ(parser.GetLastSei(), std::optional<std::string>("two"));
}

TEST(H264BitstreamParser, TruncatedUnitsAreHarmless) {
  H264BitstreamParser parser;
  // The size field says 16 + 11 = 27.
  const Bytes full = Cat({SeiNal(Cat({Ours(Text("hello world")), {0x80}}))});
  // Everything short of the stop bit.
  for (size_t n = 0; n + 1 < full.size(); ++n) {
    // The bytes behind n are still in the buffer, so a parser that ignored the length would find
    // the message. The longest prefix lacks the stop byte and the last letter, which leaves 26 of
    // the 27 bytes.
    parser.ParseBitstream(full.data(), n);
    EXPECT_FALSE(parser.GetLastSei()) << n;
  }
}

}  // namespace
}  // namespace webrtc
