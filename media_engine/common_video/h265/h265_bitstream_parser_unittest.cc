/*
 * Builds H.265 access units from plain descriptions, runs them through H265BitstreamParser and
 * checks the QP reported for the last slice. Most tests fill a Stream and hand it to Qp(), which
 * writes the units and parses them. Tests of return codes and of kept state hold one parser
 * instead, feed it parameter sets through ParseBitstream() and may pass a bare slice unit to
 * ParseNonParameterSetNalu(). slice_qp_delta comes behind the other fields walked, so a field read
 * with the wrong width or presence tends to show up as a wrong or absent QP.
 */
#include "common_video/h265/h265_bitstream_parser.h"

#include "client/config/config_test_util.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

using h265_test::AnnexB;
using h265_test::Bytes;
using h265_test::TestLongTerm;
using h265_test::TestPps;
using h265_test::TestRps;
using h265_test::TestSlice;
using h265_test::TestSps;
using zrtc::testing_util::LogCapture;

// The slices are written against this same SPS and PPS, so a case that changes a parameter set
// changes the slice header layout with it.
struct Stream {
  TestSps sps;
  TestPps pps;
  std::vector<TestSlice> slices;
};

// The QP after parsing parameter sets and slices in one access unit.
std::optional<int> Qp(const Stream& s) {
  std::vector<Bytes> nalus = {h265_test::Vps(), h265_test::Sps(s.sps), h265_test::Pps(s.pps)};
  for (const TestSlice& slice : s.slices) nalus.push_back(h265_test::Slice(slice, s.sps, s.pps));
  const Bytes au = AnnexB(nalus);
  // A new parser for each call, so no parameter set or QP is left over from another case.
  H265BitstreamParser parser;
  parser.ParseBitstream(au.data(), au.size());
  return parser.GetLastSliceQp();
}

TestSlice Idr(int32_t qp_delta) {
  TestSlice slice;
  slice.nalu_type = H265::kIdrWRadl;
  slice.qp_delta = qp_delta;
  return slice;
}

TestSlice PSlice(int32_t qp_delta) {
  TestSlice slice;
  slice.slice_type = 1;
  // One earlier picture, flagged as used, gives the P slice something to refer to.
  slice.own_rps.negative = {{0, true}};
  slice.qp_delta = qp_delta;
  return slice;
}

