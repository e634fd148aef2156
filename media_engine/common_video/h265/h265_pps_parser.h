// Reads an H.265 picture parameter set as far as the slice-header walk needs it (up to
// slice_segment_header_extension_present_flag), its ids alone, and the PPS id at the head of a slice.
#ifndef COMMON_VIDEO_H265_H265_PPS_PARSER_H_
#define COMMON_VIDEO_H265_H265_PPS_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc {

class H265PpsParser {
 public:
  struct PpsState {
    uint32_t dependent_slice_segments_enabled_flag = 0;
    uint32_t cabac_init_present_flag = 0;
    uint32_t output_flag_present_flag = 0;
    uint32_t num_extra_slice_header_bits = 0;
    uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    int32_t init_qp_minus26 = 0;
    uint32_t weighted_pred_flag = 0;
    uint32_t weighted_bipred_flag = 0;
    uint32_t lists_modification_present_flag = 0;
    uint32_t id = 0;
    uint32_t sps_id = 0;
  };

  // `data` is the PPS NAL unit behind its 2-byte header, emulation-prevention bytes included.
  static std::optional<PpsState> ParsePps(const uint8_t* data, size_t length);
  static bool ParsePpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id);
  // slice_pic_parameter_set_id of a slice segment (`data` behind the NAL unit header, as received).
  static std::optional<uint32_t> ParsePpsIdFromSliceSegmentLayerRbsp(const uint8_t* data, size_t length,
                                                                     uint8_t nalu_type);
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H265_H265_PPS_PARSER_H_
