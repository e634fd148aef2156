// VP8 decoder over libvpx.
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_

#include <cstdint>
#include <memory>

#include "modules/video_coding/codecs/vp8/include/vp8.h"

struct vpx_codec_ctx;

namespace webrtc {

class LibvpxVp8Decoder : public VideoDecoder {
 public:
  LibvpxVp8Decoder();
  ~LibvpxVp8Decoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  // A corrupt frame, a key frame announcing a picture that is too large, or a delta frame with no key frame
  // before it returns WEBRTC_VIDEO_CODEC_ERROR and yields no frame.
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  const char* ImplementationName() const override { return "libvpx"; }

 private:
  std::unique_ptr<vpx_codec_ctx> decoder_;
  bool inited_ = false;
  DecodedImageCallback* callback_ = nullptr;
  bool have_key_frame_ = false;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_
