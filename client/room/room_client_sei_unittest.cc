// Pushed H.264 frames as the sender gets them: key and delta flags, the parameter sets a bare IDR is given,
// one fragment per NAL unit, the capture time and its RTP time stamp, frames that do not move forward in
// time, and the per-stream state. Over the ffmpeg-made stream of test/fixtures/video and small hand-made
// frames.
#include "client/room/room_client_sei.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "common_video/h264/h264_common.h"
#include "rtc_base/time_utils.h"

namespace zrtc {
namespace client {
namespace room {
namespace room_client_sei_unittest {
namespace {

using Bytes = std::vector<uint8_t>;
using Outcome = internal::PushedFrameStreams::Outcome;
using webrtc::H264::NaluIndex;

constexpr int64_t kMs = rtc::kNumNanosecsPerMillisec;

Bytes ReadFixture(const std::string& name) {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int TypeOf(const Bytes& bytes, const NaluIndex& index) { return bytes[index.payload_start_offset] & 0x1f; }

// The fixture's access units: each starts at an SPS, or at a slice that begins a picture (first_mb_in_slice 0,
// the first bit of the slice header) after another slice.
std::vector<Bytes> AccessUnits(const Bytes& stream) {
  std::vector<Bytes> units;
  bool lastWasSlice = false;
  for (const NaluIndex& index : webrtc::H264::FindNaluIndices(stream.data(), stream.size())) {
    const int type = TypeOf(stream, index);
    const bool slice = type == 1 || type == 5;
    const bool firstSlice = slice && (stream[index.payload_start_offset + 1] & 0x80);
    if (units.empty() || (lastWasSlice && (!slice || firstSlice))) units.emplace_back();
    units.back().insert(units.back().end(), stream.begin() + index.start_offset,
                        stream.begin() + index.payload_start_offset + index.payload_size);
    lastWasSlice = slice;
  }
  return units;
}

std::vector<int> TypesOf(const Bytes& bytes) {
  std::vector<int> types;
  for (const NaluIndex& index : webrtc::H264::FindNaluIndices(bytes.data(), bytes.size()))
    types.push_back(TypeOf(bytes, index));
  return types;
}

Bytes WithoutTypes(const Bytes& unit, std::set<int> drop) {
  Bytes out;
  for (const NaluIndex& index : webrtc::H264::FindNaluIndices(unit.data(), unit.size())) {
    if (drop.count(TypeOf(unit, index))) continue;
    out.insert(out.end(), unit.begin() + index.start_offset, unit.begin() + index.payload_start_offset + index.payload_size);
  }
  return out;
}

Bytes BytesOf(const internal::PreparedH264Frame& frame) {
  return Bytes(frame.buffer->data(), frame.buffer->data() + frame.buffer->size());
}

// Small units: 4-byte and 3-byte start codes.
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0xaa};
const Bytes kPps = {0, 0, 1, 0x68, 0xce, 0x38, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x00};
const Bytes kDelta = {0, 0, 0, 1, 0x41, 0x9a, 0x02};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class PushedFramesTest : public ::testing::Test {
 protected:
  Outcome push(const std::string& stream, const Bytes& bytes, int64_t timestampNs) {
    now_ += 33 * kMs;
    last_ = -1;
    return streams_.Prepare(stream, bytes.data(), bytes.size(), timestampNs, now_, &frame_, &last_);
  }

  internal::PushedFrameStreams streams_;
  internal::PreparedH264Frame frame_;
  int64_t last_ = -1;
  int64_t now_ = 5000 * kMs;
};

TEST_F(PushedFramesTest, FfmpegStreamGoesOutUnitByUnitWithKeyFlagsAndFragments) {
  const Bytes stream = ReadFixture("h264_320x180.h264");
  ASSERT_FALSE(stream.empty());
  const std::vector<Bytes> units = AccessUnits(stream);
  ASSERT_EQ(units.size(), 8u);
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    const int64_t captureNs = now_ + 33 * kMs;
    ASSERT_EQ(push("s", units[i], captureNs), Outcome::kDeliver);
    const std::vector<int> types = TypesOf(units[i]);
    const bool idr = std::count(types.begin(), types.end(), 5) > 0;
    EXPECT_EQ(idr, i % 4 == 0);
    EXPECT_EQ(frame_.keyFrame, idr);
    // Units that carry their own parameter sets go out unchanged.
    EXPECT_EQ(BytesOf(frame_), units[i]);
    // One fragment per NAL unit, behind its start code.
    const auto nalus = webrtc::H264::FindNaluIndices(units[i].data(), units[i].size());
    ASSERT_EQ(frame_.fragments.size(), nalus.size());
    for (size_t n = 0; n < nalus.size(); ++n) {
      EXPECT_EQ(frame_.fragments[n].first, nalus[n].payload_start_offset);
      EXPECT_EQ(frame_.fragments[n].second, nalus[n].payload_size);
      EXPECT_NE(units[i][frame_.fragments[n].first], 0);
    }
    EXPECT_EQ(frame_.rtpTimestamp, static_cast<uint32_t>(frame_.captureTimeMs * 90));
  }
}

TEST_F(PushedFramesTest, BareIdrOfTheFfmpegStreamGetsTheCachedParameterSets) {
  const std::vector<Bytes> units = AccessUnits(ReadFixture("h264_320x180.h264"));
  ASSERT_EQ(units.size(), 8u);
  ASSERT_EQ(push("s", units[0], 0), Outcome::kDeliver);
  Bytes sps, pps;
  for (const NaluIndex& index : webrtc::H264::FindNaluIndices(units[0].data(), units[0].size())) {
    Bytes unit(units[0].begin() + index.start_offset, units[0].begin() + index.payload_start_offset + index.payload_size);
    if (TypeOf(units[0], index) == 7) sps = unit;
    if (TypeOf(units[0], index) == 8) pps = unit;
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  for (size_t i = 1; i < 4; ++i) ASSERT_EQ(push("s", units[i], 0), Outcome::kDeliver);
  // The second IDR without its SPS and PPS (the SEI stays).
  const Bytes bare = WithoutTypes(units[4], {7, 8});
  ASSERT_EQ(push("s", bare, 0), Outcome::kDeliver);
  EXPECT_TRUE(frame_.keyFrame);
  EXPECT_EQ(BytesOf(frame_), Concat({sps, pps, bare}));
  EXPECT_EQ(frame_.fragments.size(), TypesOf(bare).size() + 2);
  EXPECT_EQ(frame_.fragments[0].first, webrtc::H264::FindNaluIndices(sps.data(), sps.size())[0].payload_start_offset);
}

TEST_F(PushedFramesTest, FrameRulesOnSmallUnits) {
  struct Step {
    const char* what;
    Bytes bytes;
    Outcome outcome;
    bool key;
    Bytes sent;
  };
  const Step steps[] = {
      {"an IDR before any parameter set goes out unchanged", kIdr, Outcome::kDeliver, true, kIdr},
      {"parameter sets alone are a delta frame", Concat({kSps, kPps}), Outcome::kDeliver, false, Concat({kSps, kPps})},
      {"a bare IDR gets them", kIdr, Outcome::kDeliver, true, Concat({kSps, kPps, kIdr})},
      {"an IDR with its own SPS only is sent as it is", Concat({kSps, kIdr}), Outcome::kDeliver, true,
       Concat({kSps, kIdr})},
      {"delta frames are left alone", kDelta, Outcome::kDeliver, false, kDelta},
      {"no NAL unit at all", Bytes{1, 2, 3, 4}, Outcome::kNoNalUnits, false, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(push("s", step.bytes, 0), step.outcome);
    if (step.outcome != Outcome::kDeliver) continue;
    EXPECT_EQ(frame_.keyFrame, step.key);
    EXPECT_EQ(BytesOf(frame_), step.sent);
  }
}

TEST_F(PushedFramesTest, CaptureTimesAndNonMonotonicFrames) {
  // The application's clock runs 2 s behind the engine's; the aligner maps it onto the engine's.
  const int64_t offsetNs = 2000 * kMs;
  ASSERT_EQ(push("s", kIdr, now_ + 33 * kMs - offsetNs), Outcome::kDeliver);
  const int64_t first = frame_.captureTimeMs;
  EXPECT_NEAR(first, now_ / kMs, 1);
  EXPECT_EQ(frame_.rtpTimestamp, static_cast<uint32_t>(first * 90));

  struct Step {
    const char* what;
    int64_t timestampNs;
    Outcome outcome;
  } steps[] = {
      {"same millisecond", now_ - offsetNs + 400000, Outcome::kNonMonotonic},
      {"earlier", now_ - offsetNs - 10 * kMs, Outcome::kNonMonotonic},
      {"1 ms later", now_ - offsetNs + kMs, Outcome::kDeliver},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    now_ -= 33 * kMs;  // the same arrival time: only the stamps differ
    EXPECT_EQ(push("s", kDelta, step.timestampNs), step.outcome);
    if (step.outcome == Outcome::kNonMonotonic) {
      EXPECT_GE(last_, 0);
    }
  }
  EXPECT_GT(frame_.captureTimeMs, first);

  // A stamp of 0 or below means now, which moves on with every frame.
  for (int64_t stamp : {int64_t{0}, int64_t{-5}}) {
    const int64_t before = frame_.captureTimeMs;
    ASSERT_EQ(push("s", kDelta, stamp), Outcome::kDeliver);
    EXPECT_GT(frame_.captureTimeMs, before);
  }
  // Two frames stamped "now" within one millisecond.
  now_ -= 33 * kMs;
  EXPECT_EQ(push("s", kDelta, 0), Outcome::kNonMonotonic);
}

TEST_F(PushedFramesTest, RtpTimestampIsMillisecondsTimes90CutTo32Bits) {
  // 100 ms after the engine clock's start.
  now_ = 100 * kMs - 33 * kMs;
  ASSERT_EQ(push("s", kIdr, 100 * kMs), Outcome::kDeliver);
  EXPECT_EQ(frame_.captureTimeMs, 100);
  EXPECT_EQ(frame_.rtpTimestamp, 9000u);
  // Past 2^32 / 90 ms the time stamp wraps.
  internal::PushedFrameStreams wrap;
  const int64_t ms = (int64_t{1} << 32) / 90 + 10;
  ASSERT_EQ(wrap.Prepare("w", kIdr.data(), kIdr.size(), ms * kMs, ms * kMs, &frame_, &last_), Outcome::kDeliver);
  EXPECT_EQ(frame_.rtpTimestamp, static_cast<uint32_t>(static_cast<uint64_t>(ms) * 90));
}

TEST_F(PushedFramesTest, ParameterSetsAndCaptureTimesArePerStreamAndClearedOnLeave) {
  ASSERT_EQ(push("a", Concat({kSps, kPps, kIdr}), 0), Outcome::kDeliver);
  // Another stream has seen no parameter sets and no time of its own.
  ASSERT_EQ(push("b", kIdr, 0), Outcome::kDeliver);
  EXPECT_EQ(BytesOf(frame_), kIdr);
  now_ -= 33 * kMs;
  ASSERT_EQ(push("b", kDelta, 0), Outcome::kNonMonotonic);
  EXPECT_EQ(streams_.streamCount(), 2u);

  streams_.Clear();
  EXPECT_EQ(streams_.streamCount(), 0u);
  ASSERT_EQ(push("a", kIdr, 0), Outcome::kDeliver);
  EXPECT_EQ(BytesOf(frame_), kIdr);
}

}  // namespace
}  // namespace room_client_sei_unittest
}  // namespace room
}  // namespace client
}  // namespace zrtc
