/*
 * Encodes I420 frames with openh264 and delivers each as one buffer of NAL units, with a
 * fragmentation header that locates the payloads. InitEncode validates the settings and configures
 * a single spatial layer, SetRates adjusts bitrate and frame rate on the running encoder, and
 * Encode calls the registered callback before it returns. Encode needs both InitEncode and a
 * callback first. A target_bps_ of 0 is the paused state that SetRates sets and Encode obeys,
 * while key_frame_pending_ carries a key-frame request from frame to frame until an IDR picture
 * comes out.
 */
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"

#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <algorithm>
#include <cstring>

#include "modules/include/module_common_types.h"
#include "modules/video_coding/codecs/codec_limits.h"
#include "modules/video_coding/codecs/encoder_input.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// Slices no larger than this fit one RTP packet when no payload size is given.
constexpr size_t kDefaultMaxPayloadSize = 1200;
// openh264 frame-rate option range.
constexpr float kMinFramerate = 1.0f;
constexpr float kMaxFramerate = 60.0f;

// Clamps in double before narrowing to float: 120 becomes 60 and 0.5 becomes 1.
float ClampFramerate(double fps) {
  return static_cast<float>(std::clamp(fps, static_cast<double>(kMinFramerate), static_cast<double>(kMaxFramerate)));
}

}  // namespace

H264EncoderImpl::H264EncoderImpl(H264PacketizationMode packetization_mode)
    : packetization_mode_(packetization_mode) {}

H264EncoderImpl::~H264EncoderImpl() {
  Release();
}

