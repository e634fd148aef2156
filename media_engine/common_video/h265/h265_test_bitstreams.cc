/*
 * Builds H.265 parameter sets and slices bit by bit for parser tests, and cuts a finished stream
 * into access units. Each Rbsp function fills a BitWriter in syntax order and closes it with
 * Trailing(); Nalu() then escapes that payload and puts the header in front, and AnnexB() joins
 * units behind start codes. Values are not checked against each other. A slice must be written
 * with the SPS and PPS structs whose parameter sets the parser is given, since they decide which
 * fields exist and how wide they are.
 */
#include "common_video/h265/h265_test_bitstreams.h"

#include <algorithm>

#include "common_video/h264/h264_common.h"
#include "common_video/h265/h265_common.h"
#include "rtc_base/buffer.h"

namespace webrtc {
namespace h265_test {

// A byte is added only when a bit needs it, so zero bits write nothing, which Ue(0) relies on.
// Bits of `value` above `bits` are dropped. On an empty writer U(5, 3) leaves 0xA0.
void BitWriter::U(uint64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
}

// Exp-Golomb: value + 1 in binary, behind one zero for each bit after its first. For 3 the code is
// 100b and `bits` ends at 2, which gives 00100. Adding in 64 bits keeps the largest uint32_t from
// wrapping to 0.
void BitWriter::Ue(uint32_t value) {
  const uint64_t code = uint64_t{value} + 1;
  int bits = 0;
  while ((code >> bits) > 1) ++bits;
  U(0, bits);
  U(code, bits + 1);
}

// Positive values take the odd codes and the others the even ones: 1, -1, 2, -2 become 1, 2, 3, 4.
// Doubling in 64 bits avoids signed overflow.
void BitWriter::Se(int32_t value) {
  Ue(value > 0 ? static_cast<uint32_t>(2 * static_cast<int64_t>(value) - 1)
               : static_cast<uint32_t>(-2 * static_cast<int64_t>(value)));
}

// A writer that is already aligned still gains a whole 0x80 byte, because the one bit is
// unconditional.
void BitWriter::Trailing() {
  U(1, 1);
  while (bit_count_ % 8 != 0) U(0, 1);
}

// The type sits above the lowest bit of the first byte, so type 32 gives 0x40. The second byte
// holds temporal id plus one, hence 1 for temporal id 0.
Bytes NaluHeader(uint8_t type) { return {static_cast<uint8_t>(type << 1), 0x01}; }

Bytes Nalu(uint8_t type, const Bytes& rbsp) {
  rtc::Buffer escaped;
  // H.264 and H.265 share the emulation-prevention rule, so the H.264 writer serves here. The
  // header stays outside; its last byte is 0x01, so no run of zeros can cross into the payload.
  H264::WriteRbsp(rbsp.data(), rbsp.size(), &escaped);
  Bytes out = NaluHeader(type);
  out.insert(out.end(), escaped.data(), escaped.data() + escaped.size());
  return out;
}

Bytes AnnexB(const std::vector<Bytes>& nalus) {
  Bytes out;
  for (const Bytes& nalu : nalus) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nalu.begin(), nalu.end());
  }
  return out;
}

namespace {

// `idx` equal to `num` marks a set coded in a slice header. Set 0 has no inter flag in the stream,
// so `rps.inter` must be false for it, or the fields below would follow unannounced.
void WriteRps(BitWriter* w, uint32_t idx, uint32_t num, const TestRps& rps) {
  if (idx != 0) w->Flag(rps.inter);
  if (rps.inter) {
    if (idx == num) w->Ue(rps.delta_idx_minus1);
    w->Flag(false);  // delta_rps_sign
    w->Ue(rps.abs_delta_rps_minus1);
    for (size_t j = 0; j < rps.used_by_curr_pic.size(); ++j) {
      w->Flag(rps.used_by_curr_pic[j]);
      // `use_delta` is indexed like `used_by_curr_pic`, not packed, so entries beside a true flag
      // are skipped.
      if (!rps.used_by_curr_pic[j]) w->Flag(j < rps.use_delta.size() ? rps.use_delta[j] : true);
    }
    return;
  }
  w->Ue(static_cast<uint32_t>(rps.negative.size()));
  w->Ue(static_cast<uint32_t>(rps.positive.size()));
  for (const auto& p : rps.negative) {
    w->Ue(p.first);
    w->Flag(p.second);
  }
  for (const auto& p : rps.positive) {
    w->Ue(p.first);
    w->Flag(p.second);
  }
}

void WriteScalingListData(BitWriter* w) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    // The largest size has matrices 0 and 3 only, hence the step of 3.
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      // Every other matrix is coded, the rest copied.
      const bool coded = matrix_id % 2 == 0;
      w->Flag(coded);
      if (!coded) {
        w->Ue(0);
        continue;
      }
      // Sizes 0 to 3 give 16, 64, 64 and 64 coefficients, as larger matrices are coded as 8x8 and
      // upsampled. Those larger ones carry a DC value first.
      const int coef_num = std::min(64, 1 << (4 + (size_id << 1)));
      if (size_id > 1) w->Se(8);
      for (int i = 0; i < coef_num; ++i) w->Se(i % 3 - 1);
    }
  }
}

