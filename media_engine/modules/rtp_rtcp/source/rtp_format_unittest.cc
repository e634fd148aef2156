// Packetizers and depacketizers against streams encoded by ffmpeg (test/fixtures/video/make_fixtures.sh):
// every frame is cut into packets within the limits and put back together byte for byte.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {
namespace {

using Limits = RtpPacketizer::PayloadSizeLimits;
using Bytes = std::vector<uint8_t>;

// Gives an empty vector when the file can't be opened, so every caller has to check for data or
// for an expected count before it relies on the result.
Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns copies of its bytes, so the stream it was cut from may be a temporary. `annex_b` is what
// goes into the packetizer, and `nalus` is what the result is compared with.
struct AccessUnit {
  Bytes annex_b;                // As the encoder wrote it.
  std::vector<Bytes> nalus;     // Without start codes.
  bool idr = false;
};

// Cuts an Annex B stream into access units: a new one starts with an SEI, SPS, PPS or AUD after a slice,
// or with a slice whose first_mb_in_slice is 0 (first bit of the slice header set) after a slice.
std::vector<AccessUnit> SplitAccessUnits(const Bytes& stream) {
  // For SPS, PPS, IDR slice, further IDR slice, P slice, this gives two units: the first four
  // together, then the P slice alone. The SPS opens a unit; the PPS and the first slice don't,
  // because no slice stands directly before them; the second IDR slice doesn't, because its
  // first_mb_in_slice isn't 0.
  std::vector<AccessUnit> units;
  bool previous_was_slice = true;
  // `start_offset` points at the start code and `payload_start_offset` at the NAL header behind
  // it, so `annex_b` keeps the start codes while `nalus` leaves them out.
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    const uint8_t type = nalu[0] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // The size check comes before `nalu[1]` is read, since a unit of one byte has no slice header
    // to look at.
    const bool starts_unit =
        previous_was_slice && ((type >= 6 && type <= 9) || (slice && index.payload_size > 1 && (nalu[1] & 0x80)));
    // A stream that begins with some other type, such as a slice in the middle of a picture, still
    // needs a unit to go into; without the `empty()` test `units.back()` would have nothing to
    // refer to.
    if (starts_unit || units.empty()) units.emplace_back();
    AccessUnit& unit = units.back();
    unit.annex_b.insert(unit.annex_b.end(), stream.data() + index.start_offset,
                        nalu + index.payload_size);
    unit.nalus.emplace_back(nalu, nalu + index.payload_size);
    if (type == 5) unit.idr = true;
    // Remembers only the unit directly before, so in a run such as SEI, SPS, PPS just the first
    // one opens a new access unit.
    previous_was_slice = slice;
  }
  return units;
}

// Writes the four-byte start code before each unit, whatever length the encoder used. This is the
// form the depacketizer's joined output is compared with.
Bytes WithStartCodes(const std::vector<Bytes>& nalus) {
  Bytes out;
  for (const Bytes& nalu : nalus) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nalu.begin(), nalu.end());
  }
  return out;
}

struct PacketCapture {
  std::vector<Bytes> payloads;
  std::vector<bool> markers;
};

// Takes packets until NextPacket refuses and copies each payload out, because the one packet
// object is filled again on every round. It also checks that the number announced beforehand is
// the number delivered.
PacketCapture Drain(RtpPacketizer* packetizer) {
  PacketCapture capture;
  // Has to be read before the loop: NumPackets counts the packets still to come and is down to 0
  // afterwards.
  const size_t expected = packetizer->NumPackets();
  // Room for the largest payload any test asks for.
  RtpPacketToSend packet(nullptr, 70000);
  while (packetizer->NextPacket(&packet)) {
    capture.payloads.emplace_back(packet.payload().begin(), packet.payload().end());
    capture.markers.push_back(packet.Marker());
  }
  EXPECT_EQ(capture.payloads.size(), expected);
  EXPECT_EQ(packetizer->NumPackets(), 0u);
  return capture;
}

