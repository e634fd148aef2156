// The decoder interface: encoded images in, frames out through a callback.
#ifndef API_VIDEO_CODECS_VIDEO_DECODER_H_
#define API_VIDEO_CODECS_VIDEO_DECODER_H_

#include <cstdint>
#include <optional>

#include "api/video/encoded_image.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"

namespace webrtc {

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;

  virtual int32_t Decoded(VideoFrame& decoded_image) = 0;
  virtual int32_t Decoded(VideoFrame& decoded_image, int64_t decode_time_ms) {
    (void)decode_time_ms;
    return Decoded(decoded_image);
  }
  virtual void Decoded(VideoFrame& decoded_image, std::optional<int32_t> decode_time_ms,
                       std::optional<uint8_t> qp) {
    (void)qp;
    Decoded(decoded_image, decode_time_ms.value_or(-1));
  }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  // WEBRTC_VIDEO_CODEC_OK or an error code of modules/video_coding/include/video_error_codes.h.
  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  // `missing_frames`: frames were lost since the last call (the decoder may conceal). A corrupt image
  // returns WEBRTC_VIDEO_CODEC_ERROR and the caller asks for a key frame.
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;

  // Decode as late as the render time allows.
  virtual bool PrefersLateDecoding() const { return true; }
  virtual const char* ImplementationName() const { return "unknown"; }
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_VIDEO_DECODER_H_
