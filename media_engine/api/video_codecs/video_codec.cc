/*
 * Hands out the per-codec settings and renders the common ones as one line of text.
 */
#include "api/video_codecs/video_codec.h"

#include <sstream>

namespace webrtc {

VideoCodec::VideoCodec() = default;

// The VP8 and H.264 settings are separate members, so each accessor works whatever codecType says.
VideoCodecVP8* VideoCodec::VP8() { return &vp8_; }
const VideoCodecVP8& VideoCodec::VP8() const { return vp8_; }
VideoCodecH264* VideoCodec::H264() { return &h264_; }
const VideoCodecH264& VideoCodec::H264() const { return h264_; }

std::string VideoCodec::ToString() const {
  std::ostringstream out;
  // The type prints as its number. The stream count is an unsigned char, which would print as a
  // raw character without its cast.
  out << "VideoCodec {type: " << static_cast<int>(codecType) << ", mode: "
      << (mode == VideoCodecMode::kScreensharing ? "Screensharing" : "RealtimeVideo") << ", " << width << "x"
      << height << ", start/min/max kbps " << startBitrate << "/" << minBitrate << "/" << maxBitrate
      << ", max fps " << maxFramerate << ", simulcast streams " << static_cast<int>(numberOfSimulcastStreams)
      << "}";
  return out.str();
}

}  // namespace webrtc
