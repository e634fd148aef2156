/*
 * Finds the quantisation parameter of the last slice in an H.265 stream without decoding it.
 * ParseBitstream splits the Annex B buffer and hands the units to ParseSlice, which stores
 * parameter sets and sends slices to ParseNonParameterSetNalu. That method walks the slice header
 * up to slice_qp_delta, and GetLastSliceQp adds the delta to the base value from the PPS. Slices
 * can be read only once an SPS and a PPS have been parsed, because these decide which header
 * fields exist and how wide they are. Both stay stored between calls, one of each kind.
 */
#include "common_video/h265/h265_bitstream_parser.h"

#include <vector>

#include "common_video/h265/h265_common.h"
#include "rtc_base/bit_buffer.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// A read that fails names itself in the log and ends the walk.
#define TRY_READ(x)                        \
  if (!(x)) {                              \
    RTC_LOG(LS_ERROR) << "FAILED: " << #x; \
    return kInvalidStream;                 \
  }

// The numbers are those coded in the slice header, where B comes before P.
enum SliceType : uint32_t { kSliceB = 0, kSliceP = 1, kSliceI = 2 };

constexpr int kMaxQp = 51;
// Bounds the delta by itself, while kMaxQp bounds the finished sum.
constexpr int32_t kMaxAbsQpDelta = 51;

using ShortTermRefPicSet = H265SpsParser::ShortTermRefPicSet;

// Short-term pictures of a set that the current picture uses for reference.
uint32_t UsedByCurrPic(const ShortTermRefPicSet& set) {
  // The total decides whether list modification fields are present in the header and how many bits
  // their entries take, so a miscount would shift everything after them.
  uint32_t count = 0;
  if (set.inter_ref_pic_set_prediction_flag) {
    // A predicted set keeps every picture flagged used_by_curr_pic_flag (use_delta_flag is then 1 too).
    for (uint32_t used : set.used_by_curr_pic_flag) count += used ? 1 : 0;
    return count;
  }
  // The two arrays hold the pictures before and after the current one in output order.
  for (uint32_t used : set.used_by_curr_pic_s0_flag) count += used ? 1 : 0;
  for (uint32_t used : set.used_by_curr_pic_s1_flag) count += used ? 1 : 0;
  return count;
}

}  // namespace

H265BitstreamParser::H265BitstreamParser() = default;
H265BitstreamParser::~H265BitstreamParser() = default;

// Units are handled in stream order, so parameter sets at the start of a buffer already apply to
// the slices behind them.
void H265BitstreamParser::ParseBitstream(const uint8_t* bitstream, size_t length) {
  for (const H265::NaluIndex& index : H265::FindNaluIndices(bitstream, length)) {
    ParseSlice(bitstream + index.payload_start_offset, index.payload_size);
  }
}

// The length includes the NAL header. Units that are neither a parameter set handled here nor a
// slice type, such as SEI, are ignored.
void H265BitstreamParser::ParseSlice(const uint8_t* slice, size_t length) {
  if (length == 0) return;
  const uint8_t type = H265::ParseNaluType(slice[0]);
  const uint8_t* body = slice + H265::kNaluHeaderSize;
  // A unit shorter than its header counts as having no body; a plain subtraction would wrap to a
  // huge length.
  const size_t body_length = length >= H265::kNaluHeaderSize ? length - H265::kNaluHeaderSize : 0;
  if (type == H265::kPps) {
    // A PPS that fails to parse also removes the one before it. Slices are then refused until a
    // new one arrives, and are not read with an outdated layout.
    pps_ = body_length > 0 ? H265PpsParser::ParsePps(body, body_length) : std::nullopt;
    if (!pps_) RTC_LOG(LS_WARNING) << "Unable to parse PPS from H265 bitstream.";
  } else if (type == H265::kSps) {
    sps_ = body_length > 0 ? H265SpsParser::ParseSps(body, body_length) : std::nullopt;
    if (!sps_) RTC_LOG(LS_WARNING) << "Unable to parse SPS from H265 bitstream.";
  } else if (type <= H265::kRsvIrapVcl23) {
    const Result result = ParseNonParameterSetNalu(slice, length, type);
    if (result != kOk) RTC_LOG(LS_INFO) << "Failed to parse bitstream. Error: " << result;
  }
}

