/*
 * Runs RTP payloads through the real H.265 depacketizer and then the tracker, and checks the
 * returned action, the rewritten bytes and the picture size. Ap and Fus build aggregation and
 * fragmentation packets from whole NAL units, and the fixture's Track feeds one payload through
 * both stages and leaves the result in packet_ for Output to read. The tracker remembers parameter
 * sets between calls, so the order of Track calls matters, and cases that need a clean start
 * assign a new tracker.
 */
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"

#include "client/config/config_test_util.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_format_h265.h"

namespace webrtc {
namespace video_coding {
namespace {

using h265_test::Bytes;
using Action = H265VpsSpsPpsTracker::PacketAction;

// Aggregation packet: a 2-byte payload header whose type is 48 (0x60 >> 1), then each unit behind
// its 16-bit big-endian size, so a unit of 300 bytes gets 0x01 0x2C.
Bytes Ap(const std::vector<Bytes>& nalus) {
  Bytes ap = {0x60, 0x01};
  for (const Bytes& nalu : nalus) {
    ap.push_back(static_cast<uint8_t>(nalu.size() >> 8));
    ap.push_back(static_cast<uint8_t>(nalu.size()));
    ap.insert(ap.end(), nalu.begin(), nalu.end());
  }
  return ap;
}

// FU packets of one NAL unit, `fragments` of them.
std::vector<Bytes> Fus(const Bytes& nalu, size_t fragments) {
  // The 2-byte NAL header is not copied, as the FU headers carry what is needed to rebuild it.
  // Each fragment begins where the previous one ended, so integer division loses no byte: 300
  // bytes in 3 fragments give the ranges 2-101, 101-200 and 200-300, end excluded.
  std::vector<Bytes> packets;
  const size_t data = nalu.size() - 2;
  for (size_t i = 0; i < fragments; ++i) {
    const size_t begin = 2 + data * i / fragments, end = 2 + data * (i + 1) / fragments;
    // The payload header keeps the unit's outer bits but takes type 49. The third byte holds the
    // start bit, the end bit and the original type: for an IDR_W_RADL (19) the fragments carry
    // 0x93, 0x13 and 0x53.
    Bytes p = {static_cast<uint8_t>((nalu[0] & 0x81) | (49 << 1)), nalu[1],
               static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == fragments ? 0x40 : 0) | (nalu[0] >> 1))};
    p.insert(p.end(), nalu.begin() + begin, nalu.begin() + end);
    packets.push_back(p);
  }
  return packets;
}

class H265TrackerTest : public ::testing::Test {
 protected:
  // Depacketizes `payload` and runs the tracker on it; the packet as the tracker left it in `packet_`.
  Action Track(const Bytes& payload) {
    // A payload the depacketizer refuses fails the test here, so malformed packets have to reach
    // the tracker another way. The constants given to the packet are the same for each call,
    // because the tracker reads just the video header and the payload.
    RtpDepacketizerH265 depacketizer;
    RtpDepacketizer::ParsedPayload parsed;
    EXPECT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
    packet_ = PacketBuffer::Packet(1, 3000, false, parsed.video);
    packet_.video_payload.SetData(parsed.payload, parsed.payload_length);
    return tracker_.CopyAndFixBitstream(&packet_);
  }
  Bytes Output() const { return Bytes(packet_.video_payload.cdata(), packet_.video_payload.cdata() + packet_.video_payload.size()); }

