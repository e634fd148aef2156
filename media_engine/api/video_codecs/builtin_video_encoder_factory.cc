/*
 * Offers VP8 and the H.264 formats the codec module reports, and creates an encoder only for a
 * format that matches one of them. The factory has no state: CreateVideoEncoder() asks
 * GetSupportedFormats() afresh, filters with IsFormatSupported(), then picks the codec by name.
 */
#include "api/video_codecs/builtin_video_encoder_factory.h"

#include <strings.h>

#include "media/base/codec.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"

namespace webrtc {

namespace {

bool IsFormatSupported(const std::vector<SdpVideoFormat>& supported, const SdpVideoFormat& format) {
  for (const SdpVideoFormat& f : supported)
    if (format.IsSameCodec(f)) return true;
  return false;
}

class BuiltinVideoEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    std::vector<SdpVideoFormat> formats{SdpVideoFormat(cricket::kVp8CodecName)};
    for (const SdpVideoFormat& f : SupportedH264Codecs()) formats.push_back(f);
    return formats;
  }

  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override {
    (void)format;
    return CodecInfo();
  }

  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override {
    // A known name is not enough: IsSameCodec() also compares H.264 profile and packetization
    // mode, so an H.264 format outside the list gets null.
    if (!IsFormatSupported(GetSupportedFormats(), format)) return nullptr;
    if (strcasecmp(format.name.c_str(), cricket::kVp8CodecName) == 0) return VP8Encoder::Create();
    if (strcasecmp(format.name.c_str(), cricket::kH264CodecName) == 0) {
      cricket::VideoCodec codec(format.name);
      // The format's parameters travel with the codec, since the name alone would lose the
      // packetization mode.
      codec.params = format.parameters;
      return H264Encoder::CreateWithSoftwareFallback(codec);
    }
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory() {
  return std::make_unique<BuiltinVideoEncoderFactory>();
}

}  // namespace webrtc