TEST(H265BitstreamParser, QpOfTheLastSlice) {
  struct Case {
    const char* name;
    Stream stream;
    std::optional<int> qp;
  };
  Stream idr{{}, {}, {Idr(-4)}};
  Stream two_slices{{}, {}, {Idr(-4), Idr(3)}};
  // A segment that is not the first in the picture carries its address, which the parser has to
  // step over to reach the delta.
  two_slices.slices[1].first_slice_segment = false;
  two_slices.slices[1].address = 5;
  Stream p_and_b{{}, {}, {PSlice(2), PSlice(6)}};
  p_and_b.slices[1].slice_type = 0;
  p_and_b.slices[1].own_rps.positive = {{0, true}};
  Stream init_qp{{}, {}, {Idr(1)}};
  init_qp.pps.init_qp_minus26 = 10;
  Stream qp_52{{}, {}, {Idr(1)}};
  qp_52.pps.init_qp_minus26 = 25;
  Stream qp_0{{}, {}, {Idr(-26)}};
  qp_0.pps.init_qp_minus26 = 0;
  Stream qp_below_0{{}, {}, {Idr(-27)}};
  Stream delta_52{{}, {}, {Idr(52)}};
  delta_52.pps.init_qp_minus26 = -26;
  // pred_weight_table() stands before slice_qp_delta in the header, so the delta cannot be reached
  // without walking the table.
  Stream weighted_p{{}, {}, {PSlice(2)}};
  weighted_p.pps.weighted_pred = true;
  Stream weighted_b_in_p{{}, {}, {PSlice(2)}};
  weighted_b_in_p.pps.weighted_bipred = true;  // Only B slices carry the table then.
  Stream cra_with_sps_set{{}, {}, {PSlice(0)}};
  // A CRA slice, unlike an IDR one, carries a reference picture set, so it can pick one from the
  // SPS. With three sets the index takes Ceil(Log2(3)) = 2 bits.
  cra_with_sps_set.slices[0].nalu_type = H265::kCra;
  cra_with_sps_set.slices[0].slice_type = 2;
  cra_with_sps_set.sps.short_term_sets.resize(3);
  cra_with_sps_set.slices[0].short_term_from_sps = true;
  cra_with_sps_set.slices[0].short_term_idx = 2;
  Stream every_optional_field{{}, {}, {PSlice(-3)}};
  every_optional_field.sps.separate_colour_plane = true;
  every_optional_field.sps.chroma_format_idc = 3;
  every_optional_field.sps.long_term = true;
  every_optional_field.sps.long_term_used = {true, false, true};
  every_optional_field.pps.output_flag_present = true;
  every_optional_field.pps.num_extra_slice_header_bits = 2;
  every_optional_field.pps.cabac_init_present = true;
  every_optional_field.slices[0].slice_type = 0;
  every_optional_field.slices[0].override_ref_idx = true;
  every_optional_field.slices[0].num_ref_idx_l0_minus1 = 2;
  every_optional_field.slices[0].num_ref_idx_l1_minus1 = 1;
  every_optional_field.slices[0].long_term = {TestLongTerm{true, 2}, TestLongTerm{false, 0, 9, true}};
  Stream lists_modification{{}, {}, {PSlice(5)}};
  lists_modification.pps.lists_modification = true;
  // Only the pictures in use count: two of these three give entries of Ceil(Log2(2)) = 1 bit.
  // Counting all three would read 2 bits and shift the delta behind them.
  lists_modification.slices[0].own_rps.negative = {{0, true}, {1, true}, {2, false}};
  lists_modification.slices[0].write_list_modification = true;
  lists_modification.slices[0].list_entries_l0 = {1};
  lists_modification.slices[0].list_entry_bits = 1;  // Two pictures in use.
  // A set predicted from the SPS's set: the pictures it flags used count for the list entry width.
  Stream lists_modification_predicted{{}, {}, {PSlice(7)}};
  lists_modification_predicted.pps.lists_modification = true;
  TestRps sps_set;
  sps_set.negative = {{0, true}, {1, true}, {2, true}};
  lists_modification_predicted.sps.short_term_sets = {sps_set};
  TestRps predicted;
  predicted.inter = true;
  // Predicting from a set of three pictures takes four flags: one for each of them and one for the
  // picture the source set belongs to.
  predicted.used_by_curr_pic = {true, true, true, false};  // Three pictures in use: entries of 2 bits.
  lists_modification_predicted.slices[0].own_rps = predicted;
  lists_modification_predicted.slices[0].write_list_modification = true;
  lists_modification_predicted.slices[0].list_entries_l0 = {2};
  lists_modification_predicted.slices[0].list_entry_bits = 2;

  // The expected QP is 26 + init_qp_minus26 + slice_qp_delta, for example 26 + 10 + 1 = 37, and
  // must lie in 0 to 51.
  const Case cases[] = {
      {"IDR slice, init_qp_minus26 0, slice_qp_delta -4", idr, 22},
      {"the last of two slices", two_slices, 29},
      {"P then B", p_and_b, 32},
      {"init_qp_minus26 10", init_qp, 37},
      {"QP 52 is refused", qp_52, std::nullopt},
      {"QP 0", qp_0, 0},
      {"QP -1 is refused", qp_below_0, std::nullopt},
      {"slice_qp_delta 52 is refused", delta_52, std::nullopt},
      {"P slice with weighted prediction", weighted_p, std::nullopt},
      {"P slice when only B slices are weighted", weighted_b_in_p, 28},
      {"CRA with the SPS's third set", cra_with_sps_set, 26},
      {"separate planes, long-term pictures, extra bits, overrides", every_optional_field, 23},
      {"list modification", lists_modification, 31},
      {"list modification with a predicted set", lists_modification_predicted, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Qp(c.stream), c.qp);
  }
}

TEST(H265BitstreamParser, ParameterSetsMustComeFirst) {
  LogCapture log;
  H265BitstreamParser parser;
  const Bytes slice = h265_test::Slice(Idr(-4));
  EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size(), H265::kIdrWRadl),
            H265BitstreamParser::kInvalidStream);
  const Bytes au = AnnexB({slice});
  parser.ParseBitstream(au.data(), au.size());
  EXPECT_EQ(parser.GetLastSliceQp(), std::nullopt);
  EXPECT_EQ(log.severityOf("Failed to parse bitstream. Error: 1"), rtc::LS_INFO);

  const Bytes good = AnnexB({h265_test::Sps(), h265_test::Pps(), slice});
  parser.ParseBitstream(good.data(), good.size());
  EXPECT_EQ(parser.GetLastSliceQp(), 22);
  // A PPS that does not parse is forgotten: slices have nothing to be read against until a good one.
  TestPps bad;
  // One above the highest value ParsePps() accepts, 25.
  bad.init_qp_minus26 = 26;
  const Bytes after_bad_pps = AnnexB({h265_test::Pps(bad), slice});
  parser.ParseBitstream(after_bad_pps.data(), after_bad_pps.size());
  EXPECT_TRUE(log.contains("Unable to parse PPS from H265 bitstream."));
  EXPECT_EQ(parser.GetLastSliceQp(), std::nullopt);
  EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size(), H265::kIdrWRadl),
            H265BitstreamParser::kInvalidStream);
  parser.ParseBitstream(good.data(), good.size());
  EXPECT_EQ(parser.GetLastSliceQp(), 22);
}

// The QP alone cannot tell an unsupported stream from an invalid one, since both give none, so
// this test looks at the return code and the log.
TEST(H265BitstreamParser, WeightedPredictionIsUnsupported) {
  LogCapture log;
  Stream s{{}, {}, {PSlice(2)}};
  s.pps.weighted_pred = true;
  H265BitstreamParser parser;
  const Bytes sets = AnnexB({h265_test::Sps(s.sps), h265_test::Pps(s.pps)});
  parser.ParseBitstream(sets.data(), sets.size());
  const Bytes slice = h265_test::Slice(s.slices[0], s.sps, s.pps);
  EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size(), H265::kTrailR),
            H265BitstreamParser::kUnsupportedStream);
  EXPECT_TRUE(log.contains("Streams with pred_weight_table unsupported."));
}