int32_t H264EncoderImpl::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  if (!codec_settings || codec_settings->codecType != kVideoCodecH264) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // openh264 silently drops an odd last column or row (the picture would shrink), and takes pictures below
  // one macroblock at set-up only to fail every frame: sizes must be even and at least 16 × 16.
  if (!CodecDimensionsOk(codec_settings->width, codec_settings->height) || codec_settings->width % 2 != 0 ||
      codec_settings->height % 2 != 0 || codec_settings->width < 16 || codec_settings->height < 16) {
    RTC_LOG(LS_ERROR) << "H264EncoderImpl: unusable size " << codec_settings->width << "x" << codec_settings->height;
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (codec_settings->maxFramerate == 0 || settings.number_of_cores < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (codec_settings->numberOfSimulcastStreams > 1) return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
  // A maxBitrate of 0 means no limit, so the start rate is compared only when a maximum is set.
  if (codec_settings->maxBitrate > 0 && codec_settings->startBitrate > codec_settings->maxBitrate)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  // Comes after all the checks, so rejected settings leave a running encoder as it was.
  Release();
  codec_ = *codec_settings;
  max_payload_size_ = settings.max_payload_size ? settings.max_payload_size : kDefaultMaxPayloadSize;
  // The settings are in kbit/s and the members in bit/s: a startBitrate of 300 becomes 300000. A
  // start of 0 leaves the stream paused until SetRates brings a rate.
  target_bps_ = codec_.startBitrate * 1000;
  max_bps_ = codec_.maxBitrate * 1000;
  framerate_ = ClampFramerate(codec_.maxFramerate);

  if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) {
    RTC_LOG(LS_ERROR) << "H264EncoderImpl: openh264 encoder not created";
    encoder_ = nullptr;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  int trace_level = WELS_LOG_QUIET;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);

  SEncParamExt params;
  encoder_->GetDefaultParams(&params);
  params.iUsageType =
      codec_.mode == VideoCodecMode::kScreensharing ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = codec_.width;
  params.iPicHeight = codec_.height;
  // openh264 wants a non-zero start; a paused stream drops frames itself.
  params.iTargetBitrate = static_cast<int>(std::max<uint32_t>(target_bps_, 30000));
  // Kept at or above the target, which may itself have been raised: a start of 10000 with a
  // maximum of 20000 gives 30000 for both.
  params.iMaxBitrate = max_bps_ ? static_cast<int>(std::max<uint32_t>(max_bps_, params.iTargetBitrate))
                                : UNSPECIFIED_BIT_RATE;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = framerate_;
  // With skipping on, rate control may answer a frame with no picture; Encode reports that as a
  // drop.
  params.bEnableFrameSkip = codec_.H264()->frameDroppingOn;
  // 0 turns periodic key frames off; requested ones are still forced in Encode.
  params.uiIntraPeriod = codec_.H264()->keyFrameInterval > 0 ? codec_.H264()->keyFrameInterval : 0;
  params.uiMaxNalSize = 0;
  params.iMultipleThreadIdc = 1;
  params.bEnableDenoise = false;
  params.bEnableSceneChangeDetect = true;
  params.bEnableBackgroundDetection = false;
  params.bEnableAdaptiveQuant = true;
  params.bEnableLongTermReference = false;
  // A configured 0 counts as one layer, and anything above 4 is cut to 4.
  temporal_layers_ = std::clamp<int>(codec_.H264()->numberOfTemporalLayers, 1, 4);
  params.iTemporalLayerNum = temporal_layers_;
  params.iSpatialLayerNum = 1;
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  params.iEntropyCodingModeFlag = 0;  // Baseline: CAVLC
  // 51 is the highest QP in 8-bit H.264; a qpMax outside 1 to 51 leaves openh264's default in
  // place.
  if (codec_.qpMax > 0 && codec_.qpMax <= 51) params.iMaxQp = static_cast<int>(codec_.qpMax);

  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = codec_.width;
  layer.iVideoHeight = codec_.height;
  layer.fFrameRate = framerate_;
  // The only spatial layer, so it gets the whole stream's rate.
  layer.iSpatialBitrate = params.iTargetBitrate;
  layer.iMaxSpatialBitrate = params.iMaxBitrate;
  layer.uiProfileIdc = PRO_BASELINE;
  if (packetization_mode_ == H264PacketizationMode::SingleNalUnit) {
    // Every slice must fit one packet.
    layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
    // The slice and NAL limits get the same value, 1200 bytes when the settings named none.
    layer.sSliceArgument.uiSliceSizeConstraint = static_cast<unsigned int>(max_payload_size_);
    params.uiMaxNalSize = static_cast<unsigned int>(max_payload_size_);
  } else {
    // One slice per picture: non-interleaved mode can split a large NAL unit over several packets.
    layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
  }

  if (encoder_->InitializeExt(&params) != 0) {
    RTC_LOG(LS_ERROR) << "H264EncoderImpl: openh264 refused " << codec_.ToString();
    Release();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  int video_format = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &video_format);
  // A new encoder has no earlier picture that the receiver could refer to, so the first output
  // must be a key frame.
  key_frame_pending_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264EncoderImpl::Release() {
  if (encoder_) {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }
  // PrepareEncoderInput creates this buffer only when it is null, so keeping it across a new
  // InitEncode could leave it at the previous size.
  scaled_buffer_ = nullptr;
  return WEBRTC_VIDEO_CODEC_OK;
}

void H264EncoderImpl::ApplyRates() {
  if (!encoder_) return;
  SBitrateInfo target{};
  target.iLayer = SPATIAL_LAYER_ALL;
  target.iBitrate = static_cast<int>(std::max<uint32_t>(target_bps_, 1));
  // The maximum first when raising (the target may not exceed it), last when lowering.
  if (max_bps_) {
    SBitrateInfo max_rate{};
    max_rate.iLayer = SPATIAL_LAYER_ALL;
    // Never below the target: a maximum of 500000 with a target of 800000 is sent as 800000, so
    // the target set next always fits.
    max_rate.iBitrate = static_cast<int>(std::max(max_bps_, target_bps_));
    encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &max_rate);
  }
  encoder_->SetOption(ENCODER_OPTION_BITRATE, &target);
  float fps = framerate_;
  encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
}

