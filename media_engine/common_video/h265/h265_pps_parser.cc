/*
 * Reads H.265 picture parameter sets bit by bit and keeps the fields that a slice header walk
 * depends on. ParsePps() goes through the whole set in coded order, while ParsePpsIds() stops
 * after the two ids; both strip emulation-prevention bytes first and share ReadIds().
 * ParsePpsIdFromSliceSegmentLayerRbsp() works on a slice instead and finds which PPS it names.
 * Input that is cut off or holds an id out of range gives an empty result or false.
 */
#include "common_video/h265/h265_pps_parser.h"

#include <vector>

#include "common_video/h265/h265_common.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {

namespace {

// Expands to an if without braces, so an else written behind a use would bind to the macro's own
// if. It fits only functions that return an optional.
#define RETURN_EMPTY_ON_FAIL(x) \
  if (!(x)) return std::nullopt

// With 26 added, the limits stand for a starting QP of 0 to 51.
constexpr int32_t kMinInitQpMinus26 = -26;
constexpr int32_t kMaxInitQpMinus26 = 25;

// pps_pic_parameter_set_id and pps_seq_parameter_set_id, within the standard's ranges.
bool ReadIds(rtc::BitBuffer* reader, uint32_t* pps_id, uint32_t* sps_id) {
  // Each id is checked only once its read has succeeded. On false the outputs may already hold a
  // refused value, so callers must not use them.
  return reader->ReadExponentialGolomb(pps_id) && *pps_id <= H265::kMaxPpsId &&
         reader->ReadExponentialGolomb(sps_id) && *sps_id <= H265::kMaxSpsId;
}

}  // namespace

// The data starts behind the two-byte NAL unit header, at pps_pic_parameter_set_id. Fields have no
// markers, so even those not kept must be consumed at their exact width, or the later ones are
// read from the wrong bits.
std::optional<H265PpsParser::PpsState> H265PpsParser::ParsePps(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> rbsp = H265::ParseRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  PpsState pps;
  uint32_t flag = 0, skipped = 0;
  int32_t signed_skipped = 0;

  RETURN_EMPTY_ON_FAIL(ReadIds(&reader, &pps.id, &pps.sps_id));
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&pps.dependent_slice_segments_enabled_flag, 1));
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&pps.output_flag_present_flag, 1));
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&pps.num_extra_slice_header_bits, 3));
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // sign_data_hiding_enabled_flag
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&pps.cabac_init_present_flag, 1));
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&pps.num_ref_idx_l0_default_active_minus1));
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&pps.num_ref_idx_l1_default_active_minus1));
  RETURN_EMPTY_ON_FAIL(reader.ReadSignedExponentialGolomb(&pps.init_qp_minus26));
  if (pps.init_qp_minus26 < kMinInitQpMinus26 || pps.init_qp_minus26 > kMaxInitQpMinus26) return std::nullopt;

  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(2));  // constrained_intra_pred_flag, transform_skip_enabled_flag
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&flag, 1));  // cu_qp_delta_enabled_flag
  if (flag) RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));  // diff_cu_qp_delta_depth
  RETURN_EMPTY_ON_FAIL(reader.ReadSignedExponentialGolomb(&signed_skipped));  // pps_cb_qp_offset
  RETURN_EMPTY_ON_FAIL(reader.ReadSignedExponentialGolomb(&signed_skipped));  // pps_cr_qp_offset
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // pps_slice_chroma_qp_offsets_present_flag
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&pps.weighted_pred_flag, 1));
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&pps.weighted_bipred_flag, 1));
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // transquant_bypass_enabled_flag

  uint32_t tiles_enabled_flag = 0;
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&tiles_enabled_flag, 1));
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // entropy_coding_sync_enabled_flag
  if (tiles_enabled_flag) {
    uint32_t num_tile_columns_minus1 = 0, num_tile_rows_minus1 = 0, uniform_spacing_flag = 0;
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&num_tile_columns_minus1));
    RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&num_tile_rows_minus1));
    RETURN_EMPTY_ON_FAIL(reader.ReadBits(&uniform_spacing_flag, 1));
    // Explicit spacing codes a size for each column and row but the last, which takes the rest:
    // three columns give num_tile_columns_minus1 = 2 and two codes.
    if (!uniform_spacing_flag) {
      // Every code takes at least a bit, so a huge count ends at the end of the data.
      for (uint32_t i = 0; i < num_tile_columns_minus1; ++i) RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));
      for (uint32_t i = 0; i < num_tile_rows_minus1; ++i) RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));
    }
    RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // loop_filter_across_tiles_enabled_flag
  }

  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // pps_loop_filter_across_slices_enabled_flag
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&flag, 1));  // deblocking_filter_control_present_flag
  if (flag) {
    RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // deblocking_filter_override_enabled_flag
    RETURN_EMPTY_ON_FAIL(reader.ReadBits(&flag, 1));  // pps_deblocking_filter_disabled_flag
    // The flag now says that deblocking is disabled; the two offsets are coded only when it is
    // not.
    if (!flag) {
      RETURN_EMPTY_ON_FAIL(reader.ReadSignedExponentialGolomb(&signed_skipped));  // pps_beta_offset_div2
      RETURN_EMPTY_ON_FAIL(reader.ReadSignedExponentialGolomb(&signed_skipped));  // pps_tc_offset_div2
    }
  }
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&flag, 1));  // pps_scaling_list_data_present_flag
  if (flag) RETURN_EMPTY_ON_FAIL(H265::SkipScalingListData(&reader));
  RETURN_EMPTY_ON_FAIL(reader.ReadBits(&pps.lists_modification_present_flag, 1));
  // Nothing behind this point is kept, but reading on makes a PPS that is cut off here fail.
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&skipped));  // log2_parallel_merge_level_minus2
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // slice_segment_header_extension_present_flag
  return pps;
}

bool H265PpsParser::ParsePpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id) {
  if (!pps_id || !sps_id) return false;
  const std::vector<uint8_t> rbsp = H265::ParseRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  return ReadIds(&reader, pps_id, sps_id);
}

// The data starts behind the NAL unit header, whose type the caller passes in, because the type
// decides whether a bit stands before the id.
std::optional<uint32_t> H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(const uint8_t* data, size_t length,
                                                                           uint8_t nalu_type) {
  // The first bits of a slice header never hold an emulation-prevention byte: read them as received.
  rtc::BitBuffer reader(data, length);
  RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // first_slice_segment_in_pic_flag
  // Types 16 to 23 carry this extra bit. For an IDR slice (19) two bits go before the id, for
  // kTrailR (1) just one.
  if (nalu_type >= H265::kBlaWLp && nalu_type <= H265::kRsvIrapVcl23) {
    RETURN_EMPTY_ON_FAIL(reader.ConsumeBits(1));  // no_output_of_prior_pics_flag
  }
  uint32_t pps_id = 0;
  RETURN_EMPTY_ON_FAIL(reader.ReadExponentialGolomb(&pps_id));
  if (pps_id > H265::kMaxPpsId) return std::nullopt;
  return pps_id;
}

}  // namespace webrtc
