/*
 * Unescapes a VPS payload and reads its leading 4-bit id, 0 to 15; input too short for those bits
 * gives nullopt.
 */
#include "common_video/h265/h265_vps_parser.h"

#include <vector>

#include "common_video/h265/h265_common.h"
#include "rtc_base/bit_buffer.h"

namespace webrtc {

std::optional<uint32_t> H265VpsParser::ParseVps(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> rbsp = H265::ParseRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  uint32_t id = 0;
  if (!reader.ReadBits(&id, 4)) return std::nullopt;  // vps_video_parameter_set_id
  return id;
}

}  // namespace webrtc
