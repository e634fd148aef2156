/*
 * Recovers the quantizer by walking each slice header bit by bit. Parse stores the SPS and PPS it
 * meets in sps_ and pps_; a slice is then read against the PPS it names and the SPS which that PPS
 * names, so both must have passed through the same object first, in this access unit or an earlier
 * one. The fields ahead of slice_qp_delta have to be consumed at their exact widths, since one
 * wrong width shifts all that follows.
 */
#include "modules/video_coding/codecs/h264/h264_slice_qp.h"

#include <algorithm>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {

namespace {

constexpr uint32_t kMaxPpsId = 255;

}  // namespace

// The entry is stored only after the last needed field is read, so a truncated PPS leaves an
// earlier one with the same id in place. Later PPS fields are not read because the slice header
// does not depend on them.
bool H264SliceQpParser::ParsePps(const uint8_t* rbsp, size_t size) {
  rtc::BitBuffer b(rbsp, size);
  uint32_t pps_id, v, bit, groups;
  Pps pps;
  if (!b.ReadExponentialGolomb(&pps_id) || pps_id > kMaxPpsId || !b.ReadExponentialGolomb(&pps.sps_id) ||
      pps.sps_id > SpsParser::kMaxSpsId || !b.ReadBits(&bit, 1))
    return false;
  pps.entropy_coding_mode = bit;
  if (!b.ReadBits(&bit, 1)) return false;
  pps.bottom_field_pic_order_in_frame_present = bit;
  if (!b.ReadExponentialGolomb(&groups)) return false;
  if (groups > 0) {
    // With the old entry gone, slices naming this id find no PPS and give no value, instead of
    // being read with an outdated layout.
    pps_.erase(pps_id);  // Slice groups: the slice header is not walked.
    return false;
  }
  // The stream codes the count minus one, so 0 means one reference. The cap also limits the weight
  // table loop in ParseSlice to 32 rounds per list.
  if (!b.ReadExponentialGolomb(&v) || v > 31) return false;
  pps.num_ref_idx_l0_default = v + 1;
  if (!b.ReadExponentialGolomb(&v) || v > 31) return false;
  pps.num_ref_idx_l1_default = v + 1;
  if (!b.ReadBits(&bit, 1)) return false;
  pps.weighted_pred = bit;
  if (!b.ReadBits(&pps.weighted_bipred_idc, 2)) return false;
  if (!b.ReadSignedExponentialGolomb(&pps.pic_init_qp_minus26)) return false;
  int32_t s;
  // Two signed values and two flags are skipped by overwriting; only the third flag is kept.
  if (!b.ReadSignedExponentialGolomb(&s) || !b.ReadSignedExponentialGolomb(&s) || !b.ReadBits(&bit, 1) ||
      !b.ReadBits(&bit, 1) || !b.ReadBits(&bit, 1))
    return false;
  pps.redundant_pic_cnt_present = bit;
  pps_[pps_id] = pps;
  return true;
}

