/*
 * Out-of-line special members of CodecSpecificInfo; construction zeroes the whole codec union, so
 * either member's fields start at zero or false.
 */
#include "modules/video_coding/include/video_codec_interface.h"

#include <cstring>

namespace webrtc {

CodecSpecificInfo::CodecSpecificInfo() {
  std::memset(&codecSpecific, 0, sizeof(codecSpecific));
}
CodecSpecificInfo::CodecSpecificInfo(const CodecSpecificInfo&) = default;
CodecSpecificInfo& CodecSpecificInfo::operator=(const CodecSpecificInfo&) = default;
CodecSpecificInfo::~CodecSpecificInfo() = default;

}  // namespace webrtc
