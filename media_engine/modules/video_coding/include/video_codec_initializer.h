// Encoder settings (VideoCodec) from an encoder configuration and the encoder streams made from it.
#ifndef MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INITIALIZER_H_
#define MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INITIALIZER_H_

#include <vector>

#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"

namespace webrtc {

class VideoCodecInitializer {
 public:
  // Fills `codec` from `streams` (lowest first): type and mode, the largest stream's size, one simulcast entry
  // per stream, the codec's min (lowest stream min), max (sum of the sending streams' max), frame rate and QP.
  // One stream gives numberOfSimulcastStreams 1: the rate allocator then uses the codec's own limits and the
  // single-stream encoders accept it; several give their count (up to kMaxSimulcastStreams).
  // `codec->startBitrate` as passed in (kbit/s; 0: none) is clamped into [minBitrate, maxBitrate]. plType and
  // the codec-specific settings other than the temporal layer count are left as they are.
  // False, with a logged reason and `codec` untouched, for no streams, too many or a size no encoder takes.
  static bool SetupCodec(const VideoEncoderConfig& config, const std::vector<VideoStream>& streams, VideoCodec* codec);
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INITIALIZER_H_
