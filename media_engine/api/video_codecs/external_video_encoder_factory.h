// Encoders that do not encode: for an application that publishes H.264 or H.265 it encoded itself. Each input
// frame's native buffer carries one Annex B access unit (EncodedVideoFrameBuffer); the encoder finds its NAL
// units and hands the bytes on as an encoded image, a key frame when an IDR (H.265: IRAP) unit is among them.
#ifndef API_VIDEO_CODECS_EXTERNAL_VIDEO_ENCODER_FACTORY_H_
#define API_VIDEO_CODECS_EXTERNAL_VIDEO_ENCODER_FACTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"

namespace webrtc {

// One NAL unit of an access unit: where its start code and its payload begin, and its type.
struct AccessUnitNalu {
  size_t start_offset = 0;
  size_t payload_offset = 0;
  size_t payload_size = 0;
  int type = 0;
  // IDR (H.264) or IRAP (H.265).
  bool starts_picture_anew = false;
};
// The non-empty NAL units behind the Annex B start codes of `data`, in order; none for null data.
std::vector<AccessUnitNalu> SplitAccessUnit(const uint8_t* data, size_t size, bool h265);

class ExternalEncoder : public VideoEncoder {
 public:
  explicit ExternalEncoder(H264PacketizationMode packetization_mode);

  int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // -7 before a callback is registered, -4 for a frame that is not an encoded native buffer, -1 for an access
  // unit without start codes or one the callback failed to send; key-frame requests cannot change what the
  // application encoded. Other codec types produce nothing.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;
  bool SupportsVideoQualityControl() const override { return true; }

 private:
  const H264PacketizationMode packetization_mode_;
  VideoCodec codec_settings_;
  EncodedImageCallback* callback_ = nullptr;
};

class ExternalVideoEncoderFactory : public VideoEncoderFactory {
 public:
  ExternalVideoEncoderFactory();

  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return formats_; }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override;
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override;

 private:
  const std::vector<SdpVideoFormat> formats_;
};

std::unique_ptr<VideoEncoderFactory> CreateExternalVideoEncoderFactory();

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_EXTERNAL_VIDEO_ENCODER_FACTORY_H_
