// The H.265 payload format: what the packetizer sends for a frame within the limits, what the depacketizer
// makes of single NAL unit packets, aggregation packets and fragmentation units, and the libx265 fixtures
// (test/fixtures/video/make_h265_fixtures.sh) cut into packets and put back together byte for byte.
#include "modules/rtp_rtcp/source/rtp_format_h265.h"

#include <fstream>
#include <iterator>
#include <string>

#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {
namespace {

using h265_test::Bytes;
using Limits = RtpPacketizer::PayloadSizeLimits;

// Joins byte strings, so that a test can write headers and data apart.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A NAL unit of `size` bytes: the header of `type`, then a counting pattern.
Bytes FakeNalu(uint8_t type, size_t size) {
  Bytes nalu = h265_test::NaluHeader(type);
  // The step of 7 is odd, so 256 bytes in a row are all different and a lost, doubled or shifted
  // fragment shows up in a comparison.
  for (size_t i = nalu.size(); i < size; ++i) nalu.push_back(static_cast<uint8_t>(i * 7 + 1));
  // Matters only when `size` is smaller than the header, which is then cut short.
  nalu.resize(size);
  return nalu;
}

// An owned copy of what NextPacket() wrote, since the RTP packet is reused for the next one.
struct Packet {
  Bytes payload;
  bool marker;
};

// Sends a frame through RtpPacketizer::Create() and collects every packet. An empty result means
// that the frame was refused.
std::vector<Packet> Packetize(const std::vector<Bytes>& nalus, const Limits& limits,
                              H265PacketizationMode mode = H265PacketizationMode::NonInterleaved) {
  // The frame as an encoder hands it over: Annex B with a fragmentation header.
  Bytes frame;
  RTPFragmentationHeader fragmentation;
  fragmentation.Resize(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    frame.insert(frame.end(), {0, 0, 0, 1});
    // The offset is taken after the start code, so it points at the NAL unit header: 4 for the
    // first unit, and 1008 for the second if the first has 1000 bytes.
    fragmentation.fragmentationOffset[i] = frame.size();
    fragmentation.fragmentationLength[i] = nalus[i].size();
    frame.insert(frame.end(), nalus[i].begin(), nalus[i].end());
  }
  RTPVideoHeader header;
  header.codec = kVideoCodecH265;
  header.video_type_header.emplace<RTPVideoHeaderH265>().packetization_mode = mode;
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::Create(kVideoCodecH265, frame, limits, header, &fragmentation);
  // EXPECT and an explicit return, because gtest's ASSERT macros work only in functions that
  // return void.
  EXPECT_TRUE(packetizer);
  std::vector<Packet> packets;
  if (!packetizer) return packets;
  // Read before the loop, as the count falls with each packet fetched.
  const size_t expected = packetizer->NumPackets();
  RtpPacketToSend packet(nullptr, 70000);
  while (packetizer->NextPacket(&packet)) {
    packets.push_back({Bytes(packet.payload().begin(), packet.payload().end()), packet.Marker()});
  }
  EXPECT_EQ(packets.size(), expected);
  return packets;
}

// The outcome of one Parse() with the data copied out, so it outlives both the payload and the
// depacketizer.
struct Parsed {
  bool ok = false;
  RTPVideoHeader video;
  Bytes data;
  // Throws when `video` has no H.265 part, so `ok` has to be checked first.
  const RTPVideoHeaderH265& h265() const { return std::get<RTPVideoHeaderH265>(video.video_type_header); }
};

// Takes the depacketizer from the caller, for tests that feed it several packets in a row.
Parsed Depacketize(RtpDepacketizer* depacketizer, const Bytes& payload) {
  RtpDepacketizer::ParsedPayload parsed;
  Parsed out;
  out.ok = depacketizer->Parse(&parsed, payload.data(), payload.size());
  if (out.ok) {
    out.video = parsed.video;
    // Copied at once: a first fragment's data lies in the depacketizer's buffer and is lost with
    // the next Parse().
    out.data.assign(parsed.payload, parsed.payload + parsed.payload_length);
  }
  return out;
}

// For packets that stand alone; a new depacketizer is used each time.
Parsed Depacketize(const Bytes& payload) {
  RtpDepacketizerH265 depacketizer;
  return Depacketize(&depacketizer, payload);
}

// The NAL units the packets carry, from single NAL unit packets and fragmentation units.
std::vector<Bytes> Reassemble(const std::vector<Packet>& packets) {
  std::vector<Bytes> nalus;
  RtpDepacketizerH265 depacketizer;
  for (const Packet& packet : packets) {
    const Parsed parsed = Depacketize(&depacketizer, packet.payload);
    EXPECT_TRUE(parsed.ok);
    if (!parsed.ok) return {};
    // The flag is set for single NAL units and for fragments with the start bit, so here it means
    // that a new NAL unit begins. Anything else is added to the unit before it.
    if (parsed.video.is_first_packet_in_frame) {
      nalus.push_back(parsed.data);
    } else if (!nalus.empty()) {
      nalus.back().insert(nalus.back().end(), parsed.data.begin(), parsed.data.end());
    }
  }
  return nalus;
}

TEST(RtpPacketizerH265, ANaluThatFitsGoesWholeInOnePacket) {
  const Bytes nalu = FakeNalu(H265::kIdrWRadl, 1000);
  // The four limits are the maximum payload, then the reductions for the first, the last and a
  // single packet.
  const std::vector<Packet> packets = Packetize({nalu}, Limits{1200, 0, 0, 0});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].payload, nalu);
  EXPECT_TRUE(packets[0].marker);
}

