// H.264 software codecs: encoder over openh264, decoder over libavcodec.
#ifndef MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_H_
#define MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_H_

#include <memory>
#include <string>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "media/base/codec.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace webrtc {

// An H.264 format with the given profile-level-id (e.g. "42e01f") and packetization mode ("0" or "1").
SdpVideoFormat CreateH264Format(const std::string& profile_level_id, const std::string& packetization_mode);

// The H.264 formats the built-in codecs handle: Constrained Baseline level 3.1 in packetization modes 1 and 0.
std::vector<SdpVideoFormat> SupportedH264Codecs();

class H264Encoder : public VideoEncoder {
 public:
  // Packetization mode taken from the codec's "packetization-mode" (default 0, single NAL unit).
  // The device's hardware encoder where it has one (and the mode allows), else openh264.
  static std::unique_ptr<H264Encoder> Create(const cricket::VideoCodec& codec);
  // openh264 whatever the device has.
  static std::unique_ptr<H264Encoder> CreateSoftware(const cricket::VideoCodec& codec);
  // Create's choice; a hardware encoder that refuses hands the stream to openh264.
  static std::unique_ptr<VideoEncoder> CreateWithSoftwareFallback(const cricket::VideoCodec& codec);
  static bool IsSupported();

  ~H264Encoder() override = default;
};

class H264Decoder : public VideoDecoder {
 public:
  // The device's hardware decoder where it has one, else libavcodec.
  static std::unique_ptr<H264Decoder> Create();
  static std::unique_ptr<H264Decoder> CreateSoftware();
  // Create's choice; a hardware decoder that refuses hands the stream to libavcodec.
  static std::unique_ptr<VideoDecoder> CreateWithSoftwareFallback();
  static bool IsSupported();

  ~H264Decoder() override = default;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_H_