void WriteProfileTierLevel(BitWriter* w, uint32_t max_sub_layers_minus1) {
  w->U(0x01, 8);        // Main profile, main tier.
  w->U(0x60000000, 32);  // Compatible with Main and Main 10.
  w->U(0x9, 4);          // Progressive, frame only.
  w->U(0, 44);
  w->U(93, 8);  // Level 3.1.
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) w->U(0, 2);
  // Once there are sub-layers, the flag pairs are padded to eight entries: a value of 2 writes 4
  // flag bits and 12 padding bits. The zero flags mean no sub-layer profile or level data follows.
  if (max_sub_layers_minus1 > 0) w->U(0, 2 * (8 - max_sub_layers_minus1));
}

}  // namespace

// Ids 0 to 15 fit the four bits. Writing stops after the profile data, which is enough for
// H265VpsParser, as it reads just the leading id.
Bytes VpsRbsp(uint32_t id) {
  BitWriter w;
  w.U(id, 4);
  w.U(3, 2);  // vps_base_layer_internal_flag, vps_base_layer_available_flag
  w.U(0, 6);
  w.U(0, 3);
  w.U(1, 1);
  w.U(0xFFFF, 16);
  WriteProfileTierLevel(&w, 0);
  w.Trailing();
  return w.bytes();
}

Bytes SpsRbsp(const TestSps& sps) {
  BitWriter w;
  w.U(sps.vps_id, 4);
  w.U(sps.max_sub_layers_minus1, 3);
  w.Flag(true);  // sps_temporal_id_nesting_flag
  WriteProfileTierLevel(&w, sps.max_sub_layers_minus1);
  w.Ue(sps.id);
  w.Ue(sps.chroma_format_idc);
  if (sps.chroma_format_idc == 3) w.Flag(sps.separate_colour_plane);
  w.Ue(sps.width);
  w.Ue(sps.height);
  w.Flag(sps.conformance_window);
  if (sps.conformance_window) {
    w.Ue(sps.conf_left);
    w.Ue(sps.conf_right);
    w.Ue(sps.conf_top);
    w.Ue(sps.conf_bottom);
  }
  // Luma and chroma bit depth minus 8, so both are 8 bits.
  w.Ue(0);
  w.Ue(0);
  w.Ue(sps.log2_max_poc_lsb_minus4);
  w.Flag(sps.sub_layer_ordering_info);
  // Without per-layer info a single entry is written, for the highest sub-layer. With
  // `max_sub_layers_minus1` at 2 the loop covers 0, 1, 2 or just 2.
  for (uint32_t i = sps.sub_layer_ordering_info ? 0 : sps.max_sub_layers_minus1; i <= sps.max_sub_layers_minus1; ++i) {
    w.Ue(sps.max_dec_pic_buffering_minus1);
    w.Ue(0);
    w.Ue(0);
  }
  w.Ue(sps.log2_min_cb_minus3);
  w.Ue(sps.log2_diff_max_min_cb);
  // Transform blocks from 4x4 to 32x32 (log2 of 2, then 3 more), followed by the inter and intra
  // hierarchy depths.
  w.Ue(0);
  w.Ue(3);
  w.Ue(1);
  w.Ue(1);
  w.Flag(sps.scaling_list);
  if (sps.scaling_list) {
    w.Flag(true);
    WriteScalingListData(&w);
  }
  w.Flag(false);  // amp_enabled_flag
  w.Flag(sps.sao);
  w.Flag(sps.pcm);
  if (sps.pcm) {
    // PCM samples of 8 bits for luma and chroma (7 + 1), in blocks of 8x8 to 16x16.
    w.U(7, 4);
    w.U(7, 4);
    w.Ue(0);
    w.Ue(1);
    w.Flag(false);
  }
  // An override changes the announced count alone; the sets written are still those in the vector.
  // A test can thus announce more sets than follow.
  const uint32_t num_sets = sps.num_short_term_sets_override.value_or(static_cast<uint32_t>(sps.short_term_sets.size()));
  w.Ue(num_sets);
  for (size_t j = 0; j < sps.short_term_sets.size(); ++j) {
    WriteRps(&w, static_cast<uint32_t>(j), num_sets, sps.short_term_sets[j]);
  }
  w.Flag(sps.long_term);
  if (sps.long_term) {
    w.Ue(sps.num_long_term_override.value_or(static_cast<uint32_t>(sps.long_term_used.size())));
    for (size_t i = 0; i < sps.long_term_used.size(); ++i) {
      // Each entry's index doubles as its POC LSB, in the same width as a slice's own: 8 bits by
      // default.
      w.U(i, static_cast<int>(sps.log2_max_poc_lsb_minus4 + 4));
      w.Flag(sps.long_term_used[i]);
    }
  }
  w.Flag(sps.temporal_mvp);
  w.Flag(true);   // strong_intra_smoothing_enabled_flag
  w.Flag(false);  // vui_parameters_present_flag
  w.Flag(false);  // sps_extension_present_flag
  w.Trailing();
  return w.bytes();
}