TEST(RtpPacketizerH265, ALargerNaluIsFragmented) {
  const Bytes nalu = FakeNalu(H265::kIdrWRadl, 1000);
  const std::vector<Packet> packets = Packetize({nalu}, Limits{400, 0, 0, 0});
  // Of 1000 bytes 998 are data, and a packet takes 400 - 3 = 397 of them, so two packets are too
  // few and three suffice.
  ASSERT_EQ(packets.size(), 3u);
  size_t data = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Bytes& p = packets[i].payload;
    ASSERT_GT(p.size(), 3u);
    EXPECT_LE(p.size() - 3, 397u);
    data += p.size() - 3;
    // 0x62 is type 49 shifted left by one, with F and the high LayerId bit both 0 as in the unit's
    // own 0x26.
    EXPECT_EQ(p[0], 0x62);
    EXPECT_EQ(p[1], 0x01);
    EXPECT_EQ((p[2] & 0x80) != 0, i == 0) << i;
    EXPECT_EQ((p[2] & 0x40) != 0, i + 1 == packets.size()) << i;
    EXPECT_EQ(packets[i].marker, i + 1 == packets.size()) << i;
  }
  // Two less than the unit, as its header is not sent as data.
  EXPECT_EQ(data, 998u);
  EXPECT_EQ(Reassemble(packets), std::vector<Bytes>{nalu});
}

TEST(RtpPacketizerH265, FuHeadersKeepTheUnitsLayerAndTemporalId) {
  // F 0, type 19, LayerId 0, TID 1: 0x26 0x01.
  const Bytes nalu = FakeNalu(H265::kIdrWRadl, 30);
  ASSERT_EQ(nalu[0], 0x26);
  const std::vector<Packet> packets = Packetize({nalu}, Limits{13, 0, 0, 0});
  // 28 data bytes at 13 - 3 = 10 per packet make three fragments: one with the start bit, one with
  // neither and one with the end bit.
  ASSERT_EQ(packets.size(), 3u);
  // Type 19 is 0x13; the start bit makes it 0x93 and the end bit 0x53.
  const uint8_t fu_headers[] = {0x93, 0x13, 0x53};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].payload[0], 0x62);
    EXPECT_EQ(packets[i].payload[1], 0x01);
    EXPECT_EQ(packets[i].payload[2], fu_headers[i]);
  }
  // The high LayerId bit and TID 3 (header 0x27 0x03) go into the payload header too.
  Bytes layered = nalu;
  // 0x27 is still type 19, but with its lowest bit set. That bit must come through as 0x63 in the
  // payload header, while the type moves to the FU header.
  layered[0] = 0x27;
  layered[1] = 0x03;
  const std::vector<Packet> more = Packetize({layered}, Limits{20, 0, 0, 0});
  ASSERT_GE(more.size(), 2u);
  EXPECT_EQ(more[0].payload[0], 0x63);
  EXPECT_EQ(more[0].payload[1], 0x03);
  EXPECT_EQ(Reassemble(more), std::vector<Bytes>{layered});
}

