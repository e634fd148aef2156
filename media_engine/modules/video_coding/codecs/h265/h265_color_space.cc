/*
 * Turns the four colour fields of a libavcodec context into a ColorSpace, each through its own
 * range check ahead of a plain numeric cast.
 */
#include "modules/video_coding/codecs/h265/h265_color_space.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace webrtc {

namespace {

ColorSpace::PrimaryID Primaries(int code) {
  // The cast relies on the enum using the same numbers as the stream, so a value outside the
  // listed ones must not reach it: 9 is kept, 3 becomes kUnspecified.
  if (code == 1 || (code >= 4 && code <= 12) || code == 22) return static_cast<ColorSpace::PrimaryID>(code);
  return ColorSpace::PrimaryID::kUnspecified;
}

ColorSpace::TransferID Transfer(int code) {
  if (code == 1 || (code >= 4 && code <= 18)) return static_cast<ColorSpace::TransferID>(code);
  return ColorSpace::TransferID::kUnspecified;
}

ColorSpace::MatrixID Matrix(int code) {
  // Unlike the two checks above, 0 is a valid matrix here.
  if (code == 0 || code == 1 || (code >= 4 && code <= 11)) return static_cast<ColorSpace::MatrixID>(code);
  return ColorSpace::MatrixID::kUnspecified;
}

ColorSpace::RangeID Range(int range) {
  if (range == AVCOL_RANGE_MPEG) return ColorSpace::RangeID::kLimited;
  if (range == AVCOL_RANGE_JPEG) return ColorSpace::RangeID::kFull;
  return ColorSpace::RangeID::kInvalid;
}

}  // namespace

ColorSpace ExtractH265ColorSpace(const AVCodecContext* codec) {
  return ColorSpace(Primaries(codec->color_primaries), Transfer(codec->color_trc), Matrix(codec->colorspace),
                    Range(codec->color_range));
}

}  // namespace webrtc