Bytes PpsRbsp(const TestPps& pps) {
  BitWriter w;
  w.Ue(pps.id);
  w.Ue(pps.sps_id);
  w.Flag(pps.dependent_slice_segments);
  w.Flag(pps.output_flag_present);
  w.U(pps.num_extra_slice_header_bits, 3);
  w.Flag(true);  // sign_data_hiding_enabled_flag
  w.Flag(pps.cabac_init_present);
  w.Ue(pps.num_ref_idx_l0_default_minus1);
  w.Ue(pps.num_ref_idx_l1_default_minus1);
  w.Se(pps.init_qp_minus26);
  w.Flag(false);
  w.Flag(false);
  w.Flag(pps.cu_qp_delta);
  if (pps.cu_qp_delta) w.Ue(1);
  w.Se(-2);  // pps_cb_qp_offset
  w.Se(3);   // pps_cr_qp_offset
  w.Flag(false);
  w.Flag(pps.weighted_pred);
  w.Flag(pps.weighted_bipred);
  w.Flag(false);
  w.Flag(pps.tiles);
  w.Flag(true);  // entropy_coding_sync_enabled_flag
  if (pps.tiles) {
    w.Ue(pps.tile_columns_minus1);
    w.Ue(pps.tile_rows_minus1);
    w.Flag(pps.uniform_spacing);
    if (!pps.uniform_spacing) {
      // Explicit sizes are coded minus one: columns of 3 CTBs and rows of 2. The last column and
      // row are not coded, since they take what remains.
      for (uint32_t i = 0; i < pps.tile_columns_minus1; ++i) w.Ue(2);
      for (uint32_t i = 0; i < pps.tile_rows_minus1; ++i) w.Ue(1);
    }
    w.Flag(false);  // loop_filter_across_tiles_enabled_flag
  }
  w.Flag(true);  // pps_loop_filter_across_slices_enabled_flag
  w.Flag(pps.deblocking_control);
  if (pps.deblocking_control) {
    // Slices may override the filter settings and the filter stays on; the two offsets are present
    // only because it is not disabled.
    w.Flag(true);
    w.Flag(false);
    w.Se(-1);
    w.Se(2);
  }
  w.Flag(pps.scaling_list);
  if (pps.scaling_list) WriteScalingListData(&w);
  w.Flag(pps.lists_modification);
  w.Ue(2);        // log2_parallel_merge_level_minus2
  w.Flag(false);  // slice_segment_header_extension_present_flag
  w.Flag(false);  // pps_extension_present_flag
  w.Trailing();
  return w.bytes();
}

