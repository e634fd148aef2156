// Reads the quantizer of an H.264 access unit from its bitstream (26 + pic_init_qp_minus26 + slice_qp_delta
// of the last slice), remembering the parameter sets it has seen. Streams with features whose slice header
// it does not walk (slice groups) give no value rather than a wrong one.
#ifndef MODULES_VIDEO_CODING_CODECS_H264_H264_SLICE_QP_H_
#define MODULES_VIDEO_CODING_CODECS_H264_H264_SLICE_QP_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "common_video/h264/sps_parser.h"

namespace webrtc {

class H264SliceQpParser {
 public:
  // Parses an Annex-B access unit; the QP of its last slice, when one could be read.
  std::optional<int> Parse(const uint8_t* data, size_t size);

 private:
  struct Pps {
    uint32_t sps_id = 0;
    bool entropy_coding_mode = false;
    bool bottom_field_pic_order_in_frame_present = false;
    uint32_t num_ref_idx_l0_default = 1;
    uint32_t num_ref_idx_l1_default = 1;
    bool weighted_pred = false;
    uint32_t weighted_bipred_idc = 0;
    int32_t pic_init_qp_minus26 = 0;
    bool redundant_pic_cnt_present = false;
  };

  bool ParsePps(const uint8_t* rbsp, size_t size);
  std::optional<int> ParseSlice(const uint8_t* rbsp, size_t size, uint8_t nal_type, uint8_t nal_ref_idc);

  // Bounded: ids are at most 31 (SPS) and 255 (PPS).
  std::map<uint32_t, SpsParser::SpsState> sps_;
  std::map<uint32_t, Pps> pps_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_H264_SLICE_QP_H_