// Largest payload allowed for packet `index` out of `count`. A lone packet is both first and last
// but has its own reduction, so that case is tested first. With limits {1000, 20, 12, 30} a lone
// packet may hold 970 bytes, the first of several 980, a middle one 1000 and the last 988.
int Capacity(const Limits& limits, size_t index, size_t count) {
  if (count == 1) return limits.max_payload_len - limits.single_packet_reduction_len;
  if (index == 0) return limits.max_payload_len - limits.first_packet_reduction_len;
  if (index + 1 == count) return limits.max_payload_len - limits.last_packet_reduction_len;
  return limits.max_payload_len;
}

// The reductions count as if they were payload, and leftover bytes go to the later packets. 31
// bytes at 10 need four packets: 31 / 4 is 7, remainder 3, giving 7, 8, 8, 8. For 20 bytes with a
// first reduction of 5, 25 is shared by three packets as 8, 8, 9, and the first gives up its 5: 3,
// 8, 9.
TEST(RtpPacketizerSplitTest, SplitsWithinLimitsAboutEqually) {
  struct Case {
    int payload_len;
    Limits limits;
    std::vector<int> expected;  // Empty: only the limits are checked.
  } cases[] = {
      {10, {10, 0, 0, 0}, {10}},
      {11, {10, 0, 0, 0}, {5, 6}},
      {30, {10, 0, 0, 0}, {10, 10, 10}},
      {31, {10, 0, 0, 0}, {7, 8, 8, 8}},
      {10, {10, 0, 0, 1}, {5, 5}},             // The single-packet reduction forces a split.
      {20, {10, 5, 0, 0}, {3, 8, 9}},          // The first packet leaves room for its extension.
      {20, {10, 0, 5, 0}, {8, 8, 4}},
      {12, {10, 9, 9, 0}, {}},                  // Reductions too big to share: filled in order.
      {5000, {1200, 100, 100, 100}, {}},
      {1, {1, 0, 0, 0}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload_len);
    std::vector<int> sizes = RtpPacketizer::SplitAboutEqually(c.payload_len, c.limits);
    // Stops here on an empty result, which is how a refusal is reported; the limits in this table
    // all leave room.
    ASSERT_FALSE(sizes.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(sizes, c.expected);
    }
    // These checks hold for every case, also those without an expected list: no packet is empty,
    // none exceeds the room its position allows, and no byte is lost or added. Reductions of 9 and
    // 9 at a limit of 10 leave 1 + 10 + 1, just the 12 bytes asked for.
    int sum = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_GE(sizes[i], 1);
      EXPECT_LE(sizes[i], Capacity(c.limits, i, sizes.size()));
      sum += sizes[i];
    }
    EXPECT_EQ(sum, c.payload_len);
  }
}

// An empty vector is the refusal. The cases are nothing to send, no room at all, a first packet
// left with 10 - 10 = 0 bytes, a last packet left with 10 - 12 = -2, and a negative reduction.
TEST(RtpPacketizerSplitTest, RefusesLimitsWithoutRoom) {
  EXPECT_TRUE(RtpPacketizer::SplitAboutEqually(0, {10, 0, 0, 0}).empty());
  EXPECT_TRUE(RtpPacketizer::SplitAboutEqually(20, {0, 0, 0, 0}).empty());
  EXPECT_TRUE(RtpPacketizer::SplitAboutEqually(20, {10, 10, 0, 0}).empty());
  EXPECT_TRUE(RtpPacketizer::SplitAboutEqually(20, {10, 0, 12, 0}).empty());
  EXPECT_TRUE(RtpPacketizer::SplitAboutEqually(20, {10, -1, 0, 0}).empty());
}

// ---- H.264 ----

class H264RoundTripTest : public ::testing::TestWithParam<Limits> {};

