// VP8 encoder over libvpx: one stream, real-time CBR.
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_ENCODER_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_ENCODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"

struct vpx_codec_ctx;
struct vpx_codec_enc_cfg;

namespace webrtc {

class LibvpxVp8Encoder : public VideoEncoder {
 public:
  LibvpxVp8Encoder();
  ~LibvpxVp8Encoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;
  bool SupportsVideoQualityControl() const override { return true; }

 private:
  std::unique_ptr<vpx_codec_ctx> encoder_;
  std::unique_ptr<vpx_codec_enc_cfg> config_;
  bool inited_ = false;
  EncodedImageCallback* callback_ = nullptr;
  VideoCodec codec_;
  uint32_t target_kbps_ = 0;
  double framerate_ = 30.0;
  bool key_frame_pending_ = true;
  // 90 kHz presentation time of the next frame (libvpx wants increasing times).
  int64_t next_pts_ = 0;
  rtc::scoped_refptr<I420Buffer> scaled_buffer_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_ENCODER_H_