// All four units would fit together in 1200 bytes if they were aggregated; four packets in both
// modes show that they are not.
TEST(RtpPacketizerH265, SmallUnitsAreNeverAggregated) {
  const std::vector<Bytes> frame = {h265_test::Vps(), h265_test::Sps(), h265_test::Pps(),
                                    h265_test::Slice(h265_test::TestSlice())};
  for (H265PacketizationMode mode : {H265PacketizationMode::NonInterleaved, H265PacketizationMode::SingleNalUnit}) {
    const std::vector<Packet> packets = Packetize(frame, Limits{1200, 0, 0, 0}, mode);
    ASSERT_EQ(packets.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(packets[i].payload, frame[i]);
      EXPECT_EQ(packets[i].marker, i == 3);
    }
  }
}

TEST(RtpPacketizerH265, ReductionsFallOnTheFramesFirstAndLastPackets) {
  struct Case {
    const char* name;
    std::vector<size_t> nalu_sizes;
    Limits limits;
  };
  // With 1000 bytes and a single-packet reduction of 50, the first case no longer fits whole and
  // is fragmented. In the third, 950 exceeds both 1000 - 100 and 1000 - 200, so the outer units
  // are split and the middle one of 700 goes whole.
  const Case cases[] = {
      {"one unit, single-packet reduction", {1000}, Limits{1000, 0, 0, 50}},
      {"one fragmented unit, first and last reductions", {3000}, Limits{1000, 100, 200, 50}},
      {"three units, first and last reductions", {950, 700, 950}, Limits{1000, 100, 200, 0}},
      {"three fragmented units", {2500, 2500, 2500}, Limits{1000, 300, 300, 0}},
      {"a small unit between large ones", {2500, 10, 2500}, Limits{1000, 900, 900, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frame;
    for (size_t size : c.nalu_sizes) frame.push_back(FakeNalu(H265::kTrailR, size));
    const std::vector<Packet> packets = Packetize(frame, c.limits);
    ASSERT_FALSE(packets.empty());
    for (size_t i = 0; i < packets.size(); ++i) {
      // The allowance is worked out anew from the packet's place in the frame, while the
      // packetizer goes by the NAL unit's place. The two must agree for every packet.
      int capacity = c.limits.max_payload_len;
      if (packets.size() == 1) {
        capacity -= c.limits.single_packet_reduction_len;
      } else if (i == 0) {
        capacity -= c.limits.first_packet_reduction_len;
      } else if (i + 1 == packets.size()) {
        capacity -= c.limits.last_packet_reduction_len;
      }
      EXPECT_LE(static_cast<int>(packets[i].payload.size()), capacity) << i;
    }
    // Staying within the limits is not enough; the units must also come back unchanged and in
    // order.
    EXPECT_EQ(Reassemble(packets), frame);
  }
}

// A frame missing one of its NAL units would decode wrongly or not at all: it is not sent.
TEST(RtpPacketizerH265, AFrameWithAUnitThatFitsNoPacketIsNotSent) {
  struct Case {
    const char* name;
    std::vector<size_t> nalu_sizes;
    Limits limits;
  };
  // In the first case 3 - 3 leaves no room for data. In the second the unit is nothing but a
  // header, which cannot be fragmented. In the third the 10-byte unit is queued before the other
  // one fails, so it has to be dropped again.
  const Case cases[] = {
      {"no room behind the FU headers", {10, 50}, Limits{3, 0, 0, 0}},
      {"a 2-byte unit larger than the packet", {2}, Limits{1, 0, 0, 0}},
      {"the last packet's reduction takes all its room", {10, 500}, Limits{100, 0, 100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frame;
    for (size_t size : c.nalu_sizes) frame.push_back(FakeNalu(H265::kTrailR, size));
    // Packetize() also checks that NumPackets() was 0 for these frames.
    EXPECT_TRUE(Packetize(frame, c.limits).empty());
  }
}

TEST(RtpPacketizerH265, WithoutAFragmentationHeaderTheUnitsAreFoundInAnnexB) {
  const std::vector<Bytes> nalus = {h265_test::Vps(), h265_test::Sps(), FakeNalu(H265::kCra, 3000)};
  const Bytes frame = h265_test::AnnexB(nalus);
  RTPVideoHeader header;  // Without an H.265 part: the default mode.
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::Create(kVideoCodecH265, frame, Limits{1200, 0, 0, 0}, header, nullptr);
  ASSERT_TRUE(packetizer);
  std::vector<Packet> packets;
  RtpPacketToSend packet(nullptr, 2000);
  while (packetizer->NextPacket(&packet)) packets.push_back({Bytes(packet.payload().begin(), packet.payload().end()), packet.Marker()});
  // One packet each for VPS and SPS, and three for the CRA unit, whose 2998 data bytes go at most
  // 1197 to a packet.
  EXPECT_EQ(packets.size(), 5u);
  EXPECT_EQ(Reassemble(packets), nalus);
}

TEST(RtpDepacketizerH265, FirstFragmentGetsItsNaluHeaderBack) {
  const Bytes data = {0xA0, 0x55, 0x66};  // Slice header: first slice, no_output_of_prior_pics 0, PPS id 0.
  Bytes payload = Concat({{0x62, 0x01, 0x93}, data});
  const Bytes received = payload;
  RtpDepacketizerH265 depacketizer;
  const Parsed first = Depacketize(&depacketizer, payload);
  ASSERT_TRUE(first.ok);
  // The three bytes 62 01 93 give way to the unit's own header 26 01, where 0x26 is type 19
  // shifted left by one.
  EXPECT_EQ(first.data, Concat({{0x26, 0x01}, data}));
  // The header is rebuilt in the depacketizer's buffer, so the received bytes must be the same as
  // before.
  EXPECT_EQ(payload, received);
  EXPECT_EQ(first.video.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(first.video.is_first_packet_in_frame);
  EXPECT_EQ(first.video.codec, kVideoCodecH265);
  EXPECT_EQ(first.h265().packetization_type, kH265FU);
  EXPECT_EQ(first.h265().nalu_type, H265::kIdrWRadl);
  ASSERT_EQ(first.h265().nalus_length, 1u);
  EXPECT_EQ(first.h265().nalus[0].type, H265::kIdrWRadl);
  EXPECT_EQ(first.h265().nalus[0].pps_id, 0);
  // A slice names only its PPS; -1 stands for an id that was not found.
  EXPECT_EQ(first.h265().nalus[0].sps_id, -1);

  // Without the start bit the data comes back bare and no NAL unit is listed, yet the frame is
  // still key because the FU header repeats the type.
  const Parsed middle = Depacketize(&depacketizer, Concat({{0x62, 0x01, 0x13}, data}));
  ASSERT_TRUE(middle.ok);
  EXPECT_EQ(middle.data, data);
  EXPECT_FALSE(middle.video.is_first_packet_in_frame);
  EXPECT_EQ(middle.h265().nalus_length, 0u);
  EXPECT_EQ(middle.video.frame_type, VideoFrameType::kVideoFrameKey);

  // A TRAIL_R fragment is a delta frame; F and the high LayerId bit come back from the payload header.
  const Parsed trail = Depacketize(&depacketizer, Concat({{0xE3, 0x02, 0x81}, data}));
  ASSERT_TRUE(trail.ok);
  // 0xE3 & 0x81 gives 0x81 and type 1 shifted left gives 0x02, together 0x83.
  EXPECT_EQ(trail.data, Concat({{0x83, 0x02}, data}));
  EXPECT_EQ(trail.video.frame_type, VideoFrameType::kVideoFrameDelta);
}

TEST(RtpDepacketizerH265, TruncatedFragmentationUnits) {
  // One and two bytes end before the FU header and are refused; three bytes are the shortest
  // fragment accepted.
  EXPECT_FALSE(Depacketize({0x62}).ok);
  EXPECT_FALSE(Depacketize({0x62, 0x01}).ok);
  const Parsed empty_fragment = Depacketize({0x62, 0x01, 0x13});
  ASSERT_TRUE(empty_fragment.ok);
  EXPECT_TRUE(empty_fragment.data.empty());
  // A first fragment without a slice header: kept, with no PPS id.
  const Parsed bare_first = Depacketize({0x62, 0x01, 0x93});
  ASSERT_TRUE(bare_first.ok);
  // Only the rebuilt header is left, as there was no data behind the FU header.
  EXPECT_EQ(bare_first.data, (Bytes{0x26, 0x01}));
  EXPECT_EQ(bare_first.h265().nalus[0].pps_id, -1);
  EXPECT_FALSE(Depacketize({}).ok);
}

TEST(RtpDepacketizerH265, AggregationPacketsCarryTheirUnitsIds) {
  // The ids 1, 2 and 3 differ, so a mix-up between the VPS, SPS and PPS fields would be seen.
  h265_test::TestSps sps;
  sps.vps_id = 1;
  sps.id = 2;
  sps.conformance_window = true;
  sps.conf_right = 2;
  sps.conf_bottom = 2;
  h265_test::TestPps pps;
  pps.id = 3;
  pps.sps_id = 2;
  h265_test::TestSlice idr;
  idr.nalu_type = H265::kIdrNLp;
  idr.pps_id = 3;
  const std::vector<Bytes> nalus = {h265_test::Vps(1), h265_test::Sps(sps), h265_test::Pps(pps),
                                    h265_test::Slice(idr, sps, pps)};
  // 0x60 is type 48, the aggregation packet, shifted left by one. Each unit follows behind its
  // size, high byte first.
  Bytes ap = {0x60, 0x01};
  for (const Bytes& nalu : nalus) {
    ap.push_back(static_cast<uint8_t>(nalu.size() >> 8));
    ap.push_back(static_cast<uint8_t>(nalu.size()));
    ap.insert(ap.end(), nalu.begin(), nalu.end());
  }
  const Parsed parsed = Depacketize(ap);
  ASSERT_TRUE(parsed.ok);
  // The payload comes back whole, with its header and the length fields.
  EXPECT_EQ(parsed.data, ap);
  EXPECT_TRUE(parsed.video.is_first_packet_in_frame);
  EXPECT_EQ(parsed.video.frame_type, VideoFrameType::kVideoFrameKey);
  // The conformance window takes 2 * 2 pixels off each dimension: 176 becomes 172 and 104 becomes
  // 100.
  EXPECT_EQ(parsed.video.width, 172);
  EXPECT_EQ(parsed.video.height, 100);
  EXPECT_EQ(parsed.h265().packetization_type, kH265AP);
  EXPECT_EQ(parsed.h265().nalu_type, H265::kAp);
  ASSERT_EQ(parsed.h265().nalus_length, 4u);
  // The columns are type, VPS id, SPS id and PPS id, with -1 where the unit does not carry that
  // id.
  const int expected[4][4] = {{32, 1, -1, -1}, {33, 1, 2, -1}, {34, -1, 2, 3}, {20, -1, -1, 3}};
  for (size_t i = 0; i < 4; ++i) {
    const H265NaluInfo& info = parsed.h265().nalus[i];
    EXPECT_EQ((std::vector<int>{info.type, info.vps_id, info.sps_id, info.pps_id}),
              (std::vector<int>(expected[i], expected[i] + 4)))
        << i;
  }
}

TEST(RtpDepacketizerH265, MalformedAggregationPackets) {
  struct Case {
    const char* name;
    Bytes payload;
    bool ok;
  };
  const Bytes trail = {0x02, 0x01, 0xA0};
  // The failures stop at different checks. A size that is too long or a byte left over fails while
  // the lengths are walked, and four bytes are too short to start with. A unit of one or zero
  // bytes passes the walk but is shorter than a NAL unit header. A nested AP or FU is found by its
  // type.
  const Case cases[] = {
      {"one unit", Concat({{0x60, 0x01, 0x00, 0x03}, trail}), true},
      {"two units", Concat({{0x60, 0x01, 0x00, 0x03}, trail, {0x00, 0x03}, trail}), true},
      {"last size one byte too long", Concat({{0x60, 0x01, 0x00, 0x03}, trail, {0x00, 0x04}, trail}), false},
      {"one byte left over", Concat({{0x60, 0x01, 0x00, 0x03}, trail, {0x00}}), false},
      {"5 bytes holding a 1-byte unit", {0x60, 0x01, 0x00, 0x01, 0x02}, false},
      {"header alone", {0x60, 0x01, 0x00, 0x00}, false},
      {"zero-length unit", Concat({{0x60, 0x01, 0x00, 0x03}, trail, {0x00, 0x00}}), false},
      {"holding an FU", Concat({{0x60, 0x01, 0x00, 0x03}, {0x62, 0x01, 0x93}}), false},
      {"holding an AP", Concat({{0x60, 0x01, 0x00, 0x03}, {0x60, 0x01, 0x00}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Depacketize(c.payload).ok, c.ok);
  }
}

TEST(RtpDepacketizerH265, AnAggregationPacketOfElevenUnitsDescribesTen) {
  Bytes ap = {0x60, 0x01};
  // Each round adds a size of 3 and a three-byte TRAIL_R unit.
  for (int i = 0; i < 11; ++i) ap.insert(ap.end(), {0x00, 0x03, 0x02, 0x01, 0xA0});
  const Parsed parsed = Depacketize(ap);
  ASSERT_TRUE(parsed.ok);
  // The eleventh unit gets no description, but the packet is accepted and its data stays complete.
  EXPECT_EQ(parsed.h265().nalus_length, 10u);
  EXPECT_EQ(parsed.data, ap);
}

TEST(RtpDepacketizerH265, SingleNaluPackets) {
  h265_test::TestSlice cra;
  cra.nalu_type = H265::kCra;
  cra.pps_id = 7;
  // The same slice with another type: it has PPS id 7 as well, but the depacketizer does not read
  // it for BLA.
  h265_test::TestSlice bla = cra;
  bla.nalu_type = H265::kBlaWLp;
  h265_test::TestSlice trail;
  trail.pps_id = 9;
  h265_test::TestSps broken_sps;
  Bytes sps_cut = h265_test::Sps(broken_sps);
  // Cut short so that the SPS can no longer be parsed, while its NAL unit header is still there.
  sps_cut.resize(8);
  struct Case {
    const char* name;
    Bytes payload;
    bool key;
    int vps_id, sps_id, pps_id;
    // Stays 0 unless an SPS was parsed, so most cases leave it out.
    int width = 0;
  };
  const Case cases[] = {
      {"CRA", h265_test::Slice(cra), true, -1, -1, 7},
      {"BLA is not tested as a key frame", h265_test::Slice(bla), false, -1, -1, -1},
      {"TRAIL_R", h265_test::Slice(trail), false, -1, -1, 9},
      {"VPS", h265_test::Vps(4), false, 4, -1, -1},
      {"SPS", h265_test::Sps(), true, 0, 0, -1, 176},
      {"an SPS that does not parse still marks a key frame", sps_cut, true, -1, -1, -1},
      {"PPS", h265_test::Pps(), false, -1, 0, 0},
      {"prefix SEI", FakeNalu(H265::kPrefixSei, 20), false, -1, -1, -1},
      {"reserved type 50", FakeNalu(50, 20), false, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = Depacketize(c.payload);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.data, c.payload);
    EXPECT_TRUE(parsed.video.is_first_packet_in_frame);
    EXPECT_EQ(parsed.video.frame_type == VideoFrameType::kVideoFrameKey, c.key);
    EXPECT_EQ(parsed.h265().packetization_type, kH265SingleNalu);
    EXPECT_EQ(parsed.h265().nalu_type, H265::ParseNaluType(c.payload[0]));
    ASSERT_EQ(parsed.h265().nalus_length, 1u);
    EXPECT_EQ(parsed.h265().nalus[0].vps_id, c.vps_id);
    EXPECT_EQ(parsed.h265().nalus[0].sps_id, c.sps_id);
    EXPECT_EQ(parsed.h265().nalus[0].pps_id, c.pps_id);
    EXPECT_EQ(parsed.video.width, c.width);
  }
  // One byte is shorter than a NAL unit header.
  EXPECT_FALSE(Depacketize({0x02}).ok);
  // The table holds only widths, so the height is checked here.
  EXPECT_EQ(Depacketize(h265_test::Sps()).video.height, 104);
}

// A file that cannot be opened gives an empty result and no error of its own.
Bytes ReadFixture(const std::string& name) {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RtpFormatH265, LibX265FramesRoundTrip) {
  // The sets cover large and small packets, all three reductions at once, and a maximum of 64,
  // which leaves 61 data bytes per fragment.
  const Limits limits_cases[] = {{1200, 0, 0, 0}, {300, 0, 0, 0}, {500, 40, 80, 20}, {64, 0, 0, 0}};
  for (const char* name : {"h265_main_ip.h265", "h265_main10_ip.h265", "h265_main_b.h265"}) {
    SCOPED_TRACE(name);
    const std::vector<h265_test::AccessUnit> units = h265_test::SplitAccessUnits(ReadFixture(name));
    // Guards against a fixture that is absent or too short, with which the loops below would check
    // little or nothing.
    ASSERT_GE(units.size(), 8u);
    for (const Limits& limits : limits_cases) {
      SCOPED_TRACE(limits.max_payload_len);
      for (const h265_test::AccessUnit& unit : units) {
        const std::vector<Packet> packets = Packetize(unit.nalus, limits);
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets.back().marker);
        // ASSERT ends the test at the first frame that differs, as the same fault would likely
        // repeat for the frames after it.
        ASSERT_EQ(Reassemble(packets), unit.nalus);
      }
    }
  }
}

}  // namespace
}  // namespace webrtc
