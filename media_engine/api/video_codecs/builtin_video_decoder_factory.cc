/*
 * Offers VP8 first, then the H.264 and H.265 formats their codec modules report, and builds a
 * software decoder for a format picked from such a list. The list is rebuilt on each call and the
 * factory keeps no state, so calls need no order. Names are compared without regard to letter
 * case, and a null result tells the caller that no decoder fits.
 */
#include "api/video_codecs/builtin_video_decoder_factory.h"

#include <strings.h>

#include <algorithm>

#include "media/base/codec.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/h265/include/h265.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

class BuiltinVideoDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    std::vector<SdpVideoFormat> formats{SdpVideoFormat(cricket::kVp8CodecName)};
    for (const SdpVideoFormat& f : SupportedH264Codecs()) formats.push_back(f);
    for (const SdpVideoFormat& f : SupportedH265Codecs()) formats.push_back(f);
    return formats;
  }

  // libavcodec decodes every H.264 profile and packetization mode; the name decides. H.265 is there only
  // when the linked libavcodec has its decoder.
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) override {
    if (strcasecmp(format.name.c_str(), cricket::kVp8CodecName) == 0) return VP8Decoder::Create();
    if (strcasecmp(format.name.c_str(), cricket::kH264CodecName) == 0) return H264Decoder::CreateWithSoftwareFallback();
    if (strcasecmp(format.name.c_str(), cricket::kH265CodecName) == 0) {
      // The name alone is not enough here: with an empty list none_of() is true, so an H.265
      // request is logged and refused before Create() is reached.
      const std::vector<SdpVideoFormat> h265 = SupportedH265Codecs();
      if (std::none_of(h265.begin(), h265.end(), [&](const SdpVideoFormat& f) { return format.IsSameCodec(f); })) {
        RTC_LOG(LS_ERROR) << "Trying to create decoder for unsupported format " << format.ToString();
        return nullptr;
      }
      return H265Decoder::Create();
    }
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory() {
  return std::make_unique<BuiltinVideoDecoderFactory>();
}

}  // namespace webrtc