// Sends each access unit through packetizer and depacketizer under the limits of the parameter,
// then compares the joined output with the original NAL units. The packet types seen are counted
// over all frames, so that the test can't pass without having used fragmentation.
TEST_P(H264RoundTripTest, EveryFrameComesBackByteExact) {
  const Bytes stream = ReadFile("h264_320x180.h264");
  ASSERT_FALSE(stream.empty());
  const std::vector<AccessUnit> units = SplitAccessUnits(stream);
  // Pins the fixture together with the splitting above: a picture cut in two or two pictures
  // merged would change the count.
  ASSERT_EQ(units.size(), 8u);
  const Limits limits = GetParam();
  int single = 0, stap_a = 0, fu_a = 0;
  for (size_t f = 0; f < units.size(); ++f) {
    SCOPED_TRACE(f);
    const AccessUnit& unit = units[f];
    RTPVideoHeader header;
    header.codec = kVideoCodecH264;
    auto packetizer = RtpPacketizer::Create(kVideoCodecH264, unit.annex_b, limits, header, nullptr);
    ASSERT_TRUE(packetizer);
    ASSERT_GT(packetizer->NumPackets(), 0u);
    PacketCapture capture = Drain(packetizer.get());

    // A new depacketizer for each frame, so nothing kept from one frame can help or disturb the
    // next.
    RtpDepacketizerH264 depacketizer;
    Bytes assembled;
    for (size_t i = 0; i < capture.payloads.size(); ++i) {
      const Bytes& payload = capture.payloads[i];
      // Uses the real packet count, so the first, last and single reductions are each checked on
      // the packet they apply to.
      EXPECT_LE(static_cast<int>(payload.size()), Capacity(limits, i, capture.payloads.size()));
      // The marker bit has to be set on the last packet of the frame and on no other.
      EXPECT_EQ(capture.markers[i], i + 1 == capture.payloads.size());
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
      EXPECT_EQ(parsed.video.codec, kVideoCodecH264);
      const auto& h264 = std::get<RTPVideoHeaderH264>(parsed.video.video_type_header);
      switch (h264.packetization_type) {
        case kH264SingleNalu: ++single; break;
        case kH264StapA: ++stap_a; break;
        case kH264FuA: ++fu_a; break;
      }
      // Appending in packet order is enough to rebuild the frame, because the depacketizer puts in
      // the start codes and the NAL header that a fragmented unit lost on the way.
      assembled.insert(assembled.end(), parsed.payload, parsed.payload + parsed.payload_length);
    }
    // Compared with four-byte start codes and not with `annex_b`, as an Annex B stream may also
    // use the three-byte form, which the packets don't carry.
    EXPECT_EQ(assembled, WithStartCodes(unit.nalus));

    // The same frame described by a fragmentation header packetizes the same way.
    RTPFragmentationHeader fragmentation;
    auto indices = H264::FindNaluIndices(unit.annex_b.data(), unit.annex_b.size());
    fragmentation.VerifyAndAllocateFragmentationHeader(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
      // The offsets point behind the start codes, so each entry describes a bare NAL unit, the
      // same range the packetizer has to find by itself when no header is given.
      fragmentation.fragmentationOffset[i] = indices[i].payload_start_offset;
      fragmentation.fragmentationLength[i] = indices[i].payload_size;
    }
    auto by_header = RtpPacketizer::Create(kVideoCodecH264, unit.annex_b, limits, header, &fragmentation);
    EXPECT_EQ(Drain(by_header.get()).payloads, capture.payloads);
  }
  // Each limit exercises the aggregation of the small parameter sets and the fragmentation of slices.
  EXPECT_GT(fu_a, 0);
  // The limits of 40 and 16 bytes aren't required to aggregate: a STAP-A spends one byte on its
  // header and two more on the length of each unit, which leaves little room for two units
  // together.
  if (limits.max_payload_len >= 100) {
    EXPECT_GT(stap_a, 0);
  }
  (void)single;
}

// Each set is the maximum followed by the reductions for the first, the last and a single packet.
// The tightest, {16, 4, 4, 8}, leaves 12 bytes in a first or last packet and 8 in a lone one; an
// FU-A takes two of those bytes for its own headers.
INSTANTIATE_TEST_SUITE_P(Limits, H264RoundTripTest,
                         ::testing::Values(Limits{1200, 0, 0, 0}, Limits{1000, 20, 12, 30}, Limits{500, 0, 0, 0},
                                           Limits{100, 3, 7, 10}, Limits{40, 0, 0, 0}, Limits{16, 4, 4, 8}));

