/*
 * Walks a sequence parameter set bit by bit in coded order and keeps the fields that size the
 * picture or shape a slice header. The position of a field depends on all those before it, so even
 * unused fields are read, and the first failed read or refused value ends the parse with no
 * result. Short-term reference picture sets are collected in a list that grows as it is parsed,
 * because a later set may be coded as a change to an earlier one. The cropped picture size is
 * worked out last, once the whole walk has succeeded.
 */
#include "common_video/h265/h265_sps_parser.h"

#include "common_video/h265/h265_common.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {

namespace {

// Returns from the enclosing function, so it fits only functions that return a std::optional. It
// expands to a bare if: an else written after it would attach to that hidden if.
#define RETURN_EMPTY_ON_FAIL(x) \
  if (!(x)) return std::nullopt

// profile_tier_level(1, sps_max_sub_layers_minus1): nothing of it is kept.
bool SkipProfileTierLevel(uint32_t max_sub_layers_minus1, rtc::BitBuffer* reader) {
  // general_profile_space .. general_level_idc: 8 + 32 + 48 + 8 bits.
  if (!reader->ConsumeBits(96)) return false;
  // Indexed by sub-layer. ParseSps has already refused counts above 6, which also keeps 8 -
  // max_sub_layers_minus1 below from wrapping.
  bool profile_present[8] = {};
  bool level_present[8] = {};
  uint32_t flag = 0;
  // The presence flags of all sub-layers come before the data of the first one, so they have to be
  // remembered for the second loop.
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (!reader->ReadBits(&flag, 1)) return false;
    profile_present[i] = flag != 0;
    if (!reader->ReadBits(&flag, 1)) return false;
    level_present[i] = flag != 0;
  }
  // The flag pairs are padded to eight as soon as there is one: with 2 sub-layers, 4 flag bits are
  // followed by 2 * (8 - 2) = 12 padding bits. With none, no padding is coded.
  if (max_sub_layers_minus1 > 0 && !reader->ConsumeBits(2 * (8 - max_sub_layers_minus1))) return false;
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    // A sub-layer's profile part takes 88 bits and its level 8, each coded only if its flag was
    // set.
    if (profile_present[i] && !reader->ConsumeBits(88)) return false;
    if (level_present[i] && !reader->ConsumeBits(8)) return false;
  }
  return true;
}

// How many delta POCs a set holds, as a set predicted from it sees them.
std::optional<uint32_t> NumDeltaPocs(const H265SpsParser::ShortTermRefPicSet& set) {
  if (!set.inter_ref_pic_set_prediction_flag) return set.num_negative_pics + set.num_positive_pics;
  // Both vectors are indexed together below, so sets with unequal lengths are refused.
  if (set.used_by_curr_pic_flag.size() != set.use_delta_flag.size()) return std::nullopt;
  uint32_t count = 0;
  // An entry with neither flag set drops out of the set. Used flags 1 0 0 1 with delta flags 1 1 0
  // 1 count 3, so a set predicted from this one carries 4 flags.
  for (size_t j = 0; j < set.used_by_curr_pic_flag.size(); ++j) {
    if (set.used_by_curr_pic_flag[j] || set.use_delta_flag[j]) ++count;
  }
  return count;
}

}  // namespace

