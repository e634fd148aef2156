#include "modules/video_coding/codecs/h265/include/h265.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/base/codec.h"
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

SdpVideoFormat H265Format(const char* profile_id) {
  return SdpVideoFormat(cricket::kH265CodecName,
                        {{"profile-space", "0"}, {"profile-id", profile_id}, {"tier-flag", "0"}, {"level-id", "120"}});
}

}  // namespace

std::vector<SdpVideoFormat> SupportedH265Codecs() {
  // Offering what cannot be decoded would make a sender pick it and leave the picture black.
  if (!H265Decoder::IsSupported()) return {};
  return {H265Format("1"), H265Format("2")};
}

bool H265Decoder::IsSupported() { return avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr; }

std::unique_ptr<H265Decoder> H265Decoder::Create() {
  RTC_LOG(LS_INFO) << "Creating H265DecoderImpl.";
  return std::make_unique<H265DecoderImpl>();
}

}  // namespace webrtc
