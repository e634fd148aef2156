/*
 * Tests SpsParser with parameter sets from a real encoder and with sets written field by field.
 * The encoder's sets cover several chroma formats, cropping and interlaced coding. WriteSps
 * produces a valid set from the defaults of SpsFields, so a test changes the fields it is about
 * and any refusal can be traced to them. The last test also cuts a valid set short.
 */
#include "common_video/h264/sps_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per byte; an odd digit at the end is dropped.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Parameter sets libx264 (ffmpeg 5.1) wrote, behind their NAL header, with the size ffprobe reads.
TEST(SpsParser, ReadsThePictureSizeOfLibx264ParameterSets) {
  // The interlaced row checks that the height counts both fields, and the monochrome row that no
  // chroma gives a chroma_array_type of 0.
  const struct {
    const char* name;
    const char* hex;
    uint32_t width, height;
    bool frame_mbs_only;
    uint32_t chroma_array_type;
  } cases[] = {
      {"constrained baseline 1280x720", "42c01fd9005005bb0110000003001000000303c0f1832480", 1280, 720, true, 1},
      {"high 642x362, cropped both ways", "64001eacd940a42fe224c044000003000400000300f03c58b658", 642, 362, true, 1},
      {"high 4:2:2 350x198", "7a000dbcd94161bea2f0110000030001000003003c0f142996", 350, 198, true, 2},
      {"high 4:4:4 202x106", "f4000b919b2869fcf3e022000003000200000300781e28532c", 202, 106, true, 3},
      {"high interlaced 720x576", "64001facd940b424d80880000003008000001e0f8b16cb", 720, 576, false, 1},
      {"high monochrome 100x60", "64000af3651c9e365c05b2000003000200000300781e244b2c", 100, 60, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sps = FromHex(c.hex);
    const std::optional<SpsParser::SpsState> state = SpsParser::ParseSps(sps.data(), sps.size());
    // Stops here on a failed parse, since the lines below dereference the optional.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->width, c.width);
    EXPECT_EQ(state->height, c.height);
    EXPECT_EQ(state->frame_mbs_only, c.frame_mbs_only);
    EXPECT_EQ(state->chroma_array_type, c.chroma_array_type);
    EXPECT_EQ(state->id, 0u);
  }
}

// The defaults describe a valid picture of (19 + 1) * 16 = 320 by (11 + 1) * 16 = 192 samples
// without cropping.
struct SpsFields {
  uint8_t profile_idc = 100;
  uint32_t id = 3;
  bool scaling_lists = false;
  // Replaces just the first delta of the first list, so that values at and beyond the limits can
  // be tried.
  int32_t first_scaling_delta = -1;
  uint32_t luma_depth_minus8 = 0;
  uint32_t width_in_mbs_minus1 = 19;
  uint32_t height_in_map_units_minus1 = 11;
  bool cropping = false;
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

// A High-profile 4:2:0 parameter set with the given fields (no VUI).
Bytes WriteSps(const SpsFields& f) {
  // Zero-filled, so the unused bits of the last byte are zero without being written.
  uint8_t rbsp[256] = {};
  rtc::BitBufferWriter w(rbsp, sizeof(rbsp));
  w.WriteBits(f.profile_idc, 8);
  // The constraint flags, followed by the level; the parser reads both and uses neither.
  w.WriteBits(0, 8);
  w.WriteBits(40, 8);
  w.WriteExponentialGolomb(f.id);
  w.WriteExponentialGolomb(1);  // chroma_format_idc
  w.WriteExponentialGolomb(f.luma_depth_minus8);
  w.WriteExponentialGolomb(0);  // bit_depth_chroma_minus8
  w.WriteBits(0, 1);            // qpprime_y_zero_transform_bypass_flag
  w.WriteBits(f.scaling_lists, 1);
  if (f.scaling_lists) {
    for (int i = 0; i < 8; ++i) {
      w.WriteBits(1, 1);
      // The deltas repeat -1, 0, 1, so the running value goes 7, 7, 8 and never reaches 0. That
      // keeps all 16 or 64 deltas in the list, and the parser has to read every one to stay in
      // step.
      for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
        w.WriteSignedExponentialGolomb(i == 0 && j == 0 ? f.first_scaling_delta : j % 3 - 1);
    }
  }
  // Stored as the value minus 4, so the parser should report 6 here and 9 for the picture order
  // count below.
  w.WriteExponentialGolomb(2);  // log2_max_frame_num_minus4
  w.WriteExponentialGolomb(0);  // pic_order_cnt_type
  w.WriteExponentialGolomb(5);  // log2_max_pic_order_cnt_lsb_minus4
  w.WriteExponentialGolomb(1);  // max_num_ref_frames
  w.WriteBits(0, 1);
  w.WriteExponentialGolomb(f.width_in_mbs_minus1);
  w.WriteExponentialGolomb(f.height_in_map_units_minus1);
  w.WriteBits(1, 1);  // frame_mbs_only_flag
  w.WriteBits(1, 1);  // direct_8x8_inference_flag
  w.WriteBits(f.cropping, 1);
  if (f.cropping) {
    w.WriteExponentialGolomb(f.crop_left);
    w.WriteExponentialGolomb(f.crop_right);
    w.WriteExponentialGolomb(f.crop_top);
    w.WriteExponentialGolomb(f.crop_bottom);
  }
  w.WriteBits(0, 1);  // vui_parameters_present_flag
  w.WriteBits(1, 1);  // rbsp_stop_one_bit
  size_t bytes, bits;
  w.GetCurrentOffset(&bytes, &bits);
  // A partly filled last byte counts as a whole one.
  return Bytes(rbsp, rbsp + bytes + (bits ? 1 : 0));
}

TEST(SpsParser, WalksScalingListsAndCropsInChromaUnits) {
  SpsFields fields;
  fields.scaling_lists = true;
  fields.cropping = true;
  fields.crop_left = 1;
  fields.crop_right = 2;
  fields.crop_bottom = 4;
  const Bytes sps = WriteSps(fields);
  const std::optional<SpsParser::SpsState> state = SpsParser::ParseSps(sps.data(), sps.size());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->id, 3u);
  // The offsets 1 + 2 count chroma samples, two luma samples wide in 4:2:0, hence 6. The bottom
  // offset 4 takes 8 rows in the same way. A scaling list read at the wrong length would also
  // spoil these sizes.
  EXPECT_EQ(state->width, 320u - 6);
  EXPECT_EQ(state->height, 192u - 8);
  EXPECT_EQ(state->log2_max_frame_num, 6u);
  EXPECT_EQ(state->log2_max_pic_order_cnt_lsb, 9u);
}

TEST(SpsParser, RefusesWhatNoStreamMayHold) {
  // Several rows sit exactly on a limit. 80 + 80 offsets take 320 samples, the full width, and 96
  // take all 192 rows. 4096 macroblocks make 65536 samples, one more than 16 bits hold. The last
  // delta fits in 32 bits itself, but 8 + 2147483552 + 256 does not.
  const struct {
    const char* name;
    SpsFields fields;
  } cases[] = {
      {"id 32", [] { SpsFields f; f.id = 32; return f; }()},
      {"15-bit samples", [] { SpsFields f; f.luma_depth_minus8 = 7; return f; }()},
      {"cropped to no width", [] { SpsFields f; f.cropping = true; f.crop_left = 80; f.crop_right = 80; return f; }()},
      {"cropped to no height", [] { SpsFields f; f.cropping = true; f.crop_top = 96; return f; }()},
      {"crop offsets that overflow",
       [] { SpsFields f; f.cropping = true; f.crop_left = f.crop_right = 0x7FFFFFFF; return f; }()},
      {"wider than 16 bits", [] { SpsFields f; f.width_in_mbs_minus1 = 4095; return f; }()},
      {"taller than 16 bits", [] { SpsFields f; f.height_in_map_units_minus1 = 0xFFFFFF; return f; }()},
      {"scaling delta 128", [] { SpsFields f; f.scaling_lists = true; f.first_scaling_delta = 128; return f; }()},
      {"scaling delta -129", [] { SpsFields f; f.scaling_lists = true; f.first_scaling_delta = -129; return f; }()},
      {"scaling delta that overflows the sum",
       [] { SpsFields f; f.scaling_lists = true; f.first_scaling_delta = 2147483552; return f; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sps = WriteSps(c.fields);
    EXPECT_FALSE(SpsParser::ParseSps(sps.data(), sps.size()));
  }
  // The outermost deltas allowed must pass: 8 - 128 wraps to 136 and 8 + 127 gives 135. Neither is
  // 0, so the walk goes on through the whole list.
  for (int32_t delta : {-128, 127}) {
    SpsFields f;
    f.scaling_lists = true;
    f.first_scaling_delta = delta;
    const Bytes edge = WriteSps(f);
    EXPECT_TRUE(SpsParser::ParseSps(edge.data(), edge.size())) << delta;
  }
  const Bytes good = WriteSps(SpsFields());
  // The uncut set has to parse, or the refusals below would prove nothing.
  ASSERT_TRUE(SpsParser::ParseSps(good.data(), good.size()));
  // Cut short anywhere before the cropping flag.
  for (size_t size = 0; size + 2 < good.size(); ++size) {
    SCOPED_TRACE(size);
    // The default set takes 70 bits, so 9 bytes, and the lengths tried run from 0 to 6. Six bytes
    // end just before the picture width is reached.
    EXPECT_FALSE(SpsParser::ParseSps(good.data(), size));
  }
}

}  // namespace
}  // namespace webrtc
