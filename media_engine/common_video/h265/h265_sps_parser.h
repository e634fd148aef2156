// Reads an H.265 sequence parameter set as far as the receive path and the slice-header walk need it (up to
// sps_temporal_mvp_enabled_flag), keeping only the fields they use. Values the standard does not allow and
// that would make the kept data grow without bound, or point outside it, fail the parse.
#ifndef COMMON_VIDEO_H265_H265_SPS_PARSER_H_
#define COMMON_VIDEO_H265_H265_SPS_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rtc {
class BitBuffer;
}  // namespace rtc

namespace webrtc {

class H265SpsParser {
 public:
  // Bounds of the standard on what a parameter set may hold.
  static constexpr uint32_t kMaxShortTermRefPicSets = 64;
  static constexpr uint32_t kMaxNegativePics = 16;
  static constexpr uint32_t kMaxPositivePics = 16;
  static constexpr uint32_t kMaxLongTermRefPicsSps = 32;
  static constexpr uint32_t kMaxSubLayersMinus1 = 6;
  static constexpr uint32_t kMaxLog2MaxPicOrderCntLsbMinus4 = 12;
  static constexpr uint32_t kMaxCtbLog2Size = 6;

  // st_ref_pic_set(): one short-term reference picture set.
  struct ShortTermRefPicSet {
    uint32_t inter_ref_pic_set_prediction_flag = 0;
    // Predicted sets only: one entry per delta POC of the reference set, plus one.
    std::vector<uint32_t> used_by_curr_pic_flag;
    std::vector<uint32_t> use_delta_flag;
    // Explicit sets only.
    uint32_t num_negative_pics = 0;
    uint32_t num_positive_pics = 0;
    std::vector<uint32_t> delta_poc_s0_minus1;
    std::vector<uint32_t> used_by_curr_pic_s0_flag;
    std::vector<uint32_t> delta_poc_s1_minus1;
    std::vector<uint32_t> used_by_curr_pic_s1_flag;
  };

  struct SpsState {
    uint32_t sps_max_sub_layers_minus1 = 0;
    uint32_t chroma_format_idc = 0;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t pic_width_in_luma_samples = 0;
    uint32_t pic_height_in_luma_samples = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    // One value per sub-layer, 0 where not coded.
    std::vector<uint32_t> sps_max_dec_pic_buffering_minus1;
    uint32_t log2_min_luma_coding_block_size_minus3 = 0;
    uint32_t log2_diff_max_min_luma_coding_block_size = 0;
    uint32_t sample_adaptive_offset_enabled_flag = 0;
    uint32_t num_short_term_ref_pic_sets = 0;
    std::vector<ShortTermRefPicSet> short_term_ref_pic_set;
    uint32_t long_term_ref_pics_present_flag = 0;
    uint32_t num_long_term_ref_pics_sps = 0;
    std::vector<uint32_t> used_by_curr_pic_lt_sps_flag;
    uint32_t sps_temporal_mvp_enabled_flag = 0;
    // The picture size inside the conformance window.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t id = 0;
    uint32_t vps_id = 0;
  };

  // `data` is the SPS NAL unit behind its 2-byte header, emulation-prevention bytes included.
  static std::optional<SpsState> ParseSps(const uint8_t* data, size_t length);

  // Reads set `st_rps_idx` of `num_short_term_ref_pic_sets` (the index equals the count for the set a slice
  // header codes itself); `sets` holds those before it, which a predicted set refers to.
  static std::optional<ShortTermRefPicSet> ParseShortTermRefPicSet(uint32_t st_rps_idx,
                                                                  uint32_t num_short_term_ref_pic_sets,
                                                                  const std::vector<ShortTermRefPicSet>& sets,
                                                                  rtc::BitBuffer* reader);
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H265_H265_SPS_PARSER_H_
