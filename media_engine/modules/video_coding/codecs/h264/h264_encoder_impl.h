// H.264 encoder over openh264: one stream, Constrained Baseline, Annex-B output with the NAL-unit layout in
// an RTPFragmentationHeader; up to four temporal layers in openh264's dyadic pattern (frames of the top layer
// are not referenced).
#ifndef MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_
#define MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_

#include <cstdint>
#include <vector>

#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/codecs/h264/h264_slice_qp.h"
#include "modules/video_coding/codecs/h264/include/h264.h"

class ISVCEncoder;

namespace webrtc {

class H264EncoderImpl : public H264Encoder {
 public:
  explicit H264EncoderImpl(H264PacketizationMode packetization_mode);
  ~H264EncoderImpl() override;

  int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;
  bool SupportsVideoQualityControl() const override { return true; }

  H264PacketizationMode packetization_mode() const { return packetization_mode_; }

 private:
  // Sets the encoder's target, maximum and frame rate from configured_.
  void ApplyRates();

  const H264PacketizationMode packetization_mode_;
  ISVCEncoder* encoder_ = nullptr;
  EncodedImageCallback* callback_ = nullptr;
  VideoCodec codec_;
  size_t max_payload_size_ = 0;
  // Current targets; a zero bit rate pauses the stream (frames are dropped).
  uint32_t target_bps_ = 0;
  uint32_t max_bps_ = 0;
  float framerate_ = 30.0f;
  bool key_frame_pending_ = true;
  // Frames of another size are scaled into this one.
  rtc::scoped_refptr<I420Buffer> scaled_buffer_;
  // openh264 does not report the quantizer; it is read back from the slices.
  H264SliceQpParser qp_parser_;
  int temporal_layers_ = 1;
  // The temporal layer of the last frame produced.
  int last_temporal_id_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_
