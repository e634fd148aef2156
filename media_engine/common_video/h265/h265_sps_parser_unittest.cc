/*
 * Builds sequence parameter sets from a TestSps description, parses them and compares the result
 * with the description. Most tests go through Parse, which feeds a complete escaped NAL unit
 * without its header; the truncation test cuts raw payload bytes, and the prediction test also
 * drives ParseShortTermRefPicSet directly on hand-written bits, as a slice header would. Both
 * accepted and refused input is covered, with values placed at the limits and one beyond.
 */
#include "common_video/h265/h265_sps_parser.h"

#include <algorithm>
#include <functional>
#include <string>

#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {
namespace {

using h265_test::Bytes;
using h265_test::TestRps;
using h265_test::TestSps;
using Set = H265SpsParser::ShortTermRefPicSet;

// The SPS as a receiver gets it: escaped, behind its NAL unit header.
std::optional<H265SpsParser::SpsState> Parse(const TestSps& sps) {
  // The NAL unit header takes two bytes, which the parser does not expect.
  const Bytes nalu = h265_test::Sps(sps);
  return H265SpsParser::ParseSps(nalu.data() + 2, nalu.size() - 2);
}

TEST(H265SpsParser, PictureSizeInsideTheConformanceWindow) {
  struct Case {
    const char* name;
    uint32_t chroma_format_idc;
    bool separate_planes;
    uint32_t width, height;
    bool window;
    // Offsets as they are coded, in chroma units, while the sizes around them are in luma samples.
    uint32_t left, right, top, bottom;
    uint32_t expected_width, expected_height;
  };
  // The expected sizes follow from the chroma format. For 4:2:0 a bottom offset of 4 removes 8
  // lines, 720 to 712. For 4:2:2 the offsets 1 + 1 remove 4 columns but only 2 lines, 64x64 to
  // 60x62. With separate planes 1 + 2 and 3 + 4 count as they are, giving 61x57.
  const Case cases[] = {
      {"720p", 1, false, 1280, 720, false, 0, 0, 0, 0, 1280, 720},
      {"720p, 4 chroma lines cut at the bottom", 1, false, 1280, 720, true, 0, 0, 0, 4, 1280, 712},
      {"172x100 coded as 176x104", 1, false, 176, 104, true, 0, 2, 0, 2, 172, 100},
      {"window flag with zero offsets", 1, false, 176, 104, true, 0, 0, 0, 0, 176, 104},
      {"4:2:2 halves the width only", 2, false, 64, 64, true, 1, 1, 1, 1, 60, 62},
      {"4:4:4 counts luma samples", 3, false, 64, 64, true, 1, 1, 1, 1, 62, 62},
      {"separate colour planes count luma samples", 3, true, 64, 64, true, 1, 2, 3, 4, 61, 57},
      {"monochrome counts luma samples", 0, false, 64, 64, true, 1, 0, 0, 1, 63, 63},
      {"a size whose codes need emulation prevention", 1, false, 65536, 64, false, 0, 0, 0, 0, 65536, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSps sps;
    sps.chroma_format_idc = c.chroma_format_idc;
    sps.separate_colour_plane = c.separate_planes;
    sps.width = c.width;
    sps.height = c.height;
    sps.conformance_window = c.window;
    sps.conf_left = c.left;
    sps.conf_right = c.right;
    sps.conf_top = c.top;
    sps.conf_bottom = c.bottom;
    const std::optional<H265SpsParser::SpsState> parsed = Parse(sps);
    ASSERT_TRUE(parsed);
    // The coded size stays available next to the cropped one, so both are checked.
    EXPECT_EQ(parsed->pic_width_in_luma_samples, c.width);
    EXPECT_EQ(parsed->pic_height_in_luma_samples, c.height);
    EXPECT_EQ(parsed->width, c.expected_width);
    EXPECT_EQ(parsed->height, c.expected_height);
    EXPECT_EQ(parsed->chroma_format_idc, c.chroma_format_idc);
    EXPECT_EQ(parsed->separate_colour_plane_flag, c.separate_planes ? 1u : 0u);
  }
  // Encodes the width of the last case again and looks for the escape sequence in the bytes. 65536
  // starts with 16 zero bits in ue(v), but whether two whole zero bytes result depends on the
  // alignment, so a change in the fields before it could quietly empty that case of its purpose.
  const Bytes escaped = h265_test::Sps([] {
    TestSps sps;
    sps.width = 65536;
    return sps;
  }());
  const uint8_t emulation_prevention[] = {0, 0, 3};
  EXPECT_NE(std::search(escaped.begin(), escaped.end(), std::begin(emulation_prevention), std::end(emulation_prevention)),
            escaped.end())
      << "the case above must exercise emulation prevention";
}

// Turns on the optional parts together and gives the fields distinct values where it can, so a
// part skipped with the wrong length shows up in the fields behind it.
TEST(H265SpsParser, KeepsTheFieldsTheSliceWalkNeeds) {
  TestSps sps;
  sps.vps_id = 3;
  sps.id = 7;
  sps.max_sub_layers_minus1 = 2;
  sps.sub_layer_ordering_info = false;  // Only the highest sub-layer is coded.
  sps.max_dec_pic_buffering_minus1 = 4;
  sps.log2_max_poc_lsb_minus4 = 6;
  sps.log2_min_cb_minus3 = 1;
  sps.log2_diff_max_min_cb = 2;
  // Neither the scaling lists nor the PCM fields are kept. They are here because the reference
  // picture sets and long-term fields follow them.
  sps.scaling_list = true;
  sps.pcm = true;
  sps.sao = false;
  sps.long_term = true;
  sps.long_term_used = {true, false, true};
  sps.temporal_mvp = false;
  // Two negative pictures and one positive make the 3 delta POCs that the next set is predicted
  // over.
  TestRps explicit_set;
  explicit_set.negative = {{0, true}, {1, false}};
  explicit_set.positive = {{2, true}};
  TestRps predicted;  // From the set before: 3 delta POCs, so 4 flags.
  predicted.inter = true;
  predicted.used_by_curr_pic = {true, false, false, true};
  // True wherever the used flag is true, because the parser reports 1 there without reading a bit.
  predicted.use_delta = {true, true, false, true};
  TestRps predicted_from_predicted;  // Its reference counts 3 pictures (used or use_delta): 4 flags.
  predicted_from_predicted.inter = true;
  predicted_from_predicted.used_by_curr_pic = {false, true, false, false};
  predicted_from_predicted.use_delta = {false, true, true, false};
  // The order matters: a predicted set inside an SPS refers to the set directly before it.
  sps.short_term_sets = {explicit_set, predicted, predicted_from_predicted};

  const std::optional<H265SpsParser::SpsState> parsed = Parse(sps);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->vps_id, 3u);
  EXPECT_EQ(parsed->id, 7u);
  EXPECT_EQ(parsed->sps_max_sub_layers_minus1, 2u);
  // Only index 2, the highest sub-layer, was coded; the lower ones report 0.
  EXPECT_EQ(parsed->sps_max_dec_pic_buffering_minus1, (std::vector<uint32_t>{0, 0, 4}));
  EXPECT_EQ(parsed->log2_max_pic_order_cnt_lsb_minus4, 6u);
  EXPECT_EQ(parsed->log2_min_luma_coding_block_size_minus3, 1u);
  EXPECT_EQ(parsed->log2_diff_max_min_luma_coding_block_size, 2u);
  EXPECT_EQ(parsed->sample_adaptive_offset_enabled_flag, 0u);
  EXPECT_EQ(parsed->long_term_ref_pics_present_flag, 1u);
  EXPECT_EQ(parsed->num_long_term_ref_pics_sps, 3u);
  EXPECT_EQ(parsed->used_by_curr_pic_lt_sps_flag, (std::vector<uint32_t>{1, 0, 1}));
  EXPECT_EQ(parsed->sps_temporal_mvp_enabled_flag, 0u);

  ASSERT_EQ(parsed->num_short_term_ref_pic_sets, 3u);
  ASSERT_EQ(parsed->short_term_ref_pic_set.size(), 3u);
  const Set& s0 = parsed->short_term_ref_pic_set[0];
  EXPECT_EQ(s0.inter_ref_pic_set_prediction_flag, 0u);
  EXPECT_EQ(s0.num_negative_pics, 2u);
  EXPECT_EQ(s0.num_positive_pics, 1u);
  EXPECT_EQ(s0.delta_poc_s0_minus1, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(s0.used_by_curr_pic_s0_flag, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(s0.delta_poc_s1_minus1, (std::vector<uint32_t>{2}));
  EXPECT_EQ(s0.used_by_curr_pic_s1_flag, (std::vector<uint32_t>{1}));
  const Set& s1 = parsed->short_term_ref_pic_set[1];
  EXPECT_EQ(s1.inter_ref_pic_set_prediction_flag, 1u);
  EXPECT_EQ(s1.used_by_curr_pic_flag, (std::vector<uint32_t>{1, 0, 0, 1}));
  EXPECT_EQ(s1.use_delta_flag, (std::vector<uint32_t>{1, 1, 0, 1}));
  // A predicted set leaves the explicit picture counts untouched.
  EXPECT_EQ(s1.num_negative_pics + s1.num_positive_pics, 0u);
  const Set& s2 = parsed->short_term_ref_pic_set[2];
  // Four entries, not five: the reference has 4 flags but one of its entries is dropped, leaving 3
  // pictures plus one.
  EXPECT_EQ(s2.used_by_curr_pic_flag, (std::vector<uint32_t>{0, 1, 0, 0}));
  EXPECT_EQ(s2.use_delta_flag, (std::vector<uint32_t>{0, 1, 1, 0}));
}

// Each refused case is one step past a limit or an impossible size; the same limits are then shown
// to be accepted.
TEST(H265SpsParser, RefusesWhatTheStandardDoesNotAllow) {
  struct Case {
    const char* name;
    std::function<void(TestSps*)> change;
  };
  // One more than the 16 pictures allowed in each direction.
  TestRps seventeen_negative;
  for (uint32_t i = 0; i < 17; ++i) seventeen_negative.negative.push_back({0, true});
  TestRps seventeen_positive;
  for (uint32_t i = 0; i < 17; ++i) seventeen_positive.positive.push_back({0, true});
  // For the count of 65 the parser stops at the number itself, before it reads any set. CTBs of
  // 128x128 have a log2 size of 7, one above kMaxCtbLog2Size.
  const Case cases[] = {
      {"SPS id 16", [](TestSps* s) { s->id = 16; }},
      {"65 short-term sets", [](TestSps* s) { s->num_short_term_sets_override = 65; }},
      {"17 negative pictures", [&](TestSps* s) { s->short_term_sets = {seventeen_negative}; }},
      {"17 positive pictures", [&](TestSps* s) { s->short_term_sets = {seventeen_positive}; }},
      {"33 long-term pictures",
       [](TestSps* s) {
         s->long_term = true;
         s->long_term_used.assign(33, true);
       }},
      {"7 sub-layers above the base", [](TestSps* s) { s->max_sub_layers_minus1 = 7; }},
      {"POC LSBs of 17 bits", [](TestSps* s) { s->log2_max_poc_lsb_minus4 = 13; }},
      {"128x128 CTBs", [](TestSps* s) { s->log2_diff_max_min_cb = 4; }},
      {"zero width", [](TestSps* s) { s->width = 0; }},
      {"zero height", [](TestSps* s) { s->height = 0; }},
      {"window as wide as the picture",
       [](TestSps* s) {
         s->conformance_window = true;
         // In 4:2:0, 44 + 44 chroma samples are 176 luma samples. A crop equal to the width
         // already fails, since it leaves no picture.
         s->conf_left = 44;
         s->conf_right = 44;
       }},
      {"chroma_format_idc 4", [](TestSps* s) { s->chroma_format_idc = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts afresh for each case. The parser gives no reason for a refusal, so a case proves its
    // point only if a single thing is wrong with the SPS.
    TestSps sps;
    c.change(&sps);
    EXPECT_FALSE(Parse(sps));
  }
  // The edges themselves pass.
  TestSps edge;
  // All limits are reached in one SPS: id 15, 7 sub-layers, 16-bit POC LSBs, 32 long-term entries,
  // and 64 sets of 16 + 16 pictures.
  edge.id = 15;
  edge.max_sub_layers_minus1 = 6;
  edge.log2_max_poc_lsb_minus4 = 12;
  edge.long_term = true;
  edge.long_term_used.assign(32, false);
  TestRps sixteen;
  for (uint32_t i = 0; i < 16; ++i) sixteen.negative.push_back({i, true});
  for (uint32_t i = 0; i < 16; ++i) sixteen.positive.push_back({i, false});
  edge.short_term_sets.assign(64, sixteen);
  const std::optional<H265SpsParser::SpsState> parsed = Parse(edge);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->short_term_ref_pic_set.size(), 64u);
  EXPECT_EQ(parsed->used_by_curr_pic_lt_sps_flag.size(), 32u);
}

TEST(H265SpsParser, ASetCutOffFailsTheWholeSps) {
  TestSps sps;
  TestRps set;
  set.negative = {{0, true}, {3, true}, {7, false}};
  sps.short_term_sets = {set, set, set};
  const Bytes rbsp = h265_test::SpsRbsp(sps);
  // The uncut payload has to parse first, or the failures below would prove nothing about the
  // cuts.
  ASSERT_TRUE(H265SpsParser::ParseSps(rbsp.data(), rbsp.size()));
  // Past sps_temporal_mvp_enabled_flag come only three flags and the trailing bits, so every cut before the
  // last byte ends inside what the parser reads, most of them inside the sets.
  for (size_t length = 0; length + 1 < rbsp.size(); ++length) {
    // The longest cut tried drops two bytes. Three flags and at most 8 trailing bits go unread, so
    // losing 16 bits always reaches a field the parser needs, while losing one byte might not.
    // Writing the bound as length + 1 also avoids wrapping below zero.
    EXPECT_FALSE(H265SpsParser::ParseSps(rbsp.data(), length)) << length;
  }
}

TEST(H265SpsParser, PredictedSetsReferToAnEarlierSet) {
  TestSps sps;
  TestRps set;
  set.negative = {{0, true}};
  sps.short_term_sets = {set, set};
  // The two parsed sets serve as the reference list for the slice's own set below.
  const std::optional<H265SpsParser::SpsState> parsed = Parse(sps);
  ASSERT_TRUE(parsed);
  // A slice's own set (index = count) names its reference with delta_idx_minus1, which must stay below the
  // index.
  for (uint32_t delta_idx_minus1 : {0u, 1u, 2u, 100u}) {
    SCOPED_TRACE(delta_idx_minus1);
    h265_test::BitWriter w;
    w.Flag(true);  // inter_ref_pic_set_prediction_flag
    w.Ue(delta_idx_minus1);
    // The sign and then the size of the POC shift, which the parser reads past.
    w.Flag(false);
    w.Ue(0);
    // Both flags are 1, so no use_delta_flag bits follow them.
    w.U(0x3, 2);  // used_by_curr_pic_flag for the reference's one picture and the one more.
    w.Trailing();
    rtc::BitBuffer reader(w.bytes().data(), w.bytes().size());
    const std::optional<Set> own =
        H265SpsParser::ParseShortTermRefPicSet(2, 2, parsed->short_term_ref_pic_set, &reader);
    // With index 2, a value of 0 refers to set 1 and 1 to set 0; 2 and 100 would point before the
    // first set.
    EXPECT_EQ(own.has_value(), delta_idx_minus1 < 2);
    if (own) {
      EXPECT_EQ(own->used_by_curr_pic_flag, (std::vector<uint32_t>{1, 1}));
    }
  }
  // The first set cannot be predicted: its flag is not even read.
  h265_test::BitWriter w;
  // Two zeros in ue(v) are the bits 1 1, the negative and positive counts. If a prediction flag
  // were read first it would take the leading 1, and the parse would fail for want of an earlier
  // set.
  w.Ue(0);
  w.Ue(0);
  rtc::BitBuffer reader(w.bytes().data(), w.bytes().size());
  const std::optional<Set> first = H265SpsParser::ParseShortTermRefPicSet(0, 1, {}, &reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->inter_ref_pic_set_prediction_flag, 0u);
}

}  // namespace
}  // namespace webrtc
