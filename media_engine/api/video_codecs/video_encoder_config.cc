/*
 * Supplies the copy operations of the stream and encoder configurations and prints them as text.
 * The configuration's text embeds that of each simulcast layer.
 */
#include "api/video_codecs/video_encoder_config.h"

#include <sstream>

namespace webrtc {

VideoStream::VideoStream() = default;
VideoStream::~VideoStream() = default;
VideoStream::VideoStream(const VideoStream&) = default;
VideoStream& VideoStream::operator=(const VideoStream&) = default;

std::string VideoStream::ToString() const {
  std::ostringstream out;
  // An unset num_temporal_layers prints as 1, while unset rates and QP print as -1. The scale
  // factor, requested size, priority and scalability mode are left out.
  out << "{width: " << width << ", height: " << height << ", max_framerate: " << max_framerate
      << ", min_bitrate_bps: " << min_bitrate_bps << ", target_bitrate_bps: " << target_bitrate_bps
      << ", max_bitrate_bps: " << max_bitrate_bps << ", max_qp: " << max_qp
      << ", num_temporal_layers: " << num_temporal_layers.value_or(1) << ", active: " << (active ? "true" : "false")
      << "}";
  return out.str();
}

VideoEncoderConfig::VideoEncoderConfig() = default;
VideoEncoderConfig::~VideoEncoderConfig() = default;
// Layers are copied by value, but the stream factory is reference-counted, so both configurations
// share one factory.
VideoEncoderConfig::VideoEncoderConfig(const VideoEncoderConfig&) = default;
VideoEncoderConfig& VideoEncoderConfig::operator=(const VideoEncoderConfig&) = default;

std::string VideoEncoderConfig::ToString() const {
  std::ostringstream out;
  out << "{codec_type: " << static_cast<int>(codec_type)
      << ", content_type: " << (content_type == ContentType::kScreen ? "kScreen" : "kRealtimeVideo")
      << ", max_bitrate_bps: " << max_bitrate_bps << ", number_of_streams: " << number_of_streams
      << ", simulcast_layers: [";
  // The separator precedes every layer but the first: two layers give "[{...}, {...}]" and none
  // give "[]". The list follows simulcast_layers, not number_of_streams.
  for (size_t i = 0; i < simulcast_layers.size(); ++i) out << (i ? ", " : "") << simulcast_layers[i].ToString();
  out << "]}";
  return out.str();
}

}  // namespace webrtc
