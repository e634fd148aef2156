// Application-encoded access units as any bytes, through the pass-through encoder as H.264 and as H.265.
// Whatever the bytes: no crash, and every fragment handed on is non-empty, lies inside the image and sits
// right behind a start code; a unit without one is refused and delivers nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video_codecs/external_video_encoder_factory.h"
#include "modules/include/module_common_types.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/checks.h"

namespace {

class CheckingSink : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* /*info*/,
                        const webrtc::RTPFragmentationHeader* fragmentation) override {
    RTC_CHECK(fragmentation);
    RTC_CHECK_GT(fragmentation->Size(), 0u);
    const uint8_t* data = image.data();
    for (size_t i = 0; i < fragmentation->Size(); ++i) {
      const size_t offset = fragmentation->Offset(i);
      const size_t length = fragmentation->Length(i);
      RTC_CHECK_GE(offset, 3u);
      RTC_CHECK_GT(length, 0u);
      RTC_CHECK_LE(offset + length, image.size());
      RTC_CHECK(data[offset - 3] == 0 && data[offset - 2] == 0 && data[offset - 1] == 1);
    }
    ++delivered;
    return Result(Result::OK);
  }
  int delivered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::ExternalVideoEncoderFactory factory;
  const std::vector<webrtc::SdpVideoFormat> formats = factory.GetSupportedFormats();
  const webrtc::VideoCodecType types[] = {webrtc::kVideoCodecH264, webrtc::kVideoCodecH265};
  for (webrtc::VideoCodecType type : types) {
    std::unique_ptr<webrtc::VideoEncoder> encoder =
        factory.CreateVideoEncoder(type == webrtc::kVideoCodecH265 ? formats.back() : formats.front());
    webrtc::VideoCodec codec;
    codec.codecType = type;
    codec.width = 64;
    codec.height = 48;
    encoder->InitEncode(&codec, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200));
    CheckingSink sink;
    encoder->RegisterEncodeCompleteCallback(&sink);
    auto buffer = webrtc::EncodedVideoFrameBuffer::Create(webrtc::EncodedVideoI420Buffer::Create(64, 48, data, size));
    const int32_t result =
        encoder->Encode(webrtc::VideoFrame::builder().set_video_frame_buffer(buffer).set_timestamp_rtp(90).build(),
                        nullptr);
    RTC_CHECK(result == WEBRTC_VIDEO_CODEC_OK || result == WEBRTC_VIDEO_CODEC_ERROR);
    RTC_CHECK_EQ(sink.delivered, result == WEBRTC_VIDEO_CODEC_OK ? 1 : 0);
  }
  return 0;
}
