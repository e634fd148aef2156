// Reads an H.264 sequence parameter set as far as the receive path and the slice-header walk need it: the
// picture size inside the cropping window and the fields a slice header's layout depends on. Values the
// standard does not allow, or a cropping window outside the picture, fail the parse.
#ifndef COMMON_VIDEO_H264_SPS_PARSER_H_
#define COMMON_VIDEO_H264_SPS_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc {

class SpsParser {
 public:
  static constexpr uint32_t kMaxSpsId = 31;

  struct SpsState {
    uint32_t id = 0;
    uint8_t profile_idc = 0;
    // The picture size after cropping.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t log2_max_frame_num = 4;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb = 4;
    bool delta_pic_order_always_zero = false;
    bool frame_mbs_only = true;
    bool separate_colour_plane = false;
    // 0 for monochrome or separately coded planes (no chroma weights).
    uint32_t chroma_array_type = 1;
  };

  // `data` is the SPS NAL unit behind its 1-byte header, emulation-prevention bytes included.
  static std::optional<SpsState> ParseSps(const uint8_t* data, size_t length);
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H264_SPS_PARSER_H_
