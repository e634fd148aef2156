// Reads the id of an H.265 video parameter set, the one field of it the receive path needs.
#ifndef COMMON_VIDEO_H265_H265_VPS_PARSER_H_
#define COMMON_VIDEO_H265_H265_VPS_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc {

class H265VpsParser {
 public:
  // `data` is the VPS NAL unit behind its 2-byte header, emulation-prevention bytes included.
  static std::optional<uint32_t> ParseVps(const uint8_t* data, size_t length);
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H265_H265_VPS_PARSER_H_