TEST(H265BitstreamParser, SliceSegmentAddressWidthFollowsThePictureSizeInCtbs) {
  // 64×64 CTBs: 1280×720 is 20 × 12 = 240 CTBs, 8 bits; 1024×1024 is 256, 8 bits; 1088×1024 is 17 × 16 = 272,
  // 9 bits; a 65-sample-wide picture needs two CTB columns.
  struct Case {
    uint32_t width, height;
    uint32_t address;
  };
  // The addresses are the last CTB of each picture. 271 does not fit in 8 bits, and a wrong width
  // would shift the fields behind it, so the 26 + 9 = 35 of the second slice would be missed.
  for (const Case& c : {Case{1280, 720, 239}, Case{1024, 1024, 255}, Case{1088, 1024, 271}, Case{65, 64, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Stream s{{}, {}, {Idr(-4), Idr(9)}};
    s.sps.width = c.width;
    s.sps.height = c.height;
    s.slices[1].first_slice_segment = false;
    s.slices[1].address = c.address;
    EXPECT_EQ(Qp(s), 35);
  }
}

TEST(H265BitstreamParser, DependentSliceSegmentsCarryNoQp) {
  Stream s{{}, {}, {Idr(-4), Idr(0)}};
  // Without this PPS flag the slice header has no dependent_slice_segment_flag at all.
  s.pps.dependent_slice_segments = true;
  s.slices[1].first_slice_segment = false;
  s.slices[1].dependent = true;
  s.slices[1].address = 3;
  // A dependent segment takes over the header fields of the slice before it and codes no
  // slice_qp_delta; the 22 of the first slice is not reported in its place.
  EXPECT_EQ(Qp(s), std::nullopt);
  // An independent segment behind it brings the QP back.
  s.slices.push_back(Idr(1));
  s.slices[2].first_slice_segment = false;
  s.slices[2].address = 4;
  EXPECT_EQ(Qp(s), 27);
}

TEST(H265BitstreamParser, RefusesSlicesThatPointOutsideTheKeptSets) {
  struct Case {
    const char* name;
    std::vector<TestLongTerm> long_term;
    std::optional<uint32_t> num_long_term_sps;
    bool ok;
  };
  const std::vector<TestLongTerm> sixteen(16, TestLongTerm{false, 0, 3, true});
  // One more than kMaxLongTermPicsInSlice.
  const std::vector<TestLongTerm> seventeen(17, TestLongTerm{false, 0, 3, true});
  const Case cases[] = {
      {"lt_idx_sps 2 of 3", {TestLongTerm{true, 2}}, std::nullopt, true},
      {"lt_idx_sps 3 of 3", {TestLongTerm{true, 3}}, std::nullopt, false},
      {"16 long-term pictures", sixteen, std::nullopt, true},
      {"17 long-term pictures", seventeen, std::nullopt, false},
      {"more from the SPS than it holds", {}, 4u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s{{}, {}, {PSlice(1)}};
    s.sps.long_term = true;
    // Three entries make indices 0 to 2 valid. An index is coded in 2 bits, so 3 can be written
    // and has to be refused by its value.
    s.sps.long_term_used = {true, false, true};
    s.slices[0].long_term = c.long_term;
    s.slices[0].num_long_term_sps_override = c.num_long_term_sps;
    EXPECT_EQ(Qp(s), c.ok ? std::optional<int>(27) : std::nullopt);
  }
}

TEST(H265BitstreamParser, TruncatedSlicesAndShortUnits) {
  H265BitstreamParser parser;
  const Bytes sets = AnnexB({h265_test::Sps(), h265_test::Pps()});
  parser.ParseBitstream(sets.data(), sets.size());
  const Bytes slice = h265_test::Slice(PSlice(2));
  // Lengths 0 and 1 do not hold the two-byte NAL unit header, 2 holds nothing else, and 3 and 4
  // end inside the slice header before slice_qp_delta.
  for (size_t length = 0; length < 5; ++length) {
    EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), length, H265::kTrailR), H265BitstreamParser::kInvalidStream)
        << length;
  }
  // One-byte units of each kind do not upset the walk.
  const Bytes stubs = {0, 0, 1, 0x42, 0, 0, 1, 0x44, 0, 0, 1, 0x02, 0, 0, 1};
  // The stubs are lone first header bytes of an SPS (0x42 >> 1 = 33), a PPS (0x44 >> 1 = 34) and a
  // kTrailR slice (0x02 >> 1 = 1), then a start code with nothing behind it.
  parser.ParseBitstream(stubs.data(), stubs.size());
  EXPECT_EQ(parser.GetLastSliceQp(), std::nullopt);
}

}  // namespace
}  // namespace webrtc