Bytes SliceRbsp(const TestSlice& slice, const TestSps& sps, const TestPps& pps) {
  BitWriter w;
  const bool irap = slice.nalu_type >= H265::kBlaWLp && slice.nalu_type <= H265::kRsvIrapVcl23;
  w.Flag(slice.first_slice_segment);
  // Pictures in the IRAP type range carry no_output_of_prior_pics_flag here, ahead of the PPS id.
  if (irap) w.Flag(false);
  w.Ue(slice.pps_id);
  if (!slice.first_slice_segment) {
    // `dependent` also removes the main header part below, so set it only with
    // `dependent_slice_segments` on and `first_slice_segment` false. Otherwise the fields go
    // missing without a flag to say so.
    if (pps.dependent_slice_segments) w.Flag(slice.dependent);
    const uint64_t ctb = uint64_t{1} << (sps.log2_min_cb_minus3 + 3 + sps.log2_diff_max_min_cb);
    // Partial CTBs at the right and bottom count as whole ones. The defaults give 64x64 CTBs and 3
    // x 2 = 6 of them for 176x104, so the address takes 3 bits.
    const uint64_t ctbs = ((sps.width + ctb - 1) / ctb) * ((sps.height + ctb - 1) / ctb);
    w.U(slice.address, static_cast<int>(H265::Log2Ceiling(ctbs)));
  }
  if (!slice.dependent) {
    for (uint32_t i = 0; i < pps.num_extra_slice_header_bits; ++i) w.Flag(false);
    w.Ue(slice.slice_type);
    if (pps.output_flag_present) w.Flag(true);
    if (sps.separate_colour_plane) w.U(0, 2);
    // IDR pictures code neither POC nor reference sets.
    if (slice.nalu_type != H265::kIdrWRadl && slice.nalu_type != H265::kIdrNLp) {
      w.U(slice.poc_lsb, static_cast<int>(sps.log2_max_poc_lsb_minus4 + 4));
      const uint32_t num_sets =
          sps.num_short_term_sets_override.value_or(static_cast<uint32_t>(sps.short_term_sets.size()));
      w.Flag(slice.short_term_from_sps);
      if (!slice.short_term_from_sps) {
        WriteRps(&w, num_sets, num_sets, slice.own_rps);
      } else if (num_sets > 1) {
        w.U(slice.short_term_idx, static_cast<int>(H265::Log2Ceiling(num_sets)));
      }
      if (sps.long_term) {
        // The header gives the SPS-derived count before the explicit one, while entries are
        // written in vector order, so `long_term` must list its SPS entries first.
        uint32_t from_sps = 0;
        for (const TestLongTerm& lt : slice.long_term) from_sps += lt.from_sps ? 1 : 0;
        const uint32_t sps_count = static_cast<uint32_t>(sps.long_term_used.size());
        if (sps_count > 0) w.Ue(slice.num_long_term_sps_override.value_or(from_sps));
        w.Ue(static_cast<uint32_t>(slice.long_term.size()) - from_sps);
        for (const TestLongTerm& lt : slice.long_term) {
          if (lt.from_sps) {
            if (sps_count > 1) w.U(lt.lt_idx_sps, static_cast<int>(H265::Log2Ceiling(sps_count)));
          } else {
            w.U(lt.poc_lsb, static_cast<int>(sps.log2_max_poc_lsb_minus4 + 4));
            w.Flag(lt.used);
          }
          w.Flag(false);  // delta_poc_msb_present_flag
        }
      }
      if (sps.temporal_mvp) w.Flag(slice.temporal_mvp);
    }
    if (sps.sao) {
      w.Flag(true);
      // The chroma SAO flag exists only when chroma is coded together with luma.
      if (!sps.separate_colour_plane && sps.chroma_format_idc != 0) w.Flag(true);
    }
    if (slice.slice_type != 2) {
      const bool b = slice.slice_type == 0;
      w.Flag(slice.override_ref_idx);
      // PPS defaults hold unless the slice overrides them. `l0` is kept because it later decides
      // whether a collocated index is written.
      uint32_t l0 = pps.num_ref_idx_l0_default_minus1, l1 = pps.num_ref_idx_l1_default_minus1;
      if (slice.override_ref_idx) {
        l0 = slice.num_ref_idx_l0_minus1;
        w.Ue(l0);
        if (b) {
          l1 = slice.num_ref_idx_l1_minus1;
          w.Ue(l1);
        }
      }
      // Reference pictures are not counted here, so the caller must set this flag and
      // `list_entry_bits` to match what the parser derives from the sets.
      if (slice.write_list_modification) {
        w.Flag(!slice.list_entries_l0.empty());
        for (uint32_t e : slice.list_entries_l0) w.U(e, static_cast<int>(slice.list_entry_bits));
        if (b) {
          w.Flag(!slice.list_entries_l1.empty());
          for (uint32_t e : slice.list_entries_l1) w.U(e, static_cast<int>(slice.list_entry_bits));
        }
      }
      if (b) w.Flag(false);  // mvd_l1_zero_flag
      if (pps.cabac_init_present) w.Flag(false);
      // `slice.temporal_mvp` is true by default even where its flag was not written, so the SPS
      // and IDR conditions are repeated here.
      const bool temporal_mvp = sps.temporal_mvp && slice.temporal_mvp &&
                                slice.nalu_type != H265::kIdrWRadl && slice.nalu_type != H265::kIdrNLp;
      if (temporal_mvp) {
        bool from_l0 = true;
        if (b) w.Flag(from_l0);
        if (l0 > 0) w.Ue(0);
      }
      if ((pps.weighted_pred && !b) || (pps.weighted_bipred && b)) {
        // pred_weight_table(): the parser stops before it; anything stands here.
        w.Ue(7);
        w.U(0, 8);
      }
      w.Ue(2);  // five_minus_max_num_merge_cand
    }
    w.Se(slice.qp_delta);
  }
  // Some slice data.
  w.U(0xA5C3, 16);
  w.Trailing();
  return w.bytes();
}

