/*
 * Passes access units that are already encoded through the encoder interface. InitEncode() fixes
 * the codec type and RegisterEncodeCompleteCallback() the receiver; both must come before Encode()
 * can deliver anything. Encode() then takes the bytes out of the native buffer, has
 * SplitAccessUnit() locate the NAL units, and calls the receiver synchronously with the image, its
 * codec details and one fragment per unit. The factory chooses only the packetization mode, not
 * the codec.
 */
#include "api/video_codecs/external_video_encoder_factory.h"

#include <utility>

#include "api/video/encoded_image.h"
#include "common_video/h264/h264_common.h"
#include "common_video/h265/h265_common.h"
#include "media/base/codec.h"
#include "modules/include/module_common_types.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/logging.h"

namespace webrtc {

std::vector<AccessUnitNalu> SplitAccessUnit(const uint8_t* data, size_t size, bool h265) {
  std::vector<AccessUnitNalu> nalus;
  if (!data) return nalus;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(data, size)) {
    // A start code with nothing behind it carries no unit: a zero-length fragment would reach the packetizer.
    if (index.payload_size == 0) continue;
    AccessUnitNalu nalu;
    nalu.start_offset = index.start_offset;
    nalu.payload_offset = index.payload_start_offset;
    nalu.payload_size = index.payload_size;
    // The skip above guarantees at least one payload byte, so this read stays inside `data`. In
    // both codecs the type sits in the first header byte.
    const uint8_t header = data[index.payload_start_offset];
    if (h265) {
      nalu.type = H265::ParseNaluType(header);
      // Every IRAP picture (BLA, IDR, CRA and the reserved IRAP types) is where a decoder can start.
      nalu.starts_picture_anew = nalu.type >= H265::kBlaWLp && nalu.type <= H265::kRsvIrapVcl23;
    } else {
      nalu.type = H264::ParseNaluType(header);
      nalu.starts_picture_anew = nalu.type == H264::kIdr;
    }
    nalus.push_back(nalu);
  }
  return nalus;
}

ExternalEncoder::ExternalEncoder(H264PacketizationMode packetization_mode) : packetization_mode_(packetization_mode) {}