  // Cropping makes the picture size differ from the coded size: the expected 172x100 cannot be a
  // coded size, as neither number is a multiple of 8, so the tests also show that the window is
  // applied.
  h265_test::TestSps sps_ = [] {
    h265_test::TestSps sps;
    sps.conformance_window = true;
    sps.conf_right = 2;
    sps.conf_bottom = 2;
    return sps;
  }();
  const Bytes vps_ = h265_test::Vps();
  // Built from sps_, which has to be declared first because members are initialized in declaration
  // order.
  const Bytes sps_nalu_ = h265_test::Sps(sps_);
  const Bytes pps_ = h265_test::Pps();
  const Bytes idr_ = h265_test::Slice([] {
    h265_test::TestSlice slice;
    slice.nalu_type = H265::kIdrWRadl;
    return slice;
  }());
  H265VpsSpsPpsTracker tracker_;
  PacketBuffer::Packet packet_;
  zrtc::testing_util::LogCapture log_;
};

// Sets that arrived in band are remembered by id only, so the IDR comes out with nothing but its
// own start code, and its size comes from the SPS tracked before it.
TEST_F(H265TrackerTest, ParameterSetsInSingleNaluPacketsBeforeTheIdr) {
  for (const Bytes& set : {vps_, sps_nalu_, pps_}) {
    EXPECT_EQ(Track(set), H265VpsSpsPpsTracker::kInsert);
    EXPECT_EQ(Output(), h265_test::AnnexB({set}));
  }
  EXPECT_EQ(Track(idr_), H265VpsSpsPpsTracker::kInsert);
  EXPECT_EQ(Output(), h265_test::AnnexB({idr_}));
  EXPECT_EQ(packet_.video_header.width, 172);
  EXPECT_EQ(packet_.video_header.height, 100);
}

TEST_F(H265TrackerTest, MissingParameterSetsAskForAKeyFrame) {
  struct Case {
    const char* name;
    std::vector<Bytes> before;
    const char* warning;
  };
  // The lookup goes PPS, SPS, VPS and stops at the first one missing; each case leaves out a
  // single set, so each reaches a different warning.
  const Case cases[] = {
      {"no PPS", {vps_, sps_nalu_}, "No PPS with id << 0 received"},
      {"no SPS", {vps_, pps_}, "No SPS with id << 0 received"},
      {"no VPS", {sps_nalu_, pps_}, "No VPS with id 0 received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker_ = H265VpsSpsPpsTracker();
    for (const Bytes& set : c.before) EXPECT_EQ(Track(set), H265VpsSpsPpsTracker::kInsert);
    // Cleared so that a warning from an earlier step cannot satisfy the check below.
    log_.clear();
    EXPECT_EQ(Track(idr_), H265VpsSpsPpsTracker::kRequestKeyframe);
    EXPECT_TRUE(log_.contains(c.warning));
  }
  // A reordered PPS behind the IDR: the IDR was refused, later pictures pass.
  tracker_ = H265VpsSpsPpsTracker();
  EXPECT_EQ(Track(vps_), H265VpsSpsPpsTracker::kInsert);
  EXPECT_EQ(Track(sps_nalu_), H265VpsSpsPpsTracker::kInsert);
  // A refusal does not clear the maps: the VPS and SPS stay known, and the PPS alone is enough to
  // let the next IDR through.
  EXPECT_EQ(Track(idr_), H265VpsSpsPpsTracker::kRequestKeyframe);
  EXPECT_EQ(Track(pps_), H265VpsSpsPpsTracker::kInsert);
  EXPECT_EQ(Track(idr_), H265VpsSpsPpsTracker::kInsert);
  // An IDR slice whose PPS id could not be read.
  EXPECT_EQ(Track({0x28, 0x01}), H265VpsSpsPpsTracker::kRequestKeyframe);
  // The payload just tracked is a bare NAL header of type 20 (0x28 >> 1), IDR_N_LP, with no slice
  // data to read an id from.
  EXPECT_TRUE(log_.contains("No PPS id in IDR nalu."));
}

// No parameter sets are given, so a type that is tested has to be refused and the others have to
// pass.
TEST_F(H265TrackerTest, CraIsTestedLikeAnIdrButBlaIsNot) {
  for (uint8_t type : {H265::kCra, H265::kIdrNLp, H265::kBlaWLp, H265::kBlaNLp, H265::kTrailR}) {
    SCOPED_TRACE(static_cast<int>(type));
    tracker_ = H265VpsSpsPpsTracker();
    h265_test::TestSlice slice;
    slice.nalu_type = type;
    const bool tested = type == H265::kCra || type == H265::kIdrNLp;
    EXPECT_EQ(Track(h265_test::Slice(slice)),
              tested ? H265VpsSpsPpsTracker::kRequestKeyframe : H265VpsSpsPpsTracker::kInsert);
  }
}

TEST_F(H265TrackerTest, OnlyTheFirstFragmentGetsAStartCode) {
  for (const Bytes& set : {vps_, sps_nalu_, pps_}) Track(set);
  Bytes big_idr = idr_;
  // Growing the unit keeps the real slice header at the front, where the PPS id is read; the
  // filler is nonzero, so it cannot look like a start code.
  big_idr.resize(300, 0x5A);
  const std::vector<Bytes> fus = Fus(big_idr, 3);
  Bytes frame;
  for (size_t i = 0; i < fus.size(); ++i) {
    ASSERT_EQ(Track(fus[i]), H265VpsSpsPpsTracker::kInsert) << i;
    const Bytes out = Output();
    EXPECT_EQ(out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 1, i == 0) << i;
    frame.insert(frame.end(), out.begin(), out.end());
  }
  EXPECT_EQ(frame, h265_test::AnnexB({big_idr}));
  // A middle fragment is not a picture's first packet: it passes without any parameter set.
  tracker_ = H265VpsSpsPpsTracker();
  EXPECT_EQ(Track(fus[1]), H265VpsSpsPpsTracker::kInsert);
  // The first fragment of the same picture is checked, and this tracker has seen no sets.
  EXPECT_EQ(Track(fus[0]), H265VpsSpsPpsTracker::kRequestKeyframe);
}

TEST_F(H265TrackerTest, AnAggregationPacketIsUnpacked) {
  const std::vector<Bytes> nalus = {vps_, sps_nalu_, pps_, idr_};
  // The sets and the IDR share one packet; the IDR passes because the sets are listed, and so
  // learned, before it.
  EXPECT_EQ(Track(Ap(nalus)), H265VpsSpsPpsTracker::kInsert);
  EXPECT_EQ(Output(), h265_test::AnnexB(nalus));
  EXPECT_EQ(packet_.video_header.width, 172);

  // What the depacketizer would refuse, the tracker drops: a size one byte past the end, a size field cut
  // off, a size field with nothing behind it.
  const Bytes whole = Ap(nalus);
  const Bytes one_short(whole.begin(), whole.end() - 1);
  Bytes half_size_field = whole;
  half_size_field.push_back(0x00);
  Bytes empty_unit = whole;
  empty_unit.insert(empty_unit.end(), {0x00, 0x05});
  for (const Bytes& broken : {one_short, half_size_field, empty_unit}) {
    // Tracking the intact packet first leaves a header marked as an aggregation packet; the broken
    // bytes are then swapped in behind the depacketizer's back.
    Track(whole);
    packet_.video_payload.SetData(broken.data(), broken.size());
    EXPECT_EQ(tracker_.CopyAndFixBitstream(&packet_), H265VpsSpsPpsTracker::kDrop) << broken.size();
  }
}

TEST_F(H265TrackerTest, OutOfBandParameterSetsGoInFrontOfThePicture) {
  tracker_.InsertVpsSpsPpsNalus(vps_, sps_nalu_, pps_);
  EXPECT_TRUE(log_.contains("Inserted SPS id 0 and PPS id 0 (referencing SPS 0)"));
  EXPECT_EQ(Track(idr_), H265VpsSpsPpsTracker::kInsert);
  EXPECT_EQ(Output(), h265_test::AnnexB({vps_, sps_nalu_, pps_, idr_}));
  EXPECT_EQ(packet_.video_header.width, 172);
  const auto& h265 = std::get<RTPVideoHeaderH265>(packet_.video_header.video_type_header);
  // The slice stays entry 0 and the three prepended sets follow it as entries 1 to 3.
  ASSERT_EQ(h265.nalus_length, 4u);
  EXPECT_EQ(h265.nalus[1].type, H265::kVps);
  EXPECT_EQ(h265.nalus[3].type, H265::kPps);
  EXPECT_EQ(h265.nalus[3].pps_id, 0);
  // Delta pictures get nothing in front.
  EXPECT_EQ(Track(h265_test::Slice(h265_test::TestSlice())), H265VpsSpsPpsTracker::kInsert);
  // The 4 extra bytes are the slice's own start code.
  EXPECT_EQ(Output().size(), h265_test::Slice(h265_test::TestSlice()).size() + 4);
}

TEST_F(H265TrackerTest, BadOutOfBandParameterSetsAreNotStored) {
  struct Case {
    const char* name;
    Bytes vps, sps, pps;
    const char* warning;
  };
  // Ten bytes are enough to pass the size and type checks, so this one is turned away by the
  // parser.
  Bytes cut_sps = sps_nalu_;
  cut_sps.resize(10);
  const Case cases[] = {
      {"short VPS", {0x40}, sps_nalu_, pps_, "VPS size  1 is smaller than 2"},
      {"short PPS", vps_, sps_nalu_, {}, "PPS size  0 is smaller than 2"},
      {"SPS in the VPS's place", sps_nalu_, sps_nalu_, pps_, "SPS Nalu header missing"},
      {"SPS that does not parse", vps_, cut_sps, pps_, "Failed to parse SPS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker_ = H265VpsSpsPpsTracker();
    log_.clear();
    tracker_.InsertVpsSpsPpsNalus(c.vps, c.sps, c.pps);
    EXPECT_TRUE(log_.contains(c.warning));
    // Nothing was stored, so the IDR already fails at its PPS lookup.
    EXPECT_EQ(Track(idr_), H265VpsSpsPpsTracker::kRequestKeyframe);
  }
}

}  // namespace
}  // namespace video_coding
}  // namespace webrtc