// Takes the whole unit with its NAL header. Most fields are read just to move on to the next one;
// a few are kept because later fields depend on them.
H265BitstreamParser::Result H265BitstreamParser::ParseNonParameterSetNalu(const uint8_t* source, size_t source_length,
                                                                          uint8_t nalu_type) {
  if (!sps_ || !pps_) return kInvalidStream;
  const H265SpsParser::SpsState& sps = *sps_;
  const H265PpsParser::PpsState& pps = *pps_;
  // Cleared before the walk, so a header that fails or stops midway does not leave the delta of an
  // earlier slice behind.
  last_slice_qp_delta_.reset();
  // Escape bytes can fall inside a field, so they have to go before any bits are read.
  const std::vector<uint8_t> rbsp = H265::ParseRbsp(source, source_length);
  if (rbsp.size() < H265::kNaluHeaderSize) return kInvalidStream;
  rtc::BitBuffer slice_reader(rbsp.data() + H265::kNaluHeaderSize, rbsp.size() - H265::kNaluHeaderSize);

  // slice_segment_header() of clause 7.3.6.1.
  uint32_t first_slice_segment_in_pic_flag = 0;
  TRY_READ(slice_reader.ReadBits(&first_slice_segment_in_pic_flag, 1));
  // Types 16 to 23 are random access pictures, whose slice headers carry this additional flag.
  if (nalu_type >= H265::kBlaWLp && nalu_type <= H265::kRsvIrapVcl23) {
    uint32_t no_output_of_prior_pics_flag = 0;
    TRY_READ(slice_reader.ReadBits(&no_output_of_prior_pics_flag, 1));
  }
  uint32_t slice_pic_parameter_set_id = 0;
  TRY_READ(slice_reader.ReadExponentialGolomb(&slice_pic_parameter_set_id));
  // The first segment starts at address 0, so its header has neither an address nor a dependent
  // flag.
  if (!first_slice_segment_in_pic_flag) {
    uint32_t dependent_slice_segment_flag = 0;
    if (pps.dependent_slice_segments_enabled_flag) {
      TRY_READ(slice_reader.ReadBits(&dependent_slice_segment_flag, 1));
    }
    // The SPS parser keeps the CTB size within the standard's 16..64.
    const uint32_t ctb_log2_size = sps.log2_min_luma_coding_block_size_minus3 + 3 +
                                   sps.log2_diff_max_min_luma_coding_block_size;
    const uint64_t ctb_size = uint64_t{1} << ctb_log2_size;
    const uint64_t width_in_ctbs = (sps.pic_width_in_luma_samples + ctb_size - 1) / ctb_size;
    const uint64_t height_in_ctbs = (sps.pic_height_in_luma_samples + ctb_size - 1) / ctb_size;
    // The address is as wide as the number of blocks requires. A 1920x1080 picture with 64x64
    // blocks has 30 * 17 = 510 of them, partial ones included, which takes 9 bits.
    const uint32_t address_bits = H265::Log2Ceiling(width_in_ctbs * height_in_ctbs);
    uint32_t slice_segment_address = 0;
    TRY_READ(slice_reader.ReadBits(&slice_segment_address, address_bits));
    // A dependent slice segment takes the rest of its header from the segment before it.
    if (dependent_slice_segment_flag) return kOk;
  }

  for (uint32_t i = 0; i < pps.num_extra_slice_header_bits; ++i) {
    uint32_t slice_reserved_flag = 0;
    TRY_READ(slice_reader.ReadBits(&slice_reserved_flag, 1));
  }
  uint32_t slice_type = 0;
  TRY_READ(slice_reader.ReadExponentialGolomb(&slice_type));
  if (pps.output_flag_present_flag) {
    uint32_t pic_output_flag = 0;
    TRY_READ(slice_reader.ReadBits(&pic_output_flag, 1));
  }
  if (sps.separate_colour_plane_flag) {
    uint32_t colour_plane_id = 0;
    TRY_READ(slice_reader.ReadBits(&colour_plane_id, 2));
  }

  // Both stay 0 for IDR slices, whose headers have no reference picture fields; the parts below
  // that depend on them are then skipped.
  uint32_t num_pic_total_curr = 0;
  uint32_t slice_temporal_mvp_enabled_flag = 0;
  if (nalu_type != H265::kIdrWRadl && nalu_type != H265::kIdrNLp) {
    uint32_t slice_pic_order_cnt_lsb = 0;
    TRY_READ(slice_reader.ReadBits(&slice_pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
    uint32_t short_term_ref_pic_set_sps_flag = 0;
    TRY_READ(slice_reader.ReadBits(&short_term_ref_pic_set_sps_flag, 1));
    if (!short_term_ref_pic_set_sps_flag) {
      // The slice's own set is numbered one past the last set of the SPS. It may be predicted from
      // those sets, which is why they are passed along.
      std::optional<ShortTermRefPicSet> own = H265SpsParser::ParseShortTermRefPicSet(
          sps.num_short_term_ref_pic_sets, sps.num_short_term_ref_pic_sets, sps.short_term_ref_pic_set,
          &slice_reader);
      if (!own) {
        RTC_LOG(LS_ERROR) << "FAILED: ParseShortTermRefPicSet of the slice header";
        return kInvalidStream;
      }
      num_pic_total_curr += UsedByCurrPic(*own);
    } else {
      uint32_t short_term_ref_pic_set_idx = 0;
      // With a single set the index is not coded and stays 0. Five sets take 3 bits, which can
      // also hold 5 to 7, so the index is checked before it is used.
      if (sps.num_short_term_ref_pic_sets > 1) {
        TRY_READ(slice_reader.ReadBits(&short_term_ref_pic_set_idx, H265::Log2Ceiling(sps.num_short_term_ref_pic_sets)));
      }
      if (short_term_ref_pic_set_idx < sps.short_term_ref_pic_set.size()) {
        num_pic_total_curr += UsedByCurrPic(sps.short_term_ref_pic_set[short_term_ref_pic_set_idx]);
      }
    }
    if (sps.long_term_ref_pics_present_flag) {
      uint32_t num_long_term_sps = 0;
      if (sps.num_long_term_ref_pics_sps > 0) TRY_READ(slice_reader.ReadExponentialGolomb(&num_long_term_sps));
      uint32_t num_long_term_pics = 0;
      TRY_READ(slice_reader.ReadExponentialGolomb(&num_long_term_pics));
      // Checked before the loop, with the sum in 64 bits because two large counts could wrap in
      // 32. Past this point the sum in the loop condition is small.
      if (num_long_term_sps > sps.num_long_term_ref_pics_sps ||
          uint64_t{num_long_term_sps} + num_long_term_pics > kMaxLongTermPicsInSlice) {
        RTC_LOG(LS_ERROR) << "Slice names " << num_long_term_sps << " + " << num_long_term_pics
                          << " long-term pictures";
        return kInvalidStream;
      }
      for (uint32_t i = 0; i < num_long_term_sps + num_long_term_pics; ++i) {
        // The first entries point into the list of the SPS; the others spell out their picture in
        // the slice itself.
        if (i < num_long_term_sps) {
          uint32_t lt_idx_sps = 0;
          if (sps.num_long_term_ref_pics_sps > 1) {
            TRY_READ(slice_reader.ReadBits(&lt_idx_sps, H265::Log2Ceiling(sps.num_long_term_ref_pics_sps)));
          }
          // Three entries take 2 bits, so a coded 3 would reach past the end of the flags read
          // below.
          if (lt_idx_sps >= sps.num_long_term_ref_pics_sps) {
            RTC_LOG(LS_ERROR) << "lt_idx_sps " << lt_idx_sps << " beyond the SPS's "
                              << sps.num_long_term_ref_pics_sps;
            return kInvalidStream;
          }
          num_pic_total_curr += sps.used_by_curr_pic_lt_sps_flag[lt_idx_sps] ? 1 : 0;
        } else {
          uint32_t poc_lsb_lt = 0, used_by_curr_pic_lt_flag = 0;
          TRY_READ(slice_reader.ReadBits(&poc_lsb_lt, sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
          TRY_READ(slice_reader.ReadBits(&used_by_curr_pic_lt_flag, 1));
          num_pic_total_curr += used_by_curr_pic_lt_flag ? 1 : 0;
        }
        // Follows both kinds of entry.
        uint32_t delta_poc_msb_present_flag = 0;
        TRY_READ(slice_reader.ReadBits(&delta_poc_msb_present_flag, 1));
        if (delta_poc_msb_present_flag) {
          uint32_t delta_poc_msb_cycle_lt = 0;
          TRY_READ(slice_reader.ReadExponentialGolomb(&delta_poc_msb_cycle_lt));
        }
      }
    }
    if (sps.sps_temporal_mvp_enabled_flag) {
      TRY_READ(slice_reader.ReadBits(&slice_temporal_mvp_enabled_flag, 1));
    }
  }

  if (sps.sample_adaptive_offset_enabled_flag) {
    uint32_t slice_sao_luma_flag = 0, slice_sao_chroma_flag = 0;
    TRY_READ(slice_reader.ReadBits(&slice_sao_luma_flag, 1));
    // The chroma flag is coded only when the slice carries chroma samples of its own.
    if (!sps.separate_colour_plane_flag && sps.chroma_format_idc != 0) {
      TRY_READ(slice_reader.ReadBits(&slice_sao_chroma_flag, 1));
    }
  }

  if (slice_type == kSliceP || slice_type == kSliceB) {
    const bool b_slice = slice_type == kSliceB;
    // The PPS defaults hold unless the slice overrides them. A P slice overrides just the first
    // list, as it has no second one.
    uint32_t num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
    uint32_t num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
    uint32_t num_ref_idx_active_override_flag = 0;
    TRY_READ(slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1));
    if (num_ref_idx_active_override_flag) {
      TRY_READ(slice_reader.ReadExponentialGolomb(&num_ref_idx_l0_active_minus1));
      if (b_slice) TRY_READ(slice_reader.ReadExponentialGolomb(&num_ref_idx_l1_active_minus1));
    }
    // With fewer than two pictures there is nothing to reorder, and the flags are not in the
    // stream.
    if (pps.lists_modification_present_flag && num_pic_total_curr > 1) {
      // Every entry takes at least a bit, so a huge count ends at the end of the data.
      const uint32_t entry_bits = H265::Log2Ceiling(num_pic_total_curr);
      uint32_t ref_pic_list_modification_flag_l0 = 0;
      TRY_READ(slice_reader.ReadBits(&ref_pic_list_modification_flag_l0, 1));
      if (ref_pic_list_modification_flag_l0) {
        // The counter is 64 bits wide because the bound comes from the stream. With a 32-bit
        // counter and the largest 32-bit bound, the condition would hold forever.
        for (uint64_t i = 0; i <= num_ref_idx_l0_active_minus1; ++i) {
          uint32_t list_entry_l0 = 0;
          TRY_READ(slice_reader.ReadBits(&list_entry_l0, entry_bits));
        }
      }
      if (b_slice) {
        uint32_t ref_pic_list_modification_flag_l1 = 0;
        TRY_READ(slice_reader.ReadBits(&ref_pic_list_modification_flag_l1, 1));
        if (ref_pic_list_modification_flag_l1) {
          for (uint64_t i = 0; i <= num_ref_idx_l1_active_minus1; ++i) {
            uint32_t list_entry_l1 = 0;
            TRY_READ(slice_reader.ReadBits(&list_entry_l1, entry_bits));
          }
        }
      }
    }
    if (b_slice) {
      uint32_t mvd_l1_zero_flag = 0;
      TRY_READ(slice_reader.ReadBits(&mvd_l1_zero_flag, 1));
    }
    if (pps.cabac_init_present_flag) {
      uint32_t cabac_init_flag = 0;
      TRY_READ(slice_reader.ReadBits(&cabac_init_flag, 1));
    }
    if (slice_temporal_mvp_enabled_flag) {
      // Starts at 1 because P slices do not code the flag and have only list 0 to choose from.
      uint32_t collocated_from_l0_flag = 1;
      if (b_slice) TRY_READ(slice_reader.ReadBits(&collocated_from_l0_flag, 1));
      // The index is coded only if the chosen list has more than one entry, and the counts are
      // stored minus 1.
      if ((collocated_from_l0_flag && num_ref_idx_l0_active_minus1 > 0) ||
          (!collocated_from_l0_flag && num_ref_idx_l1_active_minus1 > 0)) {
        uint32_t collocated_ref_idx = 0;
        TRY_READ(slice_reader.ReadExponentialGolomb(&collocated_ref_idx));
      }
    }
    // The weight table would come next, ahead of slice_qp_delta. It is not walked, so the position
    // of the delta stays unknown and the slice is given up without one.
    if ((pps.weighted_pred_flag && !b_slice) || (pps.weighted_bipred_flag && b_slice)) {
      RTC_LOG(LS_ERROR) << "Streams with pred_weight_table unsupported.";
      return kUnsupportedStream;
    }
    uint32_t five_minus_max_num_merge_cand = 0;
    TRY_READ(slice_reader.ReadExponentialGolomb(&five_minus_max_num_merge_cand));
  }

  int32_t slice_qp_delta = 0;
  TRY_READ(slice_reader.ReadSignedExponentialGolomb(&slice_qp_delta));
  // Tested before it is stored, so the value GetLastSliceQp adds lies within -51..51.
  if (slice_qp_delta > kMaxAbsQpDelta || slice_qp_delta < -kMaxAbsQpDelta) {
    RTC_LOG(LS_WARNING) << "Parsed QP value out of range.";
    return kInvalidStream;
  }
  // Set at this one place, after the whole walk has succeeded.
  last_slice_qp_delta_ = slice_qp_delta;
  return kOk;
}

// Returns nothing while no delta or no PPS is held. An init_qp_minus26 of 4 and a delta of -3 give
// 26 + 4 - 3 = 27.
std::optional<int> H265BitstreamParser::GetLastSliceQp() const {
  if (!last_slice_qp_delta_ || !pps_) return std::nullopt;
  const int qp = 26 + pps_->init_qp_minus26 + *last_slice_qp_delta_;
  // Two values that are fine by themselves can still add up to too much: 26 + 20 + 10 = 56 is
  // refused.
  if (qp < 0 || qp > kMaxQp) {
    RTC_LOG(LS_ERROR) << "Parsed invalid QP from bitstream.";
    return std::nullopt;
  }
  return qp;
}

}  // namespace webrtc