std::optional<int> H264SliceQpParser::ParseSlice(const uint8_t* rbsp, size_t size, uint8_t nal_type,
                                                 uint8_t nal_ref_idc) {
  rtc::BitBuffer b(rbsp, size);
  uint32_t v, bit, slice_type, pps_id;
  int32_t s;
  if (!b.ReadExponentialGolomb(&v) || !b.ReadExponentialGolomb(&slice_type) || !b.ReadExponentialGolomb(&pps_id))
    return std::nullopt;
  slice_type %= 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  auto pps_it = pps_.find(pps_id);
  if (pps_it == pps_.end()) return std::nullopt;
  const Pps& pps = pps_it->second;
  auto sps_it = sps_.find(pps.sps_id);
  if (sps_it == sps_.end()) return std::nullopt;
  const SpsParser::SpsState& sps = sps_it->second;
  const bool is_p = slice_type == 0 || slice_type == 3;
  const bool is_b = slice_type == 1;

  if (sps.separate_colour_plane && !b.ReadBits(&v, 2)) return std::nullopt;
  if (!b.ReadBits(&v, sps.log2_max_frame_num)) return std::nullopt;
  bool field_pic = false;
  if (!sps.frame_mbs_only) {
    if (!b.ReadBits(&bit, 1)) return std::nullopt;
    field_pic = bit;
    if (field_pic && !b.ReadBits(&bit, 1)) return std::nullopt;
  }
  if (nal_type == H264::kIdr && !b.ReadExponentialGolomb(&v)) return std::nullopt;
  if (sps.pic_order_cnt_type == 0) {
    if (!b.ReadBits(&v, sps.log2_max_pic_order_cnt_lsb)) return std::nullopt;
    // The bottom-field delta exists only for frames; a field picture carries its own order count.
    if (pps.bottom_field_pic_order_in_frame_present && !field_pic && !b.ReadSignedExponentialGolomb(&s))
      return std::nullopt;
  }
  // Order count type 2 is derived from frame_num and has no field here, so it passes both branches
  // without a read.
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero) {
    if (!b.ReadSignedExponentialGolomb(&s)) return std::nullopt;
    if (pps.bottom_field_pic_order_in_frame_present && !field_pic && !b.ReadSignedExponentialGolomb(&s))
      return std::nullopt;
  }
  if (pps.redundant_pic_cnt_present && !b.ReadExponentialGolomb(&v)) return std::nullopt;
  if (is_b && !b.ReadBits(&bit, 1)) return std::nullopt;
  uint32_t num_ref_idx_l0 = pps.num_ref_idx_l0_default;
  uint32_t num_ref_idx_l1 = pps.num_ref_idx_l1_default;
  if (is_p || is_b) {
    // Without the override flag the PPS counts stand; they decide how many weight entries are read
    // below.
    if (!b.ReadBits(&bit, 1)) return std::nullopt;
    if (bit) {
      if (!b.ReadExponentialGolomb(&v) || v > 31) return std::nullopt;
      num_ref_idx_l0 = v + 1;
      if (is_b) {
        if (!b.ReadExponentialGolomb(&v) || v > 31) return std::nullopt;
        num_ref_idx_l1 = v + 1;
      }
    }
  }
  // ref_pic_list_modification (not for I/SI).
  if (slice_type != 2 && slice_type != 4) {
    for (int list = 0; list < (is_b ? 2 : 1); ++list) {
      if (!b.ReadBits(&bit, 1)) return std::nullopt;
      if (!bit) continue;
      // A command of 3 ends the list. At most 99 others may come before it; a hundredth gives no
      // value, which keeps damaged data from looping on.
      for (int guard = 0; guard < 100; ++guard) {
        uint32_t idc;
        if (!b.ReadExponentialGolomb(&idc) || idc > 5) return std::nullopt;
        if (idc == 3) break;
        if (!b.ReadExponentialGolomb(&v)) return std::nullopt;
        if (guard == 99) return std::nullopt;
      }
    }
  }
  // pred_weight_table
  if ((pps.weighted_pred && is_p) || (pps.weighted_bipred_idc == 1 && is_b)) {
    // Only explicit weighting sends a table; weighted_bipred_idc 2 derives its weights and has
    // nothing to skip.
    if (!b.ReadExponentialGolomb(&v)) return std::nullopt;
    if (sps.chroma_array_type != 0 && !b.ReadExponentialGolomb(&v)) return std::nullopt;
    for (int list = 0; list < (is_b ? 2 : 1); ++list) {
      const uint32_t count = list == 0 ? num_ref_idx_l0 : num_ref_idx_l1;
      for (uint32_t i = 0; i < count; ++i) {
        if (!b.ReadBits(&bit, 1)) return std::nullopt;
        if (bit && (!b.ReadSignedExponentialGolomb(&s) || !b.ReadSignedExponentialGolomb(&s))) return std::nullopt;
        if (sps.chroma_array_type != 0) {
          if (!b.ReadBits(&bit, 1)) return std::nullopt;
          for (int j = 0; bit && j < 2; ++j)
            if (!b.ReadSignedExponentialGolomb(&s) || !b.ReadSignedExponentialGolomb(&s)) return std::nullopt;
        }
      }
    }
  }
  if (nal_ref_idc != 0) {
    if (nal_type == H264::kIdr) {
      if (!b.ReadBits(&bit, 1) || !b.ReadBits(&bit, 1)) return std::nullopt;
    } else {
      if (!b.ReadBits(&bit, 1)) return std::nullopt;
      if (bit) {
        for (int guard = 0; guard < 100; ++guard) {
          uint32_t op;
          if (!b.ReadExponentialGolomb(&op) || op > 6) return std::nullopt;
          if (op == 0) break;
          // Operation 3 takes two arguments and so passes both reads; 1, 2, 4 and 6 take one, 5
          // takes none.
          if ((op == 1 || op == 3) && !b.ReadExponentialGolomb(&v)) return std::nullopt;
          if ((op == 2 || op == 3 || op == 6 || op == 4) && !b.ReadExponentialGolomb(&v)) return std::nullopt;
          if (guard == 99) return std::nullopt;
        }
      }
    }
  }
  if (pps.entropy_coding_mode && slice_type != 2 && slice_type != 4 && !b.ReadExponentialGolomb(&v))
    return std::nullopt;
  if (!b.ReadSignedExponentialGolomb(&s)) return std::nullopt;
  // With pic_init_qp_minus26 = 2 and a delta of 4 this gives 32. A result outside 0 to 51 is
  // dropped.
  const int qp = 26 + pps.pic_init_qp_minus26 + s;
  if (qp < 0 || qp > 51) return std::nullopt;
  return qp;
}

std::optional<int> H264SliceQpParser::Parse(const uint8_t* data, size_t size) {
  std::optional<int> qp;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(data, size)) {
    // A header byte and at least one byte of content are needed, which also keeps the size - 1
    // below from wrapping.
    if (index.payload_size < 2) continue;
    const uint8_t header = data[index.payload_start_offset];
    const uint8_t type = H264::ParseNaluType(header);
    if (type == H264::kSps) {
      if (std::optional<SpsParser::SpsState> sps =
              SpsParser::ParseSps(data + index.payload_start_offset + 1, index.payload_size - 1))
        sps_[sps->id] = *sps;
      continue;
    }
    // Slice headers are short; the first bytes are enough.
    const size_t take = type == H264::kPps ? index.payload_size : std::min<size_t>(index.payload_size, 64);
    // Emulation prevention bytes must go before bit reading or they would shift the fields. The
    // limit of 64 counts the NAL header, so a slice gets 63 bytes; a longer header fails a read
    // and gives no value.
    std::vector<uint8_t> rbsp = H264::ParseRbsp(data + index.payload_start_offset + 1, take - 1);
    switch (type) {
      case H264::kPps:
        ParsePps(rbsp.data(), rbsp.size());
        break;
      case H264::kIdr:
      case H264::kSlice:
        // Header 0x65 gives nal_ref_idc 3 and type 5. An unreadable slice keeps the value of an
        // earlier one.
        if (std::optional<int> slice_qp = ParseSlice(rbsp.data(), rbsp.size(), type, (header >> 5) & 3))
          qp = slice_qp;
        break;
      default:
        break;
    }
  }
  return qp;
}

}  // namespace webrtc
