// Told the streams of every encoder reconfiguration from an encoder configuration (layer map applied); the RTP
// video sender tells the media server the first of them.
#ifndef API_VIDEO_CODECS_VIDEO_PROFILE_LISTENER_H_
#define API_VIDEO_CODECS_VIDEO_PROFILE_LISTENER_H_

#include <vector>

#include "api/video_codecs/video_encoder_config.h"

namespace webrtc {

class VideoProfileListener {
 public:
  virtual ~VideoProfileListener() = default;
  virtual void OnVideoProfileApplied(const std::vector<VideoStream>& streams) = 0;
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_VIDEO_PROFILE_LISTENER_H_