// The aggregate's header is type 24 with the highest NRI among its units: 0x60 from the SPS,
// combined with 24, is 0x78. Each unit follows behind a two-byte big-endian length, so the payload
// is 1 + (2 + 4) + (2 + 4) + (2 + 3) = 18 bytes.
TEST(RtpPacketizerH264Test, SmallFrameIsOneStapAWithTheHighestNri) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1f};
  const Bytes pps = {0x48, 0xce, 0x38, 0x80};  // NRI 2.
  const Bytes idr = {0x25, 0x88, 0x84};        // NRI 1.
  Bytes frame = WithStartCodes({sps, pps, idr});
  auto packetizer = RtpPacketizer::Create(kVideoCodecH264, frame, Limits{1200, 0, 0, 0}, RTPVideoHeader(), nullptr);
  PacketCapture capture = Drain(packetizer.get());
  ASSERT_EQ(capture.payloads.size(), 1u);
  const Bytes expected = {0x78, 0, 4, 0x67, 0x42, 0x00, 0x1f, 0, 4, 0x48, 0xce, 0x38, 0x80, 0, 3, 0x25, 0x88, 0x84};
  EXPECT_EQ(capture.payloads[0], expected);
  EXPECT_TRUE(capture.markers[0]);
}

TEST(RtpPacketizerH264Test, FuAHeadersCarryTheUnitsTypeAndNri) {
  Bytes nalu(30, 0xAB);
  nalu[0] = 0x65;  // NRI 3, IDR.
  const Bytes frame = WithStartCodes({nalu});  // Must outlive the packetizer.
  auto packetizer = RtpPacketizer::Create(kVideoCodecH264, frame, Limits{12, 0, 0, 0}, RTPVideoHeader(), nullptr);
  PacketCapture capture = Drain(packetizer.get());
  ASSERT_EQ(capture.payloads.size(), 3u);  // 29 bytes behind the header, at most 10 per packet.
  // The first byte keeps the NRI of 0x65 and takes type 28: 0x60 | 28 = 0x7C. The second holds the
  // unit's type 5 with the start bit 0x80 in the first packet, neither flag in the middle, and the
  // end bit 0x40 in the last. The byte 0x65 itself isn't sent, as these two are enough to rebuild
  // it.
  EXPECT_EQ(capture.payloads[0][0], 0x7C);
  EXPECT_EQ(capture.payloads[0][1], 0x85);
  EXPECT_EQ(capture.payloads[1][1], 0x05);
  EXPECT_EQ(capture.payloads[2][1], 0x45);
}

TEST(RtpPacketizerH264Test, SingleNalUnitModeNeverAggregatesAndRefusesLargeUnits) {
  const std::vector<AccessUnit> units = SplitAccessUnits(ReadFile("h264_320x180.h264"));
  ASSERT_FALSE(units.empty());
  RTPVideoHeader header;
  auto& h264 = header.video_type_header.emplace<RTPVideoHeaderH264>();
  // In this mode a payload is exactly one NAL unit, so neither STAP-A nor FU-A may be used to make
  // a frame fit.
  h264.packetization_mode = H264PacketizationMode::SingleNalUnit;
  // The key frame's slices exceed 1200 bytes: nothing is sent, not part of the frame.
  ASSERT_TRUE(units[0].idr);
  auto large = RtpPacketizer::Create(kVideoCodecH264, units[0].annex_b, Limits{1200, 0, 0, 0}, header, nullptr);
  EXPECT_EQ(large->NumPackets(), 0u);
  RtpPacketToSend packet(nullptr);
  EXPECT_FALSE(large->NextPacket(&packet));
  // With room enough, one packet per NAL unit.
  auto fits = RtpPacketizer::Create(kVideoCodecH264, units[0].annex_b, Limits{60000, 0, 0, 0}, header, nullptr);
  PacketCapture capture = Drain(fits.get());
  // The payloads are the bare units, without start code or any added header, in the order of the
  // stream.
  ASSERT_EQ(capture.payloads.size(), units[0].nalus.size());
  for (size_t i = 0; i < capture.payloads.size(); ++i) EXPECT_EQ(capture.payloads[i], units[0].nalus[i]);
}

