#include "api/video_codecs/external_video_encoder_factory.h"

#include <utility>

#include "api/video/encoded_image.h"
#include "common_video/h264/h264_common.h"
#include "media/base/codec.h"
#include "modules/include/module_common_types.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/logging.h"

namespace webrtc {

ExternalEncoder::ExternalEncoder(H264PacketizationMode packetization_mode) : packetization_mode_(packetization_mode) {}

int32_t ExternalEncoder::InitEncode(const VideoCodec* codec_settings, const Settings& /*settings*/) {
  if (codec_settings) codec_settings_ = *codec_settings;
  RTC_LOG(LS_WARNING) << "InitEncode";
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t ExternalEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t ExternalEncoder::Release() { return WEBRTC_VIDEO_CODEC_OK; }

int32_t ExternalEncoder::Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* /*frame_types*/) {
  if (!callback_) {
    RTC_LOG(LS_WARNING) << "RegisterEncodeCompleteCallback() not called";
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  const rtc::scoped_refptr<VideoFrameBuffer>& buffer = frame.video_frame_buffer();
  if (!buffer || buffer->type() != VideoFrameBuffer::Type::kNative) {
    RTC_LOG(LS_WARNING) << "buffer type must be kNative";
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const I420BufferInterface* unit = buffer->GetI420();
  if (!unit) {
    RTC_LOG(LS_WARNING) << "GetI420() returned null";
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const uint8_t* data = unit->DataY();
  const size_t size = unit->StrideY() > 0 ? static_cast<size_t>(unit->StrideY()) : 0;
  if (codec_settings_.codecType != kVideoCodecH264) return WEBRTC_VIDEO_CODEC_OK;

  const std::vector<H264::NaluIndex> nalus = data ? H264::FindNaluIndices(data, size) : std::vector<H264::NaluIndex>();
  if (nalus.empty()) return WEBRTC_VIDEO_CODEC_ERROR;
  bool key = false;
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    const H264::NaluIndex& nalu = nalus[i];
    const H264::NaluType type =
        nalu.payload_size > 0 ? H264::ParseNaluType(data[nalu.payload_start_offset]) : static_cast<H264::NaluType>(0);
    RTC_LOG(LS_SENSITIVE) << "Encode nalu:" << static_cast<int>(type)
                          << " payload_start_offset:" << nalu.payload_start_offset
                          << " start_offset:" << nalu.start_offset << " size:" << nalu.payload_size;
    if (type == H264::kIdr) key = true;
    fragmentation.fragmentationOffset[i] = nalu.payload_start_offset;
    fragmentation.fragmentationLength[i] = nalu.payload_size;
  }

  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(data, size));
  image.SetTimestamp(frame.timestamp());
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.capture_time_ms_ = frame.render_time_ms();
  image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;

  CodecSpecificInfo codec_specific;
  codec_specific.codecType = kVideoCodecH264;
  codec_specific.codecSpecific.H264.packetization_mode = packetization_mode_;
  codec_specific.codecSpecific.H264.temporal_idx = kNoTemporalIdx;
  codec_specific.codecSpecific.H264.base_layer_sync = false;
  codec_specific.codecSpecific.H264.idr_frame = key;

  EncodedImageCallback::Result result = callback_->OnEncodedImage(image, &codec_specific, &fragmentation);
  if (result.error != EncodedImageCallback::Result::OK)
    RTC_LOG(LS_ERROR) << "Error in parsing EncodedImage " << (key ? "key" : "delta");
  return WEBRTC_VIDEO_CODEC_OK;
}

void ExternalEncoder::SetRates(const RateControlParameters& parameters) {
  RTC_LOG(LS_SENSITIVE) << "SetRates() bitrate:" << parameters.bitrate.get_sum_bps()
                        << " framerate:" << parameters.framerate_fps;
}

VideoEncoder::EncoderInfo ExternalEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name = "ExternalEncoder";
  info.supports_native_handle = true;
  info.has_trusted_rate_controller = true;
  return info;
}

ExternalVideoEncoderFactory::ExternalVideoEncoderFactory() : formats_(SupportedH264Codecs()) {}

VideoEncoderFactory::CodecInfo ExternalVideoEncoderFactory::QueryVideoEncoder(const SdpVideoFormat& /*format*/) const {
  CodecInfo info;
  info.is_hardware_accelerated = true;
  info.has_internal_source = false;
  return info;
}

std::unique_ptr<VideoEncoder> ExternalVideoEncoderFactory::CreateVideoEncoder(const SdpVideoFormat& format) {
  RTC_LOG(LS_INFO) << "Create external Encoder format:" << format.ToString();
  auto mode = format.parameters.find(cricket::kH264FmtpPacketizationMode);
  const bool non_interleaved = mode != format.parameters.end() && mode->second == "1";
  return std::make_unique<ExternalEncoder>(non_interleaved ? H264PacketizationMode::NonInterleaved
                                                           : H264PacketizationMode::SingleNalUnit);
}

std::unique_ptr<VideoEncoderFactory> CreateExternalVideoEncoderFactory() {
  return std::make_unique<ExternalVideoEncoderFactory>();
}

}  // namespace webrtc
