// Makes decoders for the formats it lists (the receive side offers these in SDP).
#ifndef API_VIDEO_CODECS_VIDEO_DECODER_FACTORY_H_
#define API_VIDEO_CODECS_VIDEO_DECODER_FACTORY_H_

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"

namespace webrtc {

class VideoDecoder;

class VideoDecoderFactory {
 public:
  virtual ~VideoDecoderFactory() = default;

  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  // Null for a format it does not support.
  virtual std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) = 0;
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_VIDEO_DECODER_FACTORY_H_