TEST(RtpPacketizerH264Test, FrameWithoutNalUnitsGivesNoPackets) {
  // Holds no start code, so the search for NAL units finds nothing to send.
  const Bytes garbage = {1, 2, 3, 4, 5};
  auto packetizer = RtpPacketizer::Create(kVideoCodecH264, garbage, Limits(), RTPVideoHeader(), nullptr);
  EXPECT_EQ(packetizer->NumPackets(), 0u);
  // A fragmentation header pointing outside the buffer is ignored entry by entry.
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(1);
  // 3 + 100 reaches far beyond the 5 bytes of the buffer. It is the only entry, so once it is
  // skipped no packet is left.
  fragmentation.fragmentationOffset[0] = 3;
  fragmentation.fragmentationLength[0] = 100;
  auto outside = RtpPacketizer::Create(kVideoCodecH264, garbage, Limits(), RTPVideoHeader(), &fragmentation);
  EXPECT_EQ(outside->NumPackets(), 0u);
}

// The low five bits of the first byte choose the format: 0x78 is a STAP-A (24), 0x7C an FU-A (28),
// and 0x19, 0x1A, 0x1D and 0x1E are types 25, 26, 29 and 30. In the trailing byte case a one-byte
// unit is followed by a single byte, too short for another two-byte length. An FU header of 0x98
// has the start bit and names type 24, which can't be fragmented.
TEST(RtpDepacketizerH264Test, RefusesMalformedPayloads) {
  const struct {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"empty", {}},
      {"FU-A without header", {0x7C}},
      {"FU-A of type 0", {0x7C, 0x80, 1}},
      {"FU-A of a STAP-A", {0x7C, 0x98, 1}},
      {"STAP-A without units", {0x78}},
      {"STAP-A with half a length", {0x78, 0x00}},
      {"STAP-A zero-length unit", {0x78, 0x00, 0x00}},
      {"STAP-A unit beyond the end", {0x78, 0x00, 0x05, 0x67, 0x42}},
      {"STAP-A trailing byte", {0x78, 0x00, 0x01, 0x67, 0x00}},
      {"STAP-A holding an FU-A", {0x78, 0x00, 0x02, 0x7C, 0x85}},
      {"type 0", {0x00, 1, 2}},
      {"STAP-B", {0x19, 0, 0, 0, 1, 0x67}},
      {"MTAP16", {0x1A, 0, 0}},
      {"FU-B", {0x1D, 0x85, 0}},
      {"type 30", {0x1E, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDepacketizerH264 depacketizer;
    RtpDepacketizer::ParsedPayload parsed;
    // For the empty case `data()` may be null, so Parse has to cope with a null pointer together
    // with length 0.
    EXPECT_FALSE(depacketizer.Parse(&parsed, c.payload.data(), c.payload.size()));
  }
}

TEST(RtpDepacketizerH264Test, DescribesKeyFramesAndUnits) {
  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::ParsedPayload parsed;
  const Bytes stap = {0x78, 0, 2, 0x67, 0x42, 0, 2, 0x68, 0xce, 0, 2, 0x65, 0x88};
  ASSERT_TRUE(depacketizer.Parse(&parsed, stap.data(), stap.size()));
  EXPECT_EQ(parsed.video.frame_type, VideoFrameType::kVideoFrameKey);
  // Refers into `parsed`, so it has to be read before the next Parse call fills the same object
  // again.
  const auto& h264 = std::get<RTPVideoHeaderH264>(parsed.video.video_type_header);
  // The units are listed in payload order, here SPS, PPS and IDR slice; the IDR slice is what
  // makes this a key frame.
  ASSERT_EQ(h264.nalus_length, 3u);
  EXPECT_EQ(h264.nalus[0].type, 7);
  EXPECT_EQ(h264.nalus[1].type, 8);
  EXPECT_EQ(h264.nalus[2].type, 5);

  // A middle FU-A fragment hands out its data as it stands.
  const Bytes middle = {0x7C, 0x05, 9, 8, 7};
  ASSERT_TRUE(depacketizer.Parse(&parsed, middle.data(), middle.size()));
  // FU header 0x05 has the start bit clear, so no start code or NAL header is put before the data.
  // The type 5 is still there, which is why even a middle fragment is known to belong to a key
  // frame.
  EXPECT_FALSE(parsed.video.is_first_packet_in_frame);
  EXPECT_EQ(Bytes(parsed.payload, parsed.payload + parsed.payload_length), (Bytes{9, 8, 7}));
  EXPECT_EQ(parsed.video.frame_type, VideoFrameType::kVideoFrameKey);

  // 0x5C carries NRI 2 and type 28, 0x81 the start bit and type 1. The NAL header is rebuilt from
  // both, 0x40 | 1 = 0x41, and goes behind a start code in front of the data.
  const Bytes first = {0x5C, 0x81, 1, 2};
  ASSERT_TRUE(depacketizer.Parse(&parsed, first.data(), first.size()));
  EXPECT_TRUE(parsed.video.is_first_packet_in_frame);
  EXPECT_EQ(parsed.video.frame_type, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(Bytes(parsed.payload, parsed.payload + parsed.payload_length), (Bytes{0, 0, 0, 1, 0x41, 1, 2}));
}

TEST(RtpDepacketizerH264Test, ParameterSetsGiveThePictureSize) {
  const std::vector<AccessUnit> units = SplitAccessUnits(ReadFile("h264_320x180.h264"));
  ASSERT_FALSE(units.empty());
  ASSERT_TRUE(units[0].idr);
  const Bytes& sps = units[0].nalus[0];
  // The cases below need the stream to begin with an SPS.
  ASSERT_EQ(sps[0] & 0x1F, 7);
  // The upper length byte is fixed at 0, so this is right for an SPS of up to 255 bytes.
  Bytes stap = {0x78, 0, static_cast<uint8_t>(sps.size())};
  stap.insert(stap.end(), sps.begin(), sps.end());
  stap.insert(stap.end(), {0, 2, 0x68, 0xce});
  Bytes broken = sps;
  // Four bytes are the NAL header, profile, constraint flags and level, so the cut falls before
  // the picture size. Parse has to accept the payload all the same and leave the size at 0.
  broken.resize(4);
  const struct {
    const char* name;
    Bytes payload;
    uint16_t width, height;
  } cases[] = {
      {"SPS alone", sps, 320, 180},
      {"SPS and PPS aggregated", stap, 320, 180},
      {"a cut SPS", broken, 0, 0},
      {"a slice", {0x41, 0x9a, 0x02}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDepacketizerH264 depacketizer;
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer.Parse(&parsed, c.payload.data(), c.payload.size()));
    EXPECT_EQ(parsed.video.width, c.width);
    EXPECT_EQ(parsed.video.height, c.height);
  }
}

// ---- VP8 ----

std::vector<Bytes> ReadIvfFrames(const Bytes& file) {
  std::vector<Bytes> frames;
  size_t offset = 32;
  while (offset + 12 <= file.size()) {
    // The top byte is widened before the shift, because as an int a value of 0x80 or more would
    // end up in the sign bit.
    const size_t size = file[offset] | (file[offset + 1] << 8) | (file[offset + 2] << 16) |
                        (static_cast<size_t>(file[offset + 3]) << 24);
    offset += 12;
    // The loop condition keeps `offset` within the file, so the subtraction can't wrap, whereas
    // adding a huge size to the offset could.
    if (size > file.size() - offset) break;
    frames.emplace_back(file.begin() + offset, file.begin() + offset + size);
    offset += size;
  }
  return frames;
}

struct Vp8Case {
  Limits limits;
  RTPVideoHeaderVP8 descriptor;
};

// The kNo... constants leave a field out of the descriptor. Values aren't checked here, which lets
// the test for refused fields build descriptors that are out of range.
RTPVideoHeaderVP8 Descriptor(int16_t picture_id, int16_t tl0, uint8_t tid, bool sync, int key_idx, bool non_ref) {
  RTPVideoHeaderVP8 vp8;
  vp8.pictureId = picture_id;
  vp8.tl0PicIdx = tl0;
  vp8.temporalIdx = tid;
  vp8.layerSync = sync;
  vp8.keyIdx = key_idx;
  vp8.nonReference = non_ref;
  return vp8;
}

class Vp8RoundTripTest : public ::testing::TestWithParam<Vp8Case> {};

// Sends each frame through packetizer and depacketizer and expects the same bytes back. Every
// packet has to return the full set of descriptor fields, not just the first, since each one
// carries its own copy.
TEST_P(Vp8RoundTripTest, EveryFrameComesBackByteExact) {
  const std::vector<Bytes> frames = ReadIvfFrames(ReadFile("vp8_320x180.ivf"));
  ASSERT_EQ(frames.size(), 8u);
  const Vp8Case& param = GetParam();
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    RTPVideoHeader header;
    header.video_type_header = param.descriptor;
    auto packetizer = RtpPacketizer::Create(kVideoCodecVP8, frames[f], param.limits, header, nullptr);
    ASSERT_TRUE(packetizer);
    PacketCapture capture = Drain(packetizer.get());
    ASSERT_FALSE(capture.payloads.empty());
    RtpDepacketizerVp8 depacketizer;
    Bytes assembled;
    for (size_t i = 0; i < capture.payloads.size(); ++i) {
      const Bytes& payload = capture.payloads[i];
      EXPECT_LE(static_cast<int>(payload.size()), Capacity(param.limits, i, capture.payloads.size()));
      EXPECT_EQ(capture.markers[i], i + 1 == capture.payloads.size());
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
      const auto& vp8 = std::get<RTPVideoHeaderVP8>(parsed.video.video_type_header);
      EXPECT_EQ(parsed.video.is_first_packet_in_frame, i == 0);
      EXPECT_EQ(vp8.pictureId, param.descriptor.pictureId);
      EXPECT_EQ(vp8.tl0PicIdx, param.descriptor.tl0PicIdx);
      EXPECT_EQ(vp8.temporalIdx, param.descriptor.temporalIdx);
      // The sync flag is written only beside a temporal index, so a case that sets it without one
      // wouldn't get it back.
      EXPECT_EQ(vp8.layerSync, param.descriptor.layerSync);
      EXPECT_EQ(vp8.keyIdx, param.descriptor.keyIdx);
      EXPECT_EQ(vp8.nonReference, param.descriptor.nonReference);
      // The frame tag and the size stand at the start of the frame, so only the first packet can
      // tell a key frame and its dimensions.
      if (i == 0) {
        const bool key = (frames[f][0] & 1) == 0;
        EXPECT_EQ(parsed.video.frame_type == VideoFrameType::kVideoFrameKey, key);
        // The fixture has a key frame at every fourth position, here frames 0 and 4.
        EXPECT_EQ(key, f % 4 == 0);
        if (key) {
          EXPECT_EQ(parsed.video.width, 320);
          EXPECT_EQ(parsed.video.height, 180);
        }
      }
      assembled.insert(assembled.end(), parsed.payload, parsed.payload + parsed.payload_length);
    }
    EXPECT_EQ(assembled, frames[f]);
  }
}

// The descriptor comes out of the same limit as the data. With all fields set it takes 6 bytes, so
// 1194 of 1200 remain. In the last case it takes 3 (required byte, X byte, T/K byte), which leaves
// 17 of 20, and 15 in the first and last packets.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, Vp8RoundTripTest,
    ::testing::Values(Vp8Case{{1200, 0, 0, 0}, RTPVideoHeaderVP8()},
                      Vp8Case{{1200, 0, 0, 0}, Descriptor(0x1234, 17, 2, true, 5, false)},
                      Vp8Case{{300, 10, 20, 5}, Descriptor(5, kNoTl0PicIdx, kNoTemporalIdx, false, kNoKeyIdx, true)},
                      Vp8Case{{60, 0, 0, 0}, Descriptor(0x7FFF, 255, 0, false, kNoKeyIdx, false)},
                      Vp8Case{{20, 2, 2, 2}, Descriptor(kNoPictureId, kNoTl0PicIdx, 3, false, 31, false)}));

