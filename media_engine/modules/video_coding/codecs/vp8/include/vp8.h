// VP8 software codecs over libvpx.
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_INCLUDE_VP8_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_INCLUDE_VP8_H_

#include <memory>

#include "modules/video_coding/include/video_codec_interface.h"

namespace webrtc {

// Hands out VP8 encoders and decoders through static factories, each returning the caller an
// owning pointer to the general codec interface.
class VP8Encoder {
 public:
  static std::unique_ptr<VideoEncoder> Create();
};

class VP8Decoder {
 public:
  static std::unique_ptr<VideoDecoder> Create();
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_INCLUDE_VP8_H_
