// The colour description libavcodec read from an H.265 stream's VUI, as the engine's colour space.
#ifndef MODULES_VIDEO_CODING_CODECS_H265_H265_COLOR_SPACE_H_
#define MODULES_VIDEO_CODING_CODECS_H265_H265_COLOR_SPACE_H_

#include "api/video/color_space.h"

struct AVCodecContext;

namespace webrtc {

// Code points the engine's colour space has are kept, the others become unspecified; MPEG range is limited,
// JPEG range full, anything else invalid.
ColorSpace ExtractH265ColorSpace(const AVCodecContext* codec);

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H265_H265_COLOR_SPACE_H_