// Each descriptor has one field just outside what it can be sent in: a negative picture id,
// temporal index 4 in two bits, key index 32 in five bits and TL0PICIDX 300 in one byte. The
// packetizer is still created but has no packets.
TEST(RtpPacketizerVp8Test, RefusesDescriptorFieldsOutOfRange) {
  const Bytes frame(100, 0x10);
  for (const RTPVideoHeaderVP8& vp8 :
       {Descriptor(-5, kNoTl0PicIdx, kNoTemporalIdx, false, kNoKeyIdx, false),
        Descriptor(kNoPictureId, kNoTl0PicIdx, 4, false, kNoKeyIdx, false),
        Descriptor(kNoPictureId, kNoTl0PicIdx, kNoTemporalIdx, false, 32, false),
        Descriptor(kNoPictureId, 300, kNoTemporalIdx, false, kNoKeyIdx, false)}) {
    RTPVideoHeader header;
    header.video_type_header = vp8;
    EXPECT_EQ(RtpPacketizer::Create(kVideoCodecVP8, frame, Limits(), header, nullptr)->NumPackets(), 0u);
  }
  // A descriptor that leaves no room for data.
  EXPECT_EQ(RtpPacketizer::Create(kVideoCodecVP8, frame, Limits{1, 0, 0, 0}, RTPVideoHeader(), nullptr)->NumPackets(),
            0u);
}

