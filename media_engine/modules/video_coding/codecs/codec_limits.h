// Largest frame the software codecs take or produce: a 4096 × 2304 picture (4K UHD fits). Bitstreams that
// announce more are refused before anything is allocated for them.
#ifndef MODULES_VIDEO_CODING_CODECS_CODEC_LIMITS_H_
#define MODULES_VIDEO_CODING_CODECS_CODEC_LIMITS_H_

#include <cstdint>

namespace webrtc {

constexpr int64_t kMaxCodecPixels = int64_t{4096} * 2304;
constexpr int kMaxCodecDimension = 8192;

inline bool CodecDimensionsOk(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxCodecDimension && height <= kMaxCodecDimension &&
         width * height <= kMaxCodecPixels;
}

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_CODEC_LIMITS_H_
