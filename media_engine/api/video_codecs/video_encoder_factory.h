// Makes encoders for the formats it lists (the send side offers these in SDP).
#ifndef API_VIDEO_CODECS_VIDEO_ENCODER_FACTORY_H_
#define API_VIDEO_CODECS_VIDEO_ENCODER_FACTORY_H_

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"

namespace webrtc {

class VideoEncoder;

class VideoEncoderFactory {
 public:
  struct CodecInfo {
    bool is_hardware_accelerated = false;
    bool has_internal_source = false;
  };

  virtual ~VideoEncoderFactory() = default;

  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  virtual CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const = 0;
  // Null for a format it does not support.
  virtual std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) = 0;
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_VIDEO_ENCODER_FACTORY_H_
