/*
 * Encodes parameter sets with known values through the h265_test writers and checks what
 * H265PpsParser reads back. The tests that start from a TestPps change it, turn it into a NAL unit
 * and compare the parsed state field by field. The slice test works on hand-written bits instead,
 * because it needs only the first few bits of a slice header. Limits are probed on both sides, so
 * a bound that moves by one fails here.
 */
#include "common_video/h265/h265_pps_parser.h"

#include <functional>

#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

using h265_test::Bytes;
using h265_test::TestPps;

// The parser expects the payload behind the two-byte NAL unit header, hence the + 2 and - 2.
std::optional<H265PpsParser::PpsState> Parse(const TestPps& pps) {
  const Bytes nalu = h265_test::Pps(pps);
  return H265PpsParser::ParsePps(nalu.data() + 2, nalu.size() - 2);
}

TEST(H265PpsParser, InitQpWithinTheStandardsRange) {
  // Both bounds are tried from inside and outside: -26 and 25 stand for initial QPs 0 and 51,
  // while -27 and 26 lie one step beyond.
  const std::pair<int32_t, bool> cases[] = {{-27, false}, {-26, true}, {0, true}, {25, true}, {26, false}};
  for (const auto& c : cases) {
    TestPps pps;
    pps.init_qp_minus26 = c.first;
    const std::optional<H265PpsParser::PpsState> parsed = Parse(pps);
    EXPECT_EQ(parsed.has_value(), c.second) << c.first;
    if (parsed) {
      EXPECT_EQ(parsed->init_qp_minus26, c.first);
    }
  }
}

// Every optional part of the PPS is walked, so the fields behind it come from the right bits.
TEST(H265PpsParser, FieldsBehindTheOptionalParts) {
  struct Case {
    const char* name;
    std::function<void(TestPps*)> change;
  };
  const Case cases[] = {
      {"plain", [](TestPps*) {}},
      {"tiles, uniform spacing", [](TestPps* p) { p->tiles = true; }},
      {"tiles, explicit spacing",
       [](TestPps* p) {
         p->tiles = true;
         p->uniform_spacing = false;
         // Explicit spacing codes a size for every column and row but the last, so the parser has
         // 3 + 2 = 5 values to walk past here.
         p->tile_columns_minus1 = 3;
         p->tile_rows_minus1 = 2;
       }},
      {"cu_qp_delta and deblocking control",
       [](TestPps* p) {
         p->cu_qp_delta = true;
         p->deblocking_control = true;
       }},
      {"scaling lists", [](TestPps* p) { p->scaling_list = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // lists_modification_present_flag comes after the tile, deblocking and scaling-list parts.
    // Trying both values keeps a walk that ends on the wrong bit from matching by chance.
    for (bool lists_modification : {false, true}) {
      TestPps pps;
      pps.id = 63;
      pps.sps_id = 15;
      pps.dependent_slice_segments = true;
      pps.output_flag_present = true;
      pps.num_extra_slice_header_bits = 5;
      pps.cabac_init_present = true;
      pps.num_ref_idx_l0_default_minus1 = 2;
      pps.num_ref_idx_l1_default_minus1 = 1;
      pps.init_qp_minus26 = -7;
      pps.weighted_pred = true;
      pps.lists_modification = lists_modification;
      // Applied on top of the shared values. The cases touch optional parts only, so one set of
      // expectations holds for them all.
      c.change(&pps);
      const std::optional<H265PpsParser::PpsState> parsed = Parse(pps);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->id, 63u);
      EXPECT_EQ(parsed->sps_id, 15u);
      EXPECT_EQ(parsed->dependent_slice_segments_enabled_flag, 1u);
      EXPECT_EQ(parsed->output_flag_present_flag, 1u);
      EXPECT_EQ(parsed->num_extra_slice_header_bits, 5u);
      EXPECT_EQ(parsed->cabac_init_present_flag, 1u);
      EXPECT_EQ(parsed->num_ref_idx_l0_default_active_minus1, 2u);
      EXPECT_EQ(parsed->num_ref_idx_l1_default_active_minus1, 1u);
      EXPECT_EQ(parsed->init_qp_minus26, -7);
      EXPECT_EQ(parsed->weighted_pred_flag, 1u);
      // Not set above, so a 0 next to the 1 of weighted_pred_flag shows that the two flags are not
      // swapped.
      EXPECT_EQ(parsed->weighted_bipred_flag, 0u);
      EXPECT_EQ(parsed->lists_modification_present_flag, lists_modification ? 1u : 0u);
    }
  }
}

TEST(H265PpsParser, IdsWithinTheStandardsRange) {
  struct Case {
    uint32_t pps_id, sps_id;
    bool ok;
  };
  for (const Case& c : {Case{0, 0, true}, Case{63, 15, true}, Case{64, 0, false}, Case{0, 16, false}}) {
    TestPps pps;
    pps.id = c.pps_id;
    pps.sps_id = c.sps_id;
    const Bytes nalu = h265_test::Pps(pps);
    // 99 is outside both id ranges, so the 0, 0 case passes only if the parser really writes its
    // outputs.
    uint32_t pps_id = 99, sps_id = 99;
    EXPECT_EQ(H265PpsParser::ParsePpsIds(nalu.data() + 2, nalu.size() - 2, &pps_id, &sps_id), c.ok) << c.pps_id;
    EXPECT_EQ(Parse(pps).has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(pps_id, c.pps_id);
      EXPECT_EQ(sps_id, c.sps_id);
    }
  }
  uint32_t a = 0, b = 0;
  EXPECT_FALSE(H265PpsParser::ParsePpsIds(nullptr, 0, &a, &b));
  const uint8_t one_id[] = {0x80};  // pps id 0, then nothing.
  EXPECT_FALSE(H265PpsParser::ParsePpsIds(one_id, 0, &a, &b));
}

// The extra bit decides where the id starts. Taken as an IRAP slice, 1 00100 00 splits into 1, 0
// and 010, which is ue(v) 1 instead of 3.
TEST(H265PpsParser, PpsIdOfASliceSkipsOneBitMoreForIrapPictures) {
  // first_slice_segment_in_pic_flag 1, then (IRAP only) no_output_of_prior_pics_flag 0, then ue(v) 3 = 00100.
  const uint8_t trail[] = {0x90};  // 1 00100 00
  const uint8_t irap[] = {0x88};   // 1 0 00100 0
  EXPECT_EQ(H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(trail, 1, H265::kTrailR), 3u);
  EXPECT_EQ(H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(irap, 1, H265::kCra), 3u);
  EXPECT_EQ(H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(irap, 1, H265::kBlaWLp), 3u);
  // Read as the other kind, the same bits give another id.
  EXPECT_NE(H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(trail, 1, H265::kCra), std::optional<uint32_t>(3));
  EXPECT_EQ(H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(trail, 0, H265::kTrailR), std::nullopt);
  // Id 64 lies beyond the standard's range.
  h265_test::BitWriter w;
  // The code for 64 is written whole, so the refusal comes from its value and not from running out
  // of bits.
  w.Flag(true);
  w.Ue(64);
  w.Trailing();
  EXPECT_EQ(H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(w.bytes().data(), w.bytes().size(), H265::kTrailR),
            std::nullopt);
}

}  // namespace
}  // namespace webrtc
