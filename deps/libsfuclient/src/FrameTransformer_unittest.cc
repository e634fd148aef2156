/*
 * Checks SEI insertion at two levels. The first tests call h264_insert_sei on small hand-made
 * access units and compare the output byte by byte, including the reported piece sizes and error
 * codes. The later ones send frames through FrameH264SEITransformer into recording sinks and look
 * at delivery, queue use, fragmentation and reference counts. Messages are read back with WebRTC's
 * own bitstream parser, so writer and reader are tested against each other.
 */
#include "FrameTransformer.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h264/h264_common.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"

namespace sfuclient {
namespace {

using Bytes = std::vector<uint8_t>;
using webrtc::video_coding::EncodedFrame;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const Bytes kUuid(kSeiUuid, kSeiUuid + kSeiUuidSize);

// The body is copied without escaping, so callers must not pass bytes that would form a start
// code.
Bytes Nal4(uint8_t header, const Bytes& body) {
  Bytes out = {0, 0, 0, 1, header};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The short start code is equally valid in H.264, and the insertion has to find units that begin
// with it.
Bytes Nal3(uint8_t header, const Bytes& body) {
  Bytes out = {0, 0, 1, header};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Stand-ins for NAL units an encoder writes (no zero bytes inside, so no emulation prevention is due).
const Bytes kSps = Nal4(0x67, {0x42, 0xC0, 0x1E, 0x8C, 0x8D});
const Bytes kPps = Nal4(0x68, {0xCE, 0x3C, 0x80});
// A well-formed SEI of its own: type 5, size 0x11 for the 17 bytes that follow, then the stop bit.
// Its identifier differs from kSeiUuid, so it can be told apart from the inserted one.
const Bytes kEncoderSei = Nal4(0x06, {0x05, 0x11, 0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7, 0x96, 0x2C,
                                      0xD8, 0x20, 0xD9, 0x23, 0xEE, 0xEF, 0x78, 0x80});
const Bytes kIdr = Nal4(0x65, {0x88, 0x84, 0x21, 0xA0, 0x7F});
// Differs from kIdr in content and length (9 bytes against 10), so a lost or swapped slice shows
// up in the comparison.
const Bytes kIdr2 = Nal4(0x65, {0x88, 0x94, 0x22, 0xB0});
const Bytes kSlice = Nal4(0x41, {0x9A, 0x21, 0x6C, 0x42});
const Bytes kSlice2 = Nal4(0x41, {0x9E, 0x42, 0x45});
const Bytes kAud = Nal4(0x09, {0xF0});

// On failure output is empty; on success it is cut to the returned length.
struct InsertResult {
  int32_t result;
  Bytes output;
  std::vector<uint64_t> pieces;
};

// The default spare of 64 covers the 24 fixed bytes and the size field of the messages used here;
// it does not allow for many escape bytes.
InsertResult Insert(bool isKey, const Bytes& au, const Bytes& message, SEI_PAYLOAD_TYPE type = 5,
                    int32_t spare = 64) {
  InsertResult r;
  const int32_t capacity = static_cast<int32_t>(au.size() + message.size()) + spare;
  // Filled with a non-zero value, so a byte the function left unwritten does not pass for an
  // expected zero.
  r.output.assign(static_cast<size_t>(capacity), 0xEE);
  r.result = h264_insert_sei(isKey, r.output.data(), capacity, au.data(), static_cast<int32_t>(au.size()),
                             message.data(), static_cast<int32_t>(message.size()), type, &r.pieces);
  r.output.resize(r.result > 0 ? static_cast<size_t>(r.result) : 0);
  return r;
}

// The type is the low five bits of the header byte: 0x67 gives 7 and 0x41 gives 1.
std::vector<uint8_t> NalTypes(const Bytes& au) {
  std::vector<uint8_t> types;
  for (const auto& n : webrtc::H264::FindNaluIndices(au.data(), au.size()))
    types.push_back(au[n.payload_start_offset] & 0x1F);
  return types;
}

TEST(H264InsertSei, DeltaFrameWithAbcMatchesTheByteLayout) {
  const InsertResult r = Insert(false, kSlice, Text("abc"));
  // 0x13 is 19, the 16 identifier bytes plus "abc". The closing 0x80 is the stop bit and is not
  // counted.
  const Bytes expected = Cat({{0, 0, 0, 1, 0x06, 0x05, 0x13}, kUuid, {0x61, 0x62, 0x63, 0x80}, kSlice});
  ASSERT_EQ(r.result, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(r.output, expected);
  // 27 is 4 start code, 1 header, 1 type, 1 size, 16 identifier, 3 message and 1 stop byte.
  EXPECT_THAT(r.pieces, ElementsAre(27u, kSlice.size()));
}

TEST(H264InsertSei, SizeAndTypeFieldsUse255Steps) {
  struct Case {
    size_t messageLength;
    SEI_PAYLOAD_TYPE type;
    Bytes typeAndSize;
  };
  // The size field holds the message length plus 16. 239 gives exactly 255, which needs a closing
  // 00; 1000 gives 1016, three times 255 and 251 (FB) left over. Type 600 is two times 255 and 90
  // (5A).
  const Case cases[] = {
      {239, 5, {0x05, 0xFF, 0x00}},
      {494, 5, {0x05, 0xFF, 0xFF, 0x00}},
      {1000, 5, {0x05, 0xFF, 0xFF, 0xFF, 0xFB}},
      {3, 255, {0xFF, 0x00, 0x13}},
      {3, 600, {0xFF, 0xFF, 0x5A, 0x13}},
      {0, 5, {0x05, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.messageLength << " type " << c.type);
    const Bytes message(c.messageLength, 'x');
    const InsertResult r = Insert(false, kSlice, message, c.type);
    ASSERT_GT(r.result, 0);
    // Position 5 is the first byte after the start code and the NAL header.
    const Bytes head(r.output.begin() + 5, r.output.begin() + 5 + static_cast<long>(c.typeAndSize.size()));
    EXPECT_EQ(head, c.typeAndSize);
    const Bytes uuid(r.output.begin() + 5 + static_cast<long>(c.typeAndSize.size()),
                     r.output.begin() + 5 + static_cast<long>(c.typeAndSize.size() + kSeiUuidSize));
    EXPECT_EQ(uuid, kUuid);
    // Plain text needs no emulation prevention, so the unit has the length the format gives.
    if (c.type == 5) {
      const size_t L = c.messageLength;
      // The formula assumes a single type byte, hence the restriction to type 5. For length 239 it
      // gives 239 + 24 + 1 = 264.
      EXPECT_EQ(r.pieces.front(), L + 24 + (L + 16) / 255);
      EXPECT_EQ(h264_sei_nal_size(message.data(), static_cast<int32_t>(L), 5),
                static_cast<int32_t>(L + 24 + (L + 16) / 255));
    }
  }
}

TEST(H264InsertSei, FrameShapes) {
  // A result of 0 stands for success, where the real return value is the length of the expected
  // bytes; negative values are compared as they are.
  struct Case {
    const char* name;
    bool isKey;
    Bytes au;
    int32_t result;
    // The access unit with our SEI in place of the marker {0xFF}.
    std::vector<Bytes> expected;
  };
  // A marker that equals no real part, so each case can show where the new unit belongs without
  // spelling it out.
  const Bytes ours = {0xFF};
  // Contains no start code, so when placed first it belongs to no NAL unit and must still be
  // copied through.
  const Bytes junk = {0x11, 0x22};
  const Case cases[] = {
      {"key SPS PPS IDR", true, Cat({kSps, kPps, kIdr}), 0, {kSps, kPps, ours, kIdr}},
      {"key keeps the encoder's SEI", true, Cat({kSps, kPps, kEncoderSei, kIdr}), 0,
       {kSps, kPps, kEncoderSei, ours, kIdr}},
      {"key keeps bytes before the SPS", true, Cat({kAud, kSps, kPps, kIdr}), 0, {kAud, kSps, kPps, ours, kIdr}},
      {"key with two IDR slices keeps both", true, Cat({kSps, kPps, kIdr, kIdr2}), 0,
       {kSps, kPps, ours, kIdr, kIdr2}},
      {"delta with three slices keeps them all", false, Cat({kSlice, kSlice2, kSlice}), 0,
       {ours, kSlice, kSlice2, kSlice}},
      {"delta keeps an access unit delimiter and junk", false, Cat({junk, kAud, kSlice}), 0,
       {junk, kAud, ours, kSlice}},
      {"delta with 3-byte start codes", false, Cat({Nal3(0x09, {0xF0}), Nal3(0x41, {0x9A, 0x21}), kSlice2}), 0,
       {Nal3(0x09, {0xF0}), ours, Nal3(0x41, {0x9A, 0x21}), kSlice2}},
      {"key with 3-byte start codes", true,
       Cat({Nal3(0x67, {0x42, 0xC0}), Nal3(0x68, {0xCE}), Nal3(0x65, {0x88, 0x84})}), 0,
       {Nal3(0x67, {0x42, 0xC0}), Nal3(0x68, {0xCE}), ours, Nal3(0x65, {0x88, 0x84})}},
      {"key without SPS", true, Cat({kPps, kIdr}), kSeiInsertNalUnitsMissing, {}},
      {"key without PPS", true, Cat({kSps, kIdr}), kSeiInsertNalUnitsMissing, {}},
      {"key with PPS before SPS", true, Cat({kPps, kSps, kIdr}), kSeiInsertNalUnitsMissing, {}},
      {"key with parameter sets after the IDR", true, Cat({kIdr, kSps, kPps}), kSeiInsertNalUnitsMissing, {}},
      {"key without IDR", true, Cat({kSps, kPps, kSlice}), kSeiInsertNalUnitsMissing, {}},
      {"delta without slice", false, Cat({kSps, kPps, kIdr}), kSeiInsertNalUnitsMissing, {}},
      {"no start code at all (another codec)", false, {0x90, 0x01, 0x02, 0x03, 0x04, 0x05},
       kSeiInsertNalUnitsMissing, {}},
  };
  const Bytes seiAbc = Cat({{0, 0, 0, 1, 0x06, 0x05, 0x13}, kUuid, {0x61, 0x62, 0x63, 0x80}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InsertResult r = Insert(c.isKey, c.au, Text("abc"));
    if (c.result < 0) {
      EXPECT_EQ(r.result, c.result);
      // A refused access unit must not leave sizes behind in the caller's list.
      EXPECT_TRUE(r.pieces.empty());
      continue;
    }
    Bytes expected;
    for (const Bytes& part : c.expected) {
      // Swaps the marker for the 27 bytes of the "abc" unit.
      const Bytes& bytes = part == ours ? seiAbc : part;
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(r.result, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(r.output, expected);
    // One piece per NAL unit; the pieces cover everything after the leading bytes that precede any start code.
    uint64_t sum = 0;
    for (uint64_t p : r.pieces)
      sum += p;
    EXPECT_EQ(r.pieces.size(), webrtc::H264::FindNaluIndices(r.output.data(), r.output.size()).size());
    // With the two junk bytes in front, the first start code is at offset 2, so the pieces add up
    // to the output size minus 2.
    EXPECT_EQ(sum, r.output.size() - webrtc::H264::FindNaluIndices(r.output.data(), r.output.size())[0].start_offset);
  }
}

TEST(H264InsertSei, BadArguments) {
  // Ample for this slice and a one-byte message (9 + 25 bytes), so each call below fails because
  // of its one bad argument and not for lack of room.
  Bytes out(256);
  const Bytes au = kSlice;
  const uint8_t msg[] = {'a'};
  std::vector<uint64_t> pieces;
  const int32_t n = static_cast<int32_t>(au.size());
  EXPECT_EQ(h264_insert_sei(false, nullptr, 256, au.data(), n, msg, 1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 0, au.data(), n, msg, 1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), -5, au.data(), n, msg, 1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 256, nullptr, n, msg, 1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 256, au.data(), 0, msg, 1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 256, au.data(), -1, msg, 1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 256, au.data(), n, nullptr, 1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 256, au.data(), n, msg, -1, 5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 256, au.data(), n, msg, 1, -5, &pieces), kSeiInsertBadArguments);
  EXPECT_EQ(h264_insert_sei(false, out.data(), 256, au.data(), n, msg, 1, 5, nullptr), kSeiInsertBadArguments);
  // None of the refused calls may have added a size.
  EXPECT_TRUE(pieces.empty());
  // An empty message needs no bytes.
  EXPECT_GT(h264_insert_sei(false, out.data(), 256, au.data(), n, nullptr, 0, 5, &pieces), 0);
}

TEST(H264InsertSei, OutputTooSmall) {
  const Bytes message = Text("hello");
  const int32_t sei = h264_sei_nal_size(message.data(), 5, 5);
  const Bytes au = kSlice;
  // The unit for "hello" takes 29 bytes and the slice 9. 37 bytes are one too few, and 38 fit
  // exactly.
  for (int32_t spare : {-1, 0}) {
    Bytes out(au.size() + static_cast<size_t>(sei + spare));
    std::vector<uint64_t> pieces;
    const int32_t r = h264_insert_sei(false, out.data(), static_cast<int32_t>(out.size()), au.data(),
                                      static_cast<int32_t>(au.size()), message.data(), 5, 5, &pieces);
    EXPECT_EQ(r, spare < 0 ? kSeiInsertOutputTooSmall : static_cast<int32_t>(out.size())) << spare;
  }
}

TEST(H264InsertSei, MessageBytesAreEscapedAndReadBack) {
  // Without emulation prevention a message holding 00 00 01 would split the SEI NAL unit there.
  const Bytes message = {'a', 0, 0, 1, 'b', 0, 0, 0, 'c', 0, 0, 3, 0, 0, 2, 0, 0};
  // Four escape bytes are due: before the 01, before the third zero of the run, before the 03 and
  // before the 02. The last two zeros need none, because the stop bit 0x80 follows. The unit is 17
  // + 24 + 4 = 45 bytes long.
  const InsertResult r = Insert(false, kSlice, message);
  ASSERT_GT(r.result, 0);
  // Still exactly one SEI and one slice, so the message did not split its unit.
  EXPECT_THAT(NalTypes(r.output), ElementsAre(6, 1));
  EXPECT_EQ(static_cast<int32_t>(r.pieces[0]), h264_sei_nal_size(message.data(), 17, 5));
  EXPECT_GT(r.pieces[0], message.size() + 24);
  // The bytes of the unit hold no start code and unescape to the message.
  const Bytes nal(r.output.begin() + 5, r.output.begin() + static_cast<long>(r.pieces[0]));
  // Removes the escape bytes again, which must happen before the type and size fields are read.
  const Bytes rbsp = webrtc::H264::ParseRbsp(nal.data(), nal.size());
  webrtc::H264BitstreamParser::SeiUserData record;
  ASSERT_TRUE(webrtc::H264BitstreamParser::ParseSeiUserData(rbsp.data(), rbsp.size(), &record));
  // The length counts the message alone, without the identifier.
  ASSERT_EQ(record.data_length, 17);
  EXPECT_EQ(Bytes(record.data, record.data + 17), message);
}

// ----- The transformer -----

class RecordingSink : public webrtc::TransformedFrameCallback {
 public:
  void OnTransformedFrame(std::unique_ptr<EncodedFrame> frame) override {
    std::lock_guard<std::mutex> guard(mutex_);
    frames_.push_back(std::move(frame));
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.size();
  }
  // Returns a copy, so the bytes can be examined after the lock is released.
  Bytes data(size_t i) {
    std::lock_guard<std::mutex> guard(mutex_);
    return Bytes(frames_[i]->data(), frames_[i]->data() + frames_[i]->size());
  }
  // Refers to the frame owned by the sink. It stays valid when more frames arrive, since the
  // vector moves only the pointers.
  EncodedFrame& frame(size_t i) { return *frames_[i]; }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<EncodedFrame>> frames_;
};

// The sink starts with the returned reference as its only one, which lets HasOneRef show later
// whether the transformer still holds it.
rtc::scoped_refptr<rtc::RefCountedObject<RecordingSink>> MakeSink() {
  return new rtc::RefCountedObject<RecordingSink>();
}

// The key flag sets only the frame type. The transformer passes that on as isKey, so a test can
// pair it with NAL units that do not match.
std::unique_ptr<EncodedFrame> MakeFrame(const Bytes& au, bool key) {
  auto frame = std::make_unique<EncodedFrame>();
  frame->SetEncodedData(webrtc::EncodedImageBuffer::Create(au.data(), au.size()));
  frame->SetFrameType(key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta);
  frame->SetCodecType(webrtc::kVideoCodecH264);
  return frame;
}

// SeiMsg copies the bytes, so a temporary string may be passed.
std::unique_ptr<SeiMsg> Msg(const std::string& text) {
  return std::make_unique<SeiMsg>(5, reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<int32_t>(text.size()));
}

// Uses a new parser on each call, so text from an earlier frame cannot be returned by mistake.
std::string ReadSei(const Bytes& au) {
  webrtc::H264BitstreamParser parser;
  parser.ParseBitstream(au.data(), au.size());
  return parser.GetLastSei().value_or("<none>");
}

// Collects warnings and errors for as long as it lives. The destructor unregisters it, or the
// logger would keep a pointer to a dead object.
class CaptureLog : public rtc::LogSink {
 public:
  CaptureLog() { rtc::LogMessage::AddLogToStream(this, rtc::LS_WARNING); }
  ~CaptureLog() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_ += message;
  }
  std::string lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::string lines_;
};

class FrameH264SEITransformerTest : public ::testing::Test {
 protected:
  // Each test gets its own transformer with an empty queue and no sinks.
  rtc::scoped_refptr<FrameH264SEITransformer> transformer_ = new rtc::RefCountedObject<FrameH264SEITransformer>();
};

TEST_F(FrameH264SEITransformerTest, FrameWithoutSinkIsDroppedAndQueueKept) {
  CaptureLog log;
  auto sink = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(sink, 1111);
  ASSERT_TRUE(transformer_->QueueSEIMessage(Msg("abc")));
  // The frame's SSRC has no sink although another one does. The message must wait, because it is
  // taken only once a sink has been found.
  transformer_->TransformFrame(MakeFrame(kSlice, false), 2222);
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(transformer_->QueuedSEIMessages(), 1u);
  EXPECT_NE(log.lines().find("FrameH264SEITransformer::TransformFrame() sink_callback is NULL"), std::string::npos);

  // After unregistering, frames of that SSRC are dropped too.
  transformer_->UnregisterTransformedFrameSinkCallback(1111);
  transformer_->UnregisterTransformedFrameSinkCallback(3333);  // unknown: nothing happens
  transformer_->TransformFrame(MakeFrame(kSlice, false), 1111);
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(transformer_->QueuedSEIMessages(), 1u);
}

// Both SSRCs draw from the same queue: "first" goes out on SSRC 2, whose frame comes first, and
// "second" on SSRC 1.
TEST_F(FrameH264SEITransformerTest, OneMessagePerFrameAcrossSsrcsOldestFirst) {
  auto low = MakeSink();
  auto high = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(low, 1);
  transformer_->RegisterTransformedFrameSinkCallback(high, 2);
  ASSERT_TRUE(transformer_->QueueSEIMessage(Msg("first")));
  ASSERT_TRUE(transformer_->QueueSEIMessage(Msg("second")));

  transformer_->TransformFrame(MakeFrame(Cat({kSps, kPps, kIdr}), true), 2);
  transformer_->TransformFrame(MakeFrame(kSlice, false), 1);
  transformer_->TransformFrame(MakeFrame(kSlice, false), 2);
  ASSERT_EQ(high->count(), 2u);
  ASSERT_EQ(low->count(), 1u);
  EXPECT_EQ(ReadSei(high->data(0)), "first");
  // SPS, PPS, the new SEI, then the IDR slice.
  EXPECT_THAT(NalTypes(high->data(0)), ElementsAre(7, 8, 6, 5));
  EXPECT_EQ(ReadSei(low->data(0)), "second");
  // Queue empty: the frame passes unchanged.
  EXPECT_EQ(high->data(1), kSlice);
  EXPECT_EQ(transformer_->QueuedSEIMessages(), 0u);
}

TEST_F(FrameH264SEITransformerTest, FragmentationDescribesTheNewFrame) {
  auto sink = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(sink, 7);
  ASSERT_TRUE(transformer_->QueueSEIMessage(Msg("abc")));
  const Bytes au = Cat({kSps, kPps, kIdr, kIdr2});
  transformer_->TransformFrame(MakeFrame(au, true), 7);
  ASSERT_EQ(sink->count(), 1u);
  const EncodedFrame& frame = sink->frame(0);
  EXPECT_TRUE(frame.is_keyframe());
  EXPECT_EQ(frame.CodecType(), webrtc::kVideoCodecH264);
  const webrtc::RTPFragmentationHeader& f = frame.fragmentation();
  // The four original units and the inserted one.
  ASSERT_EQ(f.Size(), 5u);
  const size_t sizes[] = {kSps.size(), kPps.size(), 27, kIdr.size(), kIdr2.size()};
  size_t offset = 0;
  for (size_t i = 0; i < 5; ++i) {
    // Every unit here has a 4-byte start code, which the fragment skips. The offsets are 4, 14,
    // 22, 49 and 59 in a frame of 64 bytes.
    EXPECT_EQ(f.Offset(i), offset + 4) << i;
    EXPECT_EQ(f.Length(i), sizes[i] - 4) << i;
    offset += sizes[i];
  }
  EXPECT_EQ(offset, frame.size());
}

TEST_F(FrameH264SEITransformerTest, FailedInsertionLeavesFrameAndUsesUpMessage) {
  auto sink = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(sink, 7);
  struct Case {
    const char* name;
    Bytes au;
    bool key;
    size_t messageLength;
  };
  // In the last case the unit needs 2279 + 24 + 9 bytes, one more than the 2279 + 32 that the
  // transformer allows beside the frame.
  const Case cases[] = {
      {"key frame missing its SPS", Cat({kPps, kIdr}), true, 3},
      {"not H.264", {0x90, 0x01, 0x02, 0x03, 0x04}, false, 3},
      {"2279 bytes do not fit the spare room", kSlice, false, 2279},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sink->count();
    ASSERT_TRUE(transformer_->QueueSEIMessage(Msg(std::string(c.messageLength, 'm'))));
    transformer_->TransformFrame(MakeFrame(c.au, c.key), 7);
    // The frame is delivered unchanged despite the failure, so video goes on without the message.
    ASSERT_EQ(sink->count(), before + 1);
    EXPECT_EQ(sink->data(before), c.au);
    EXPECT_EQ(transformer_->QueuedSEIMessages(), 0u);
  }
  // The largest message that fits.
  ASSERT_TRUE(transformer_->QueueSEIMessage(Msg(std::string(2278, 'm'))));
  // 2278 + 24 + 8 equals 2278 + 32, an exact fit.
  transformer_->TransformFrame(MakeFrame(kSlice, false), 7);
  EXPECT_EQ(ReadSei(sink->data(sink->count() - 1)), std::string(2278, 'm'));
}

TEST_F(FrameH264SEITransformerTest, EscapingNeverMakesAFittingMessageFail) {
  auto sink = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(sink, 7);
  // 2278 bytes fit unescaped; all zeros need hundreds of emulation-prevention bytes on top.
  std::string zeros(2278, '\0');
  // A non-zero first byte leaves some text for the reader to find. The 2277 zeros behind it need
  // 1138 escape bytes, one before every second zero from the third on.
  zeros[0] = 'z';
  ASSERT_TRUE(transformer_->QueueSEIMessage(Msg(zeros)));
  transformer_->TransformFrame(MakeFrame(kSlice, false), 7);
  ASSERT_EQ(sink->count(), 1u);
  // The long run of zeros produced no false start code.
  EXPECT_THAT(NalTypes(sink->data(0)), ElementsAre(6, 1));
  // The text ends at the first zero byte.
  EXPECT_EQ(ReadSei(sink->data(0)), "z");
}

TEST_F(FrameH264SEITransformerTest, QueueIsBounded) {
  for (size_t i = 0; i < FrameH264SEITransformer::kMaxQueuedMessages; ++i)
    ASSERT_TRUE(transformer_->QueueSEIMessage(Msg("m" + std::to_string(i))));
  // Created after the queue is full, so it sees only the warnings of the refused calls.
  CaptureLog log;
  EXPECT_FALSE(transformer_->QueueSEIMessage(Msg("one too many")));
  // Refused for being null, whatever the queue holds.
  EXPECT_FALSE(transformer_->QueueSEIMessage(nullptr));
  EXPECT_EQ(transformer_->QueuedSEIMessages(), FrameH264SEITransformer::kMaxQueuedMessages);
  EXPECT_NE(log.lines().find("queue full"), std::string::npos);

  // A frame makes room again, and the oldest message went into it.
  auto sink = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(sink, 9);
  transformer_->TransformFrame(MakeFrame(kSlice, false), 9);
  // The queue gives up its oldest entry first and does not drop old messages to make room for new
  // ones.
  EXPECT_EQ(ReadSei(sink->data(0)), "m0");
  EXPECT_TRUE(transformer_->QueueSEIMessage(Msg("fits again")));
}

TEST_F(FrameH264SEITransformerTest, ReplacedSinkGetsNoMoreFramesAndDeregistrationReleasesIt) {
  auto first = MakeSink();
  auto second = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(first, 5);
  // A second registration for the same SSRC replaces the first sink; it does not add another
  // receiver.
  transformer_->RegisterTransformedFrameSinkCallback(second, 5);
  transformer_->TransformFrame(MakeFrame(kSlice, false), 5);
  EXPECT_EQ(first->count(), 0u);
  EXPECT_EQ(second->count(), 1u);
  // Only the test's own reference is left, so the transformer let go of the sink at replacement.
  EXPECT_TRUE(first->HasOneRef());
  transformer_->RegisterTransformedFrameCallback(first);
  EXPECT_FALSE(first->HasOneRef());
  transformer_->TransformFrame(MakeFrame(kSlice, false), 6);  // the SSRC-less callback delivers nothing
  EXPECT_EQ(first->count(), 0u);
  transformer_->UnregisterTransformedFrameCallback();
  transformer_->UnregisterTransformedFrameSinkCallback(5);
  // Both kinds of deregistration must release their reference, or the sink would live as long as
  // the transformer.
  EXPECT_TRUE(first->HasOneRef());
  EXPECT_TRUE(second->HasOneRef());
}

// One thread queues while this one transforms. With one producer and one consumer, each message
// must come out exactly once and in order.
TEST_F(FrameH264SEITransformerTest, QueueingWhileFramesPassFromAnotherThread) {
  auto sink = MakeSink();
  transformer_->RegisterTransformedFrameSinkCallback(sink, 1);
  constexpr int kMessages = 200;
  std::atomic<bool> done{false};
  // A full queue is normal here, so the producer retries. Each attempt builds a new message,
  // because a refused call has already used up the old one.
  std::thread producer([&] {
    for (int i = 0; i < kMessages; ++i)
      while (!transformer_->QueueSEIMessage(Msg("message " + std::to_string(i)))) std::this_thread::yield();
    // Set only after the last message is queued.
    done = true;
  });
  std::vector<std::string> seen;
  webrtc::H264BitstreamParser parser;
  // done is read first: once it is true the queue can no longer grow, so an empty queue then means
  // every message was taken.
  while (!done || transformer_->QueuedSEIMessages() > 0) {
    transformer_->TransformFrame(MakeFrame(kSlice, false), 1);
    const Bytes au = sink->data(sink->count() - 1);
    parser.ParseBitstream(au.data(), au.size());
    // Many frames pass without a message. They must yield no text, as text left over from an
    // earlier frame would be counted twice.
    if (auto text = parser.GetLastSei())
      seen.push_back(*text);
  }
  // Required before the thread object goes out of scope, since destroying a joinable std::thread
  // ends the program.
  producer.join();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i)
    EXPECT_EQ(seen[i], "message " + std::to_string(i));
}

// The length travels separately, so the zero in the middle does not end the message. The differing
// pointer shows that the bytes were copied and the source buffer may go away.
TEST(SeiMsg, CopiesItsBytesZerosIncluded) {
  const uint8_t bytes[] = {'a', 0, 'b'};
  SeiMsg msg(5, bytes, 3);
  EXPECT_NE(msg.data.get(), bytes);
  EXPECT_EQ(msg.length, 3);
  EXPECT_EQ(Bytes(msg.data.get(), msg.data.get() + 3), Bytes(bytes, bytes + 3));
}

}  // namespace
}  // namespace sfuclient
