// H.264 decoder over libavcodec. Output is copied into I420 buffers; other chroma layouts are converted.
#ifndef MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
#define MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_

#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/h264/include/h264.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace webrtc {

class H264DecoderImpl : public H264Decoder {
 public:
  H264DecoderImpl();
  ~H264DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  // A corrupt access unit, one whose picture is too large, or a delta frame before any key frame returns
  // WEBRTC_VIDEO_CODEC_ERROR and yields no frame.
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  const char* ImplementationName() const override { return "FFmpeg"; }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  DecodedImageCallback* callback_ = nullptr;
  // Input with the zero padding libavcodec reads past the end.
  std::vector<uint8_t> padded_;
  bool have_key_frame_ = false;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