// Reads one of two forms. An explicit set lists its pictures; a predicted set holds only flags
// over the entries of its reference set, and its picture counts stay 0, which is why NumDeltaPocs
// counts flags for such sets.
std::optional<H265SpsParser::ShortTermRefPicSet> H265SpsParser::ParseShortTermRefPicSet(
    uint32_t st_rps_idx, uint32_t num_short_term_ref_pic_sets, const std::vector<ShortTermRefPicSet>& sets,
    rtc::BitBuffer* reader) {
  ShortTermRefPicSet set;
  // The first set has nothing before it to be predicted from, so no flag is coded and the default
  // 0 selects the explicit form.
  if (st_rps_idx != 0) RETURN_EMPTY_ON_FAIL(reader->ReadBits(&set.inter_ref_pic_set_prediction_flag, 1));
  if (set.inter_ref_pic_set_prediction_flag) {
    uint32_t delta_idx_minus1 = 0;
    // Only the set in a slice header names its reference. Inside an SPS the value stays 0, meaning
    // the set just before.
    if (st_rps_idx == num_short_term_ref_pic_sets) RETURN_EMPTY_ON_FAIL(reader->ReadExponentialGolomb(&delta_idx_minus1));
    // The reference set must be one already parsed.
    if (delta_idx_minus1 >= st_rps_idx) return std::nullopt;
    // For index 2, a delta_idx_minus1 of 0 gives set 1 and a value of 1 gives set 0. The check
    // above keeps the subtraction from wrapping.
    const uint32_t ref_index = st_rps_idx - (delta_idx_minus1 + 1);
    // The caller supplies the list, which may hold fewer sets than st_rps_idx implies.
    if (ref_index >= sets.size()) return std::nullopt;
    uint32_t delta_rps_sign = 0, abs_delta_rps_minus1 = 0;
    // The sign and size of the POC shift are read only to reach the flags behind them.
    RETURN_EMPTY_ON_FAIL(reader->ReadBits(&delta_rps_sign, 1));
    RETURN_EMPTY_ON_FAIL(reader->ReadExponentialGolomb(&abs_delta_rps_minus1));
    const std::optional<uint32_t> num_delta_pocs = NumDeltaPocs(sets[ref_index]);
    if (!num_delta_pocs) return std::nullopt;
    set.used_by_curr_pic_flag.assign(*num_delta_pocs + 1, 0);
    // use_delta_flag is coded only where the used flag is 0. Starting from 1 gives the uncoded
    // entries the value the standard infers.
    set.use_delta_flag.assign(*num_delta_pocs + 1, 1);
    for (uint32_t j = 0; j <= *num_delta_pocs; ++j) {
      RETURN_EMPTY_ON_FAIL(reader->ReadBits(&set.used_by_curr_pic_flag[j], 1));
      if (!set.used_by_curr_pic_flag[j]) RETURN_EMPTY_ON_FAIL(reader->ReadBits(&set.use_delta_flag[j], 1));
    }
    return set;
  }
  RETURN_EMPTY_ON_FAIL(reader->ReadExponentialGolomb(&set.num_negative_pics));
  RETURN_EMPTY_ON_FAIL(reader->ReadExponentialGolomb(&set.num_positive_pics));
  // Checked before the counts size any vector, so a corrupt count cannot cause a huge allocation.
  if (set.num_negative_pics > kMaxNegativePics || set.num_positive_pics > kMaxPositivePics) return std::nullopt;
  set.delta_poc_s0_minus1.resize(set.num_negative_pics);
  set.used_by_curr_pic_s0_flag.resize(set.num_negative_pics);
  // Each entry is a delta followed at once by its flag, and all negative pictures come before the
  // positive ones.
  for (uint32_t i = 0; i < set.num_negative_pics; ++i) {
    RETURN_EMPTY_ON_FAIL(reader->ReadExponentialGolomb(&set.delta_poc_s0_minus1[i]));
    RETURN_EMPTY_ON_FAIL(reader->ReadBits(&set.used_by_curr_pic_s0_flag[i], 1));
  }
  set.delta_poc_s1_minus1.resize(set.num_positive_pics);
  set.used_by_curr_pic_s1_flag.resize(set.num_positive_pics);
  for (uint32_t i = 0; i < set.num_positive_pics; ++i) {
    RETURN_EMPTY_ON_FAIL(reader->ReadExponentialGolomb(&set.delta_poc_s1_minus1[i]));
    RETURN_EMPTY_ON_FAIL(reader->ReadBits(&set.used_by_curr_pic_s1_flag[i], 1));
  }
  return set;
}

