// Settings an encoder is initialised with (and a decoder, for the size it can expect).
#ifndef API_VIDEO_CODECS_VIDEO_CODEC_H_
#define API_VIDEO_CODECS_VIDEO_CODEC_H_

#include <cstdint>
#include <string>

#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_codec_type.h"

namespace webrtc {

enum class VideoCodecMode { kRealtimeVideo, kScreensharing };

enum class VideoCodecComplexity { kComplexityNormal = 0, kComplexityHigh = 1, kComplexityHigher = 2 };

struct VideoCodecVP8 {
  VideoCodecComplexity complexity = VideoCodecComplexity::kComplexityNormal;
  unsigned char numberOfTemporalLayers = 1;
  bool denoisingOn = false;
  bool automaticResizeOn = false;
  bool frameDroppingOn = false;
  // Frames between forced key frames; 0 or less: none forced.
  int keyFrameInterval = 3000;
};

struct VideoCodecH264 {
  bool frameDroppingOn = false;
  // Frames between forced key frames; 0 or less: none forced.
  int keyFrameInterval = 3000;
  uint8_t numberOfTemporalLayers = 1;
};

// One simulcast stream (or spatial layer). Bit rates in kbit/s.
struct SpatialLayer {
  unsigned short width = 0;
  unsigned short height = 0;
  float maxFramerate = 0;
  unsigned char numberOfTemporalLayers = 1;
  unsigned int maxBitrate = 0;
  unsigned int targetBitrate = 0;
  unsigned int minBitrate = 0;
  unsigned int qpMax = 0;
  bool active = false;
};
using SimulcastStream = SpatialLayer;

class VideoCodec {
 public:
  VideoCodec();

  VideoCodecVP8* VP8();
  const VideoCodecVP8& VP8() const;
  VideoCodecH264* H264();
  const VideoCodecH264& H264() const;

  VideoCodecMode mode = VideoCodecMode::kRealtimeVideo;

  VideoCodecType codecType = kVideoCodecGeneric;
  unsigned char plType = 0;

  unsigned short width = 0;
  unsigned short height = 0;

  // kbit/s.
  unsigned int startBitrate = 0;
  unsigned int maxBitrate = 0;
  unsigned int minBitrate = 0;

  uint32_t maxFramerate = 0;
  bool active = true;
  unsigned int qpMax = 0;

  unsigned char numberOfSimulcastStreams = 0;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];

  bool expect_encode_from_texture = false;

  std::string ToString() const;

 private:
  VideoCodecVP8 vp8_;
  VideoCodecH264 h264_;
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_VIDEO_CODEC_H_