int32_t ExternalEncoder::InitEncode(const VideoCodec* codec_settings, const Settings& /*settings*/) {
  // Encode() later reads codecType from this copy. Null settings leave the previous ones in place
  // and still report success.
  if (codec_settings) codec_settings_ = *codec_settings;
  RTC_LOG(LS_WARNING) << "InitEncode";
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t ExternalEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  // Kept as a plain pointer and not owned, so the callback has to outlive its use by Encode().
  // Passing null makes Encode() report uninitialised again.
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Holds no codec resources, so there is nothing to free; settings and callback stay as they were.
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
  // For an encoded buffer this view holds no pixels: DataY() points at the access unit and
  // StrideY() is its length in bytes.
  const I420BufferInterface* unit = buffer->GetI420();
  if (!unit) {
    RTC_LOG(LS_WARNING) << "GetI420() returned null";
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const uint8_t* data = unit->DataY();
  // A negative stride cast straight to size_t would become a huge length. Clamped to 0 it yields
  // no NAL units, and the frame ends as an error below.
  const size_t size = unit->StrideY() > 0 ? static_cast<size_t>(unit->StrideY()) : 0;
  const VideoCodecType codec_type = codec_settings_.codecType;
  if (codec_type != kVideoCodecH264 && codec_type != kVideoCodecH265) return WEBRTC_VIDEO_CODEC_OK;
  const bool h265 = codec_type == kVideoCodecH265;

  const std::vector<AccessUnitNalu> nalus = SplitAccessUnit(data, size, h265);
  if (nalus.empty()) return WEBRTC_VIDEO_CODEC_ERROR;
  bool key = false;
  RTPFragmentationHeader fragmentation;
  // The offset and length arrays must have room for each unit before the loop writes to them by
  // index.
  fragmentation.VerifyAndAllocateFragmentationHeader(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    const AccessUnitNalu& nalu = nalus[i];
    RTC_LOG(LS_SENSITIVE) << "Encode" << " nalu:" << static_cast<int>(nalu.type)
                          << " payload_start_offset:" << nalu.payload_offset << " start_offset:" << nalu.start_offset
                          << " size:" << nalu.payload_size;
    // One such unit is enough, wherever it stands: SPS, PPS, IDR makes a key frame although the
    // first two units do not count.
    key = key || nalu.starts_picture_anew;
    // Offsets count from the start of `data`. The image below is created from the same bytes,
    // start codes included, so they hold there unchanged.
    fragmentation.fragmentationOffset[i] = nalu.payload_offset;
    fragmentation.fragmentationLength[i] = nalu.payload_size;
  }

  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(data, size));
  image.SetTimestamp(frame.timestamp());
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.capture_time_ms_ = frame.render_time_ms();
  image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  if (h265) {
    // The H.265 depacketizer on the far side has no SPS parser of ours to read the size from.
    image._encodedWidth = static_cast<uint32_t>(buffer->width());
    image._encodedHeight = static_cast<uint32_t>(buffer->height());
  }

  CodecSpecificInfo codec_specific;
  codec_specific.codecType = codec_type;
  // These fields belong to H.264 alone; for H.265 only the codec type is set.
  if (!h265) {
    codec_specific.codecSpecific.H264.packetization_mode = packetization_mode_;
    codec_specific.codecSpecific.H264.temporal_idx = kNoTemporalIdx;
    codec_specific.codecSpecific.H264.base_layer_sync = false;
    codec_specific.codecSpecific.H264.idr_frame = key;
  }

  // The image, codec details and fragmentation are locals of this call, so the pointers handed
  // over are valid only until the callback returns.
  EncodedImageCallback::Result result = callback_->OnEncodedImage(image, &codec_specific, &fragmentation);
  if (result.error != EncodedImageCallback::Result::OK) {
    RTC_LOG(LS_ERROR) << "Error in parsing EncodedImage " << (key ? "key" : "delta");
    // The send path counts it as this frame's encoder error.
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// Rates are only logged: the bytes arrive already encoded, so no bitrate or frame rate can be
// applied here.
void ExternalEncoder::SetRates(const RateControlParameters& parameters) {
  RTC_LOG(LS_SENSITIVE) << "SetRates() bitrate:" << parameters.bitrate.get_sum_bps()
                        << " framerate:" << parameters.framerate_fps;
}

VideoEncoder::EncoderInfo ExternalEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name = "ExternalEncoder";
  // Encode() refuses anything but native buffers, so the encoder has to declare that it takes
  // them.
  info.supports_native_handle = true;
  info.has_trusted_rate_controller = true;
  return info;
}

namespace {
// The order matters to callers that pick by position: H.264 formats come first, and the single
// H.265 entry, without parameters, is last.
std::vector<SdpVideoFormat> ExternalFormats() {
  std::vector<SdpVideoFormat> formats = SupportedH264Codecs();
  formats.emplace_back(cricket::kH265CodecName);
  return formats;
}
}  // namespace

ExternalVideoEncoderFactory::ExternalVideoEncoderFactory() : formats_(ExternalFormats()) {}

VideoEncoderFactory::CodecInfo ExternalVideoEncoderFactory::QueryVideoEncoder(const SdpVideoFormat& /*format*/) const {
  CodecInfo info;
  info.is_hardware_accelerated = true;
  info.has_internal_source = false;
  return info;
}

// Accepts a format of any name; what the encoder does with a frame depends on the codec type given
// to InitEncode().
std::unique_ptr<VideoEncoder> ExternalVideoEncoderFactory::CreateVideoEncoder(const SdpVideoFormat& format) {
  RTC_LOG(LS_INFO) << "Create external Encoder format:" << format.ToString();
  auto mode = format.parameters.find(cricket::kH264FmtpPacketizationMode);
  // Only the exact value "1" selects non-interleaved mode. A missing parameter, as in the H.265
  // entry, or "0" gives single NAL unit mode.
  const bool non_interleaved = mode != format.parameters.end() && mode->second == "1";
  return std::make_unique<ExternalEncoder>(non_interleaved ? H264PacketizationMode::NonInterleaved
                                                           : H264PacketizationMode::SingleNalUnit);
}

std::unique_ptr<VideoEncoderFactory> CreateExternalVideoEncoderFactory() {
  return std::make_unique<ExternalVideoEncoderFactory>();
}

}  // namespace webrtc