// `after_picture` is true once the current unit holds a slice. For VPS, SPS, PPS, IDR, P the first
// four share a unit, and P opens the second because a slice came before it.
std::vector<AccessUnit> SplitAccessUnits(const Bytes& stream) {
  std::vector<AccessUnit> units;
  bool after_picture = false;
  for (const H265::NaluIndex& index : H265::FindNaluIndices(stream.data(), stream.size())) {
    // Units too short for a header are left out of both outputs, which also keeps the read of
    // `nalu[0]` in bounds.
    if (index.payload_size < H265::kNaluHeaderSize) continue;
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    const uint8_t type = H265::ParseNaluType(nalu[0]);
    const bool vcl = type < 32;
    // The first bit behind the header is first_slice_segment_in_pic_flag; the size check guards
    // that byte.
    const bool opens_picture = vcl && index.payload_size > H265::kNaluHeaderSize && (nalu[2] & 0x80);
    // Units that open the next access unit once a picture's slices have come (EOS, EOB and filler data
    // close the current one).
    const bool before_picture = (type >= H265::kVps && type <= H265::kAud) || type == H265::kPrefixSei ||
                                (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
    if (units.empty() || opens_picture || (after_picture && before_picture)) {
      // A picture's first slice stays with the parameter sets and SEI just before it.
      if (units.empty() || after_picture) units.emplace_back();
      after_picture = false;
    }
    AccessUnit& unit = units.back();
    unit.annex_b.insert(unit.annex_b.end(), stream.data() + index.start_offset, nalu + index.payload_size);
    unit.nalus.emplace_back(nalu, nalu + index.payload_size);
    if (H265::IsIdrOrCra(type)) unit.irap = true;
    // Must come after the reset above, so that the slice opening a unit marks it as holding a
    // picture.
    if (vcl) after_picture = true;
  }
  return units;
}

Bytes Vps(uint32_t id) { return Nalu(H265::kVps, VpsRbsp(id)); }
Bytes Sps(const TestSps& sps) { return Nalu(H265::kSps, SpsRbsp(sps)); }
Bytes Pps(const TestPps& pps) { return Nalu(H265::kPps, PpsRbsp(pps)); }
Bytes Slice(const TestSlice& slice, const TestSps& sps, const TestPps& pps) {
  return Nalu(slice.nalu_type, SliceRbsp(slice, sps, pps));
}

}  // namespace h265_test
}  // namespace webrtc