void H264EncoderImpl::SetRates(const RateControlParameters& parameters) {
  if (!encoder_) return;
  // Discards the whole update, bitrate included; the previous rates and the paused or running
  // state stay.
  if (parameters.framerate_fps < 1.0) {
    RTC_LOG(LS_WARNING) << "H264EncoderImpl: frame rate " << parameters.framerate_fps << " ignored";
    return;
  }
  target_bps_ = parameters.bitrate.get_sum_bps();
  framerate_ = ClampFramerate(parameters.framerate_fps);
  // Drops the fraction, so 29.97 is stored as 29 here while framerate_ keeps the exact value for
  // openh264.
  codec_.maxFramerate = static_cast<uint32_t>(framerate_);
  if (target_bps_ == 0) return;  // Paused: Encode drops frames; the encoder keeps its last rate.
  ApplyRates();
}

int32_t H264EncoderImpl::Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) {
  if (!encoder_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (!callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  rtc::scoped_refptr<I420BufferInterface> i420;
  // A key-frame request is recorded before the paused check, so one that arrives during a pause is
  // honoured by the first frame after it.
  const int32_t status = PrepareEncoderInput(frame, frame_types, target_bps_ == 0, callback_, codec_.width,
                                             codec_.height, &scaled_buffer_, &key_frame_pending_, &i420);
  if (status == WEBRTC_VIDEO_CODEC_ENCODER_FAILURE)
    RTC_LOG(LS_ERROR) << "H264EncoderImpl: frame buffer gave no I420 view";
  if (status != WEBRTC_VIDEO_CODEC_OK) return status;

  // Repeated for each frame while the request is pending. If rate control skips the frame, the
  // request is not lost.
  if (key_frame_pending_) encoder_->ForceIntraFrame(true);

  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iPicWidth = i420->width();
  picture.iPicHeight = i420->height();
  picture.iColorFormat = videoFormatI420;
  picture.uiTimeStamp = frame.render_time_ms();
  picture.iStride[0] = i420->StrideY();
  picture.iStride[1] = i420->StrideU();
  picture.iStride[2] = i420->StrideV();
  // The picture holds raw plane pointers; i420 keeps the planes alive until EncodeFrame has
  // returned.
  picture.pData[0] = const_cast<uint8_t*>(i420->DataY());
  picture.pData[1] = const_cast<uint8_t*>(i420->DataU());
  picture.pData[2] = const_cast<uint8_t*>(i420->DataV());

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  if (encoder_->EncodeFrame(&picture, &info) != 0) {
    RTC_LOG(LS_ERROR) << "H264EncoderImpl: openh264 EncodeFrame failed";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // A skip is no error for the caller. It returns before key_frame_pending_ and last_temporal_id_
  // are touched, so both still describe the last picture produced.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  const bool is_key = info.eFrameType == videoFrameTypeIDR;
  if (is_key) key_frame_pending_ = false;
  // The temporal layer of the frame's picture (every layer of the output carries the same).
  int temporal_id = 0;
  // Only layers with slice data count; one that holds just parameter sets says nothing about the
  // picture.
  for (int l = 0; l < info.iLayerNum; ++l) {
    if (info.sLayerInfo[l].uiLayerType == VIDEO_CODING_LAYER) temporal_id = info.sLayerInfo[l].uiTemporalId;
  }
  // An IDR picture refers to nothing earlier and so belongs to the base layer.
  if (is_key) temporal_id = 0;

  // Copy the NAL units (each with its start code) into one buffer and note where each payload lies.
  size_t total = 0;
  size_t nal_count = 0;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    // Sizes are summed first so that the output needs one allocation and the header one entry for
    // each NAL unit, parameter sets included.
    for (int n = 0; n < layer.iNalCount; ++n) total += layer.pNalLengthInByte[n];
    nal_count += layer.iNalCount;
  }
  if (total == 0) return WEBRTC_VIDEO_CODEC_OK;
  rtc::scoped_refptr<EncodedImageBuffer> buffer = EncodedImageBuffer::Create(total);
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(nal_count);
  size_t offset = 0;
  size_t fragment = 0;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    // openh264 gives only lengths, so the start of a unit is the sum of those before it: lengths
    // 20, 8 and 500 start at 0, 20 and 28. This restarts for each layer, while offset runs on
    // through the whole buffer.
    size_t layer_offset = 0;
    for (int n = 0; n < layer.iNalCount; ++n) {
      const size_t length = layer.pNalLengthInByte[n];
      const uint8_t* nal = layer.pBsBuf + layer_offset;
      // openh264 writes four-byte start codes; tolerate three.
      size_t start_code = 0;
      if (length >= 4 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1) {
        start_code = 4;
      } else if (length >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1) {
        start_code = 3;
      }
      std::memcpy(buffer->data() + offset, nal, length);
      // The start code stays in the buffer but outside the fragment. A first unit of 20 bytes with
      // a four-byte code gives offset 4 and length 16; if the next has one too, its payload starts
      // at 24.
      fragmentation.fragmentationOffset[fragment] = offset + start_code;
      fragmentation.fragmentationLength[fragment] = length - start_code;
      ++fragment;
      offset += length;
      layer_offset += length;
    }
  }

  EncodedImage image;
  image.SetEncodedData(buffer);
  image.SetTimestamp(frame.timestamp());
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.capture_time_ms_ = frame.render_time_ms();
  image.rotation_ = frame.rotation();
  // The configured size is also the encoded one, since frames of another size were scaled to it.
  image._encodedWidth = codec_.width;
  image._encodedHeight = codec_.height;
  image._frameType = is_key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  // Parsed from the assembled bitstream; -1 marks a frame for which the parser found no QP.
  image.qp_ = qp_parser_.Parse(buffer->data(), buffer->size()).value_or(-1);

  CodecSpecificInfo codec_specific;
  codec_specific.codecType = kVideoCodecH264;
  codec_specific.codecSpecific.H264.packetization_mode = packetization_mode_;
  const bool layered = temporal_layers_ > 1;
  // With a single layer the frame is marked as having no temporal index, not as layer 0.
  codec_specific.codecSpecific.H264.temporal_idx = layered ? static_cast<uint8_t>(temporal_id) : kNoTemporalIdx;
  // An upper-layer frame right after a base frame can only refer to the base.
  codec_specific.codecSpecific.H264.base_layer_sync = layered && temporal_id > 0 && last_temporal_id_ == 0;
  // Stored after the comparison above. For layers 0, 2, 1, 2 only the first 2 gets
  // base_layer_sync, because the later frames do not directly follow a 0.
  last_temporal_id_ = temporal_id;
  codec_specific.codecSpecific.H264.idr_frame = is_key;

  // codec_specific and fragmentation are locals, so the pointers are valid only during this call.
  EncodedImageCallback::Result result = callback_->OnEncodedImage(image, &codec_specific, &fragmentation);
  if (result.error != EncodedImageCallback::Result::OK) {
    // The next frame must be decodable on its own.
    key_frame_pending_ = true;
  }
  // A failed delivery is not returned as an encoding error; it shows only in the renewed key-frame
  // request.
  return WEBRTC_VIDEO_CODEC_OK;
}

VideoEncoder::EncoderInfo H264EncoderImpl::GetEncoderInfo() const {
  EncoderInfo info;
  info.supports_native_handle = false;
  info.implementation_name = "OpenH264";
  // Low and high QP thresholds for quality scaling, on the same scale as the qp_ of each image.
  info.scaling_settings = ScalingSettings(24, 37);
  // H264Encoder::CreateWithSoftwareFallback reads this flag and returns this encoder without a
  // wrapper.
  info.is_hardware_accelerated = false;
  info.has_internal_source = false;
  // Matches the even width and height that InitEncode insists on.
  info.requested_resolution_alignment = 2;
  return info;
}

}  // namespace webrtc
