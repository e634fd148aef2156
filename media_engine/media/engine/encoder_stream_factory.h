// The default encoder stream factory: the simulcast (or conference-mode screen share) path with its layer
// table, or one stream; per-layer overrides from the encoder configuration; default bitrates and QP.
#ifndef MEDIA_ENGINE_ENCODER_STREAM_FACTORY_H_
#define MEDIA_ENGINE_ENCODER_STREAM_FACTORY_H_

#include <string>
#include <vector>

#include "api/video_codecs/video_encoder_config.h"

namespace cricket {

class EncoderStreamFactory : public webrtc::VideoEncoderConfig::VideoStreamFactoryInterface {
 public:
  // `requested_resolution_alignment`: stream sizes are multiples of it (the encoder's need).
  EncoderStreamFactory(std::string codec_name, int max_qp, bool is_screenshare, bool conference_mode,
                       int requested_resolution_alignment = 1);

  std::vector<webrtc::VideoStream> CreateEncoderStreams(int frame_width, int frame_height,
                                                        const webrtc::VideoEncoderConfig& encoder_config) override;

 private:
  std::vector<webrtc::VideoStream> CreateDefaultVideoStreams(int width, int height,
                                                             const webrtc::VideoEncoderConfig& encoder_config) const;
  std::vector<webrtc::VideoStream> CreateSimulcastOrConferenceModeScreenshareStreams(
      int width, int height, const webrtc::VideoEncoderConfig& encoder_config) const;
  // The factory's max QP, else the configuration's, else the codec's default.
  int BaseMaxQp(const webrtc::VideoEncoderConfig& encoder_config) const;
  // The size the video adapter gives a frame for a requested resolution (aspect ratio and pixel count).
  webrtc::Resolution GetLayerResolutionFromRequestedResolution(int frame_width, int frame_height,
                                                               webrtc::Resolution requested_resolution) const;

  const std::string codec_name_;
  const int max_qp_;
  const bool is_screenshare_;
  const bool conference_mode_;
  const int requested_resolution_alignment_;
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_ENCODER_STREAM_FACTORY_H_
