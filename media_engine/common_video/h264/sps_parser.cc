/*
 * Walks a sequence parameter set bit by bit, after taking out the emulation-prevention bytes, and
 * keeps the picture size and the fields that slice headers depend on. The fields have no markers,
 * so even values nobody keeps must be read at their exact length, or what follows is read from the
 * wrong place. A failed read or a value out of range ends the parse with nullopt, so callers never
 * see a half-filled state.
 */
#include "common_video/h264/sps_parser.h"

#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {

namespace {

// Larger than any level allows; sizes travel in 16-bit fields.
constexpr uint64_t kMaxSide = 0xFFFF;

// Deltas are present only until the running value reaches 0, so the values must be computed to
// know how many codes to read. A first delta of -8 gives (8 - 8 + 256) % 256 = 0 and the list ends
// after one code.
bool SkipScalingList(rtc::BitBuffer* b, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta;
      // delta_scale is -128..127: a larger one from the wire would overflow the sum below.
      if (!b->ReadSignedExponentialGolomb(&delta) || delta < -128 || delta > 127) return false;
      // Adding 256 keeps the left side of % positive, so the result stays within 0..255.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// Profiles whose parameter set carries the chroma format, bit depths and scaling lists. A profile
// missing here would have those bits read as the frame number fields.
bool HasChromaFormatFields(uint8_t profile_idc) {
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<SpsParser::SpsState> SpsParser::ParseSps(const uint8_t* data, size_t length) {
  if (!data || length == 0) return std::nullopt;
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(data, length);
  rtc::BitBuffer b(rbsp.data(), rbsp.size());
  SpsState sps;
  uint8_t constraints, level;
  uint32_t v, bit;
  if (!b.ReadUInt8(&sps.profile_idc) || !b.ReadUInt8(&constraints) || !b.ReadUInt8(&level) ||
      !b.ReadExponentialGolomb(&sps.id) || sps.id > kMaxSpsId)
    return std::nullopt;
  // 4:2:0 is implied when the profile has no such field.
  uint32_t chroma_format_idc = 1;
  if (HasChromaFormatFields(sps.profile_idc)) {
    if (!b.ReadExponentialGolomb(&chroma_format_idc) || chroma_format_idc > 3) return std::nullopt;
    if (chroma_format_idc == 3) {
      if (!b.ReadBits(&bit, 1)) return std::nullopt;
      sps.separate_colour_plane = bit;
    }
    uint32_t luma_depth, chroma_depth, scaling_present;
    if (!b.ReadExponentialGolomb(&luma_depth) || luma_depth > 6 || !b.ReadExponentialGolomb(&chroma_depth) ||
        chroma_depth > 6 || !b.ReadBits(&bit, 1) || !b.ReadBits(&scaling_present, 1))
      return std::nullopt;
    if (scaling_present) {
      // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; 4:4:4 has four more of
      // the large ones.
      const int lists = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (!b.ReadBits(&bit, 1)) return std::nullopt;
        // A zero flag means that no deltas follow for this list.
        if (bit && !SkipScalingList(&b, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  sps.chroma_array_type = sps.separate_colour_plane ? 0 : chroma_format_idc;
  if (!b.ReadExponentialGolomb(&v) || v > 12) return std::nullopt;
  sps.log2_max_frame_num = v + 4;
  if (!b.ReadExponentialGolomb(&sps.pic_order_cnt_type) || sps.pic_order_cnt_type > 2) return std::nullopt;
  if (sps.pic_order_cnt_type == 0) {
    if (!b.ReadExponentialGolomb(&v) || v > 12) return std::nullopt;
    sps.log2_max_pic_order_cnt_lsb = v + 4;
  } else if (sps.pic_order_cnt_type == 1) {
    int32_t s;
    uint32_t cycle;
    if (!b.ReadBits(&bit, 1)) return std::nullopt;
    sps.delta_pic_order_always_zero = bit;
    // Both offsets are read into the same variable and dropped. The limit on the cycle bounds the
    // loop below.
    if (!b.ReadSignedExponentialGolomb(&s) || !b.ReadSignedExponentialGolomb(&s) ||
        !b.ReadExponentialGolomb(&cycle) || cycle > 255)
      return std::nullopt;
    for (uint32_t i = 0; i < cycle; ++i)
      if (!b.ReadSignedExponentialGolomb(&s)) return std::nullopt;
  }
  uint32_t width_in_mbs_minus1, height_in_map_units_minus1;
  if (!b.ReadExponentialGolomb(&v) || !b.ReadBits(&bit, 1) || !b.ReadExponentialGolomb(&width_in_mbs_minus1) ||
      !b.ReadExponentialGolomb(&height_in_map_units_minus1) || !b.ReadBits(&bit, 1))
    return std::nullopt;
  // The last read above overwrote the earlier flag in bit, so this is frame_mbs_only_flag.
  sps.frame_mbs_only = bit;
  if (!sps.frame_mbs_only && !b.ReadBits(&bit, 1)) return std::nullopt;  // mb_adaptive_frame_field_flag
  uint32_t cropping;
  if (!b.ReadBits(&bit, 1) || !b.ReadBits(&cropping, 1)) return std::nullopt;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (cropping && (!b.ReadExponentialGolomb(&left) || !b.ReadExponentialGolomb(&right) ||
                   !b.ReadExponentialGolomb(&top) || !b.ReadExponentialGolomb(&bottom)))
    return std::nullopt;
  // With field coding allowed, a map unit covers two macroblock rows: 18 units give 18 * 16 * 2 =
  // 576 lines.
  const uint32_t field_factor = sps.frame_mbs_only ? 1 : 2;
  // Computed in 64 bits, so that neither the + 1 nor the factors can wrap.
  const uint64_t coded_width = (uint64_t{width_in_mbs_minus1} + 1) * 16;
  const uint64_t coded_height = (uint64_t{height_in_map_units_minus1} + 1) * 16 * field_factor;
  if (coded_width > kMaxSide || coded_height > kMaxSide) return std::nullopt;
  // Crop offsets count chroma samples (luma samples without chroma), and rows of both fields.
  const uint32_t unit_x = sps.chroma_array_type == 1 || sps.chroma_array_type == 2 ? 2 : 1;
  const uint32_t unit_y = (sps.chroma_array_type == 1 ? 2 : 1) * field_factor;
  // For 4:2:0 a coded width of 656 with offsets adding up to 7 loses 14 samples and gives 642.
  const uint64_t crop_x = (static_cast<uint64_t>(left) + right) * unit_x;
  const uint64_t crop_y = (static_cast<uint64_t>(top) + bottom) * unit_y;
  // At least one row and one column must remain, which also keeps the subtractions below from
  // wrapping.
  if (crop_x >= coded_width || crop_y >= coded_height) return std::nullopt;
  sps.width = static_cast<uint32_t>(coded_width - crop_x);
  sps.height = static_cast<uint32_t>(coded_height - crop_y);
  return sps;
}

}  // namespace webrtc