// First byte 0x90 sets X and S, and the second announces fields that the payload then ends
// without. The bad start code case has all 10 header bytes behind its descriptor, so it fails on
// 0x2b in place of 0x2a and not on its length.
TEST(RtpDepacketizerVp8Test, RefusesMalformedPayloads) {
  const struct {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"empty", {}},
      {"descriptor only", {0x10}},
      {"X without its byte", {0x90}},
      {"I without picture id", {0x90, 0x80}},
      {"M without the second byte", {0x90, 0x80, 0x80}},
      {"L without TL0PICIDX", {0x90, 0x40}},
      {"T without its byte", {0x90, 0x20}},
      {"K without its byte", {0x90, 0x10}},
      {"full descriptor, no data", {0x90, 0xF0, 0x81, 0x02, 0x03, 0x44}},
      {"key frame with a bad start code", {0x10, 0x00, 0x00, 0x00, 0x9d, 0x01, 0x2b, 0x40, 0x01, 0xb4, 0x00}},
      {"key frame too short", {0x10, 0x00, 0x00, 0x00, 0x9d}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpDepacketizerVp8 depacketizer;
    RtpDepacketizer::ParsedPayload parsed;
    EXPECT_FALSE(depacketizer.Parse(&parsed, c.payload.data(), c.payload.size()));
  }
}

