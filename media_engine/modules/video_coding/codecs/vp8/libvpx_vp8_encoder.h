// VP8 encoder over libvpx: one stream, real-time CBR, with up to four temporal layers. Temporal layer t
// keeps its reference in its own buffer (last frame for the base, golden for 1, alternate for 2); the top
// layer is not referenced. A frame refers to the base and, at most, to the newest frame of a layer between the
// base and its own since the last base frame, so a receiver that follows the payload descriptor's layer
// sync and TL0 index sees every reference.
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

  // Temporal layers: their count, the position in the layer pattern (moved by each frame produced), and
  // for the golden and alternate buffers whether they hold a frame newer than the last base frame.
  int temporal_layers_ = 1;
  unsigned int pattern_index_ = 0;
  int64_t frames_produced_ = 0;
  struct Buffer {
    bool fresh = false;
    int64_t updated_at = 0;
  };
  Buffer buffers_[3];
  // Cumulative kbit/s up to each temporal layer, when the last rates named them all.
  std::vector<uint32_t> temporal_kbps_;
  // Sets the libvpx rates (per temporal layer) for `target_kbps_`.
  void ApplyRates();
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_ENCODER_H_
