// What the application and the negotiation ask of one video send stream's encoder, and the encoder streams
// (simulcast layers) a stream factory derives from it for the current input size.
#ifndef API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_
#define API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/video/resolution.h"
#include "api/video/video_codec_type.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// One encoder stream. Bit rates in bit/s; -1 where unset in a configured layer.
struct VideoStream {
  VideoStream();
  ~VideoStream();
  VideoStream(const VideoStream&);
  VideoStream& operator=(const VideoStream&);
  std::string ToString() const;

  size_t width = 0;
  size_t height = 0;
  int max_framerate = -1;
  int min_bitrate_bps = -1;
  int target_bitrate_bps = -1;
  int max_bitrate_bps = -1;
  // Above 1: the layer is the input divided by it (a configured layer; streams carry their final size).
  double scale_resolution_down_by = -1.0;
  int max_qp = -1;
  std::optional<size_t> num_temporal_layers;
  std::optional<double> bitrate_priority;
  std::optional<std::string> scalability_mode;
  // A configured layer's requested size; overrides the scale factor.
  std::optional<Resolution> requested_resolution;
  bool active = true;
};

class VideoEncoderConfig {
 public:
  enum class ContentType { kRealtimeVideo, kScreen };

  // Turns the configuration into encoder streams for an input of width × height.
  class VideoStreamFactoryInterface : public rtc::RefCountInterface {
   public:
    virtual std::vector<VideoStream> CreateEncoderStreams(int frame_width, int frame_height,
                                                          const VideoEncoderConfig& encoder_config) = 0;

   protected:
    ~VideoStreamFactoryInterface() override = default;
  };

  VideoEncoderConfig();
  ~VideoEncoderConfig();
  VideoEncoderConfig(const VideoEncoderConfig&);
  VideoEncoderConfig& operator=(const VideoEncoderConfig&);
  std::string ToString() const;

  VideoCodecType codec_type = kVideoCodecGeneric;
  // Null: the video stream encoder makes the default factory.
  rtc::scoped_refptr<VideoStreamFactoryInterface> video_stream_factory;
  ContentType content_type = ContentType::kRealtimeVideo;
  // Bit/s; 0: none set.
  int max_bitrate_bps = 0;
  // The screen-share minimum transmit bitrate (bit/s).
  int min_transmit_bitrate_bps = 0;
  double bitrate_priority = 1.0;
  // Per-layer settings from the application and the negotiation; one entry per stream.
  std::vector<VideoStream> simulcast_layers;
  size_t number_of_streams = 1;
  bool legacy_conference_mode = false;
  // Whether the encoder may lower or raise the input size (used by the video adapter's path).
  bool is_quality_scaling_allowed = false;
  int max_qp = -1;
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_