TEST(RtpDepacketizerVp8Test, ReadsTheShortPictureIdAndLaterPartitions) {
  RtpDepacketizerVp8 depacketizer;
  RtpDepacketizer::ParsedPayload parsed;
  // The packetizer writes only the 15-bit form, so the round trip never reaches this one.
  const Bytes seven_bit = {0x90, 0x80, 0x55, 0x01};  // Delta frame (P bit set), 7-bit picture id.
  ASSERT_TRUE(depacketizer.Parse(&parsed, seven_bit.data(), seven_bit.size()));
  EXPECT_EQ(std::get<RTPVideoHeaderVP8>(parsed.video.video_type_header).pictureId, 0x55);
  EXPECT_TRUE(parsed.video.is_first_packet_in_frame);
  EXPECT_EQ(parsed.video.frame_type, VideoFrameType::kVideoFrameDelta);
  // The data byte 0x00 would look like a key frame tag, and one too short to be valid. Parse
  // succeeds only because it doesn't look for a tag outside the frame's start.
  const Bytes partition_one = {0x11, 0x00};  // S set, but partition 1: not the frame's start.
  ASSERT_TRUE(depacketizer.Parse(&parsed, partition_one.data(), partition_one.size()));
  EXPECT_FALSE(parsed.video.is_first_packet_in_frame);
}

// An unsupported codec, or none at all, gives a null pointer and not an object without packets.
TEST(RtpFormatTest, CreateKnowsH264AndVp8Only) {
  EXPECT_TRUE(RtpDepacketizer::Create(kVideoCodecH264));
  EXPECT_TRUE(RtpDepacketizer::Create(kVideoCodecVP8));
  EXPECT_FALSE(RtpDepacketizer::Create(kVideoCodecAV1));
  const Bytes frame(10, 1);
  EXPECT_FALSE(RtpPacketizer::Create(kVideoCodecVP9, frame, Limits(), RTPVideoHeader(), nullptr));
  EXPECT_FALSE(RtpPacketizer::Create(std::nullopt, frame, Limits(), RTPVideoHeader(), nullptr));
}

}  // namespace
}  // namespace webrtc