std::optional<H265SpsParser::SpsState> H265SpsParser::ParseSps(const uint8_t* data, size_t length) {
  // Escape bytes must go first, since they would shift every later bit. The reader works on this
  // buffer, so rbsp has to outlive it.
  const std::vector<uint8_t> rbsp = H265::ParseRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  SpsState sps;
  // Takes the values that are read only to get past them.
  uint32_t skipped = 0;

  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sps.vps_id, 4));
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sps.sps_max_sub_layers_minus1, 3));
  // Three bits can hold 7, one more than allowed. This has to come before the value sizes the
  // vector and steers SkipProfileTierLevel.
  if (sps.sps_max_sub_layers_minus1 > kMaxSubLayersMinus1) return std::nullopt;
  sps.sps_max_dec_pic_buffering_minus1.assign(sps.sps_max_sub_layers_minus1 + 1, 0);
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // sps_temporal_id_nesting_flag
  RETURN_EMPTY_ON_FAIL(SkipProfileTierLevel(sps.sps_max_sub_layers_minus1, &reader));

  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.id));
  if (sps.id > H265::kMaxSpsId) return std::nullopt;
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.chroma_format_idc));
  if (sps.chroma_format_idc > 3) return std::nullopt;
  // Coded for 4:4:4 only; for the other formats it stays 0.
  if (sps.chroma_format_idc == 3) RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sps.separate_colour_plane_flag, 1));

  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.pic_width_in_luma_samples));
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.pic_height_in_luma_samples));
  if (sps.pic_width_in_luma_samples == 0 || sps.pic_height_in_luma_samples == 0) return std::nullopt;
  uint32_t conformance_window_flag = 0;
  uint32_t conf_win_left = 0, conf_win_right = 0, conf_win_top = 0, conf_win_bottom = 0;
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&conformance_window_flag, 1));
  if (conformance_window_flag) {
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&conf_win_left));
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&conf_win_right));
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&conf_win_top));
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&conf_win_bottom));
  }

  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));  // bit_depth_luma_minus8
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));  // bit_depth_chroma_minus8
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.log2_max_pic_order_cnt_lsb_minus4));
  // The limit keeps POC LSBs within 16 bits, the width used for the long-term entries below.
  if (sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2MaxPicOrderCntLsbMinus4) return std::nullopt;

  uint32_t sub_layer_ordering_info_present_flag = 0;
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sub_layer_ordering_info_present_flag, 1));
  // Without the flag only the highest sub-layer is coded: for a maximum of 2 the loop runs once,
  // with i = 2, and entries 0 and 1 stay 0.
  for (uint32_t i = sub_layer_ordering_info_present_flag ? 0 : sps.sps_max_sub_layers_minus1;
       i <= sps.sps_max_sub_layers_minus1; ++i) {
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.sps_max_dec_pic_buffering_minus1[i]));
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));  // sps_max_num_reorder_pics
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));  // sps_max_latency_increase_plus1
  }

  // Together these give the CTB size: 1 + 3 + 2 = 6 means 64x64, the largest accepted.
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.log2_min_luma_coding_block_size_minus3));
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.log2_diff_max_min_luma_coding_block_size));
  // The slice-header walk shifts by the CTB size.
  if (uint64_t{sps.log2_min_luma_coding_block_size_minus3} + 3 + sps.log2_diff_max_min_luma_coding_block_size >
      kMaxCtbLog2Size) {
    // The sum is taken in 64 bits, since two large codes could wrap a 32-bit sum to a small value
    // that passes.
    return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {
    // log2_min_luma_transform_block_size_minus2, log2_diff_max_min_luma_transform_block_size,
    // max_transform_hierarchy_depth_inter, max_transform_hierarchy_depth_intra.
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));
  }

  uint32_t flag = 0;
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&flag, 1));  // scaling_list_enabled_flag
  if (flag) {
    // Scaling lists can be enabled with no data coded, so the second flag decides whether there is
    // anything to skip.
    RETURN_EMPTY_ON_FAIL(reader.ReadBits(&flag, 1));  // sps_scaling_list_data_present_flag
    if (flag) RETURN_EMPTY_ON_FAIL(H265::SkipScalingListData(&reader));
  }
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // amp_enabled_flag
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sps.sample_adaptive_offset_enabled_flag, 1));
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&flag, 1));  // pcm_enabled_flag
  if (flag) {
    // pcm_sample_bit_depth_luma_minus1, pcm_sample_bit_depth_chroma_minus1.
    RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(8));
    // log2_min_pcm_luma_coding_block_size_minus3, log2_diff_max_min_pcm_luma_coding_block_size.
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));
    RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // pcm_loop_filter_disabled_flag
  }

  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.num_short_term_ref_pic_sets));
  // Must come before reserve, which would otherwise follow whatever count was read.
  if (sps.num_short_term_ref_pic_sets > kMaxShortTermRefPicSets) return std::nullopt;
  sps.short_term_ref_pic_set.reserve(sps.num_short_term_ref_pic_sets);
  // At step j the list holds exactly sets 0 to j - 1, the ones set j may refer to.
  for (uint32_t j = 0; j < sps.num_short_term_ref_pic_sets; ++j) {
    std::optional<ShortTermRefPicSet> set =
        ParseShortTermRefPicSet(j, sps.num_short_term_ref_pic_sets, sps.short_term_ref_pic_set, &reader);
    if (!set) return std::nullopt;
    sps.short_term_ref_pic_set.push_back(std::move(*set));
  }

  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sps.long_term_ref_pics_present_flag, 1));
  if (sps.long_term_ref_pics_present_flag) {
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&sps.num_long_term_ref_pics_sps));
    if (sps.num_long_term_ref_pics_sps > kMaxLongTermRefPicsSps) return std::nullopt;
    sps.used_by_curr_pic_lt_sps_flag.resize(sps.num_long_term_ref_pics_sps);
    for (uint32_t i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
      // The field is as wide as the POC LSBs: log2_max_pic_order_cnt_lsb_minus4 of 6 makes it 10
      // bits.
      RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));  // lt_ref_pic_poc_lsb_sps
      RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sps.used_by_curr_pic_lt_sps_flag[i], 1));
    }
  }
  // The last field read. What follows it in the SPS is not looked at and cannot fail the parse.
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&sps.sps_temporal_mvp_enabled_flag, 1));

  // The conformance window is counted in chroma samples.
  const bool planes_together = sps.separate_colour_plane_flag == 0;
  // One unit is 2x2 luma samples for 4:2:0, 2x1 for 4:2:2 and 1x1 otherwise. A 4:2:0 picture of
  // 176x104 with right and bottom offsets of 2 loses 4 each way and becomes 172x100.
  const uint64_t sub_width = planes_together && (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) ? 2 : 1;
  const uint64_t sub_height = planes_together && sps.chroma_format_idc == 1 ? 2 : 1;
  // 64-bit arithmetic, because the offsets have no limit of their own and their doubled sum may
  // not fit 32 bits.
  const uint64_t crop_width = sub_width * (uint64_t{conf_win_left} + conf_win_right);
  const uint64_t crop_height = sub_height * (uint64_t{conf_win_top} + conf_win_bottom);
  // A window that leaves no picture is not a picture size.
  if (crop_width >= sps.pic_width_in_luma_samples || crop_height >= sps.pic_height_in_luma_samples) {
    return std::nullopt;
  }
  // The check above leaves the crop smaller than the picture, so neither the cast nor the
  // subtraction loses anything and both sizes are at least 1.
  sps.width = sps.pic_width_in_luma_samples - static_cast<uint32_t>(crop_width);
  sps.height = sps.pic_height_in_luma_samples - static_cast<uint32_t>(crop_height);
  return sps;
}

}  // namespace webrtc
