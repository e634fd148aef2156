/*
 * Encodes I420 frames to VP8 with libvpx, in one pass at a constant bitrate, optionally split into
 * up to four temporal layers. InitEncode builds the libvpx configuration and resets the stream
 * state; a callback must also be registered before Encode works. SetRates stores new targets and
 * pushes them into the live configuration, and a target of zero pauses encoding. Encode picks the
 * layer from a repeating pattern, turns it into libvpx reference and update flags, and delivers
 * the output through the callback before returning. The pattern moves on only when libvpx really
 * produces a frame.
 */
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstring>

#include "modules/include/module_common_types.h"
#include "modules/video_coding/codecs/codec_limits.h"
#include "modules/video_coding/codecs/encoder_input.h"
#include "modules/video_coding/utility/temporal_layer_rates.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr int kRtpTicksPerSecond = 90000;
constexpr unsigned int kDefaultQpMax = 56;
constexpr int kMaxTemporalLayers = 4;

// Which temporal layer each frame of a pattern period belongs to, by layer count.
struct TemporalPattern {
  unsigned int periodicity;
  unsigned int layer_ids[8];
};
// Row n - 1 serves n layers. With three layers the frames run 0, 2, 1, 2 and repeat, so layers 0
// and 1 each get a quarter of the frames and layer 2 gets half. The ts_rate_decimator values set
// in InitEncode must agree with this.
constexpr TemporalPattern kTemporalPatterns[kMaxTemporalLayers] = {
    {1, {0}},
    {2, {0, 1}},
    {4, {0, 2, 1, 2}},
    {8, {0, 3, 2, 3, 1, 3, 2, 3}},
};

// The buffer temporal layer t (below the top) keeps its frame in.
constexpr vpx_enc_frame_flags_t kNoUpdate[3] = {VP8_EFLAG_NO_UPD_LAST, VP8_EFLAG_NO_UPD_GF, VP8_EFLAG_NO_UPD_ARF};
constexpr vpx_enc_frame_flags_t kNoReference[3] = {VP8_EFLAG_NO_REF_LAST, VP8_EFLAG_NO_REF_GF, VP8_EFLAG_NO_REF_ARF};

// The cumulative kbit/s up to each temporal layer: as given (`cumulative`, one per layer) or the usual split
// of `kbps`; libvpx wants them strictly rising, and the top one at the stream's rate.
void SetTemporalTargets(uint32_t kbps, const std::vector<uint32_t>& cumulative, int layers, vpx_codec_enc_cfg* config) {
  unsigned int below = 0;
  for (int t = 0; t < layers; ++t) {
    uint64_t up_to = cumulative.size() == static_cast<size_t>(layers) ? std::min<uint64_t>(cumulative[t], kbps)
                                                                       : CumulativeTemporalRate(kbps, layers, t);
    if (t + 1 == layers) up_to = kbps;
    config->ts_target_bitrate[t] = static_cast<unsigned int>(std::max<uint64_t>(up_to, below + 1));
    below = config->ts_target_bitrate[t];
  }
}

}  // namespace

LibvpxVp8Encoder::LibvpxVp8Encoder() = default;

LibvpxVp8Encoder::~LibvpxVp8Encoder() {
  Release();
}

// Checks the settings before touching the running encoder, so a call rejected there leaves the old
// one working. After that the old instance is gone, and a libvpx failure leaves the object
// uninitialised until a later InitEncode succeeds.
int32_t LibvpxVp8Encoder::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  if (!codec_settings || codec_settings->codecType != kVideoCodecVP8) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (!CodecDimensionsOk(codec_settings->width, codec_settings->height) || codec_settings->width > 16383 ||
      codec_settings->height > 16383) {
    RTC_LOG(LS_ERROR) << "LibvpxVp8Encoder: unusable size " << codec_settings->width << "x" << codec_settings->height;
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (codec_settings->maxFramerate == 0 || settings.number_of_cores < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (codec_settings->numberOfSimulcastStreams > 1) return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
  if (codec_settings->maxBitrate > 0 && codec_settings->startBitrate > codec_settings->maxBitrate)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  Release();
  codec_ = *codec_settings;
  target_kbps_ = codec_.startBitrate;
  framerate_ = codec_.maxFramerate;
  temporal_layers_ = std::clamp<int>(codec_.VP8()->numberOfTemporalLayers, 1, kMaxTemporalLayers);

  config_ = std::make_unique<vpx_codec_enc_cfg>();
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), config_.get(), 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  config_->g_w = codec_.width;
  config_->g_h = codec_.height;
  config_->g_timebase.num = 1;
  config_->g_timebase.den = kRtpTicksPerSecond;
  // With no lookahead, libvpx does not hold frames back, so the output belongs to the frame just
  // passed in. Encode relies on this when it copies the timestamps and rotation from its input.
  config_->g_lag_in_frames = 0;
  config_->g_threads = 1;
  config_->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  config_->g_pass = VPX_RC_ONE_PASS;
  config_->rc_end_usage = VPX_CBR;
  // A start rate of zero is raised to 1 for libvpx only; target_kbps_ stays 0, so Encode counts as
  // paused until SetRates gives a rate.
  config_->rc_target_bitrate = std::max<uint32_t>(target_kbps_, 1);
  config_->rc_min_quantizer = codec_.mode == VideoCodecMode::kScreensharing ? 12 : 2;
  config_->rc_max_quantizer = codec_.qpMax > 0 && codec_.qpMax <= 63 ? codec_.qpMax : kDefaultQpMax;
  config_->rc_undershoot_pct = 100;
  config_->rc_overshoot_pct = 15;
  config_->rc_buf_initial_sz = 500;
  config_->rc_buf_optimal_sz = 600;
  config_->rc_buf_sz = 1000;
  config_->rc_dropframe_thresh = codec_.VP8()->frameDroppingOn ? 30 : 0;
  config_->rc_resize_allowed = 0;
  config_->kf_mode = VPX_KF_AUTO;
  config_->kf_max_dist = codec_.VP8()->keyFrameInterval > 0 ? codec_.VP8()->keyFrameInterval : 3000;
  if (temporal_layers_ > 1) {
    const TemporalPattern& pattern = kTemporalPatterns[temporal_layers_ - 1];
    config_->ts_number_layers = static_cast<unsigned int>(temporal_layers_);
    config_->ts_periodicity = pattern.periodicity;
    for (unsigned int i = 0; i < pattern.periodicity; ++i) config_->ts_layer_id[i] = pattern.layer_ids[i];
    // Each layer down has half the frames of the one above it.
    for (int t = 0; t < temporal_layers_; ++t) config_->ts_rate_decimator[t] = 1u << (temporal_layers_ - 1 - t);
    SetTemporalTargets(std::max<uint32_t>(target_kbps_, 1), {}, temporal_layers_, config_.get());
  }

  encoder_ = std::make_unique<vpx_codec_ctx>();
  if (vpx_codec_enc_init(encoder_.get(), vpx_codec_vp8_cx(), config_.get(), 0) != VPX_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "LibvpxVp8Encoder: vpx_codec_enc_init failed";
    encoder_.reset();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  inited_ = true;
  vpx_codec_control(encoder_.get(), VP8E_SET_CPUUSED, -6);
  vpx_codec_control(encoder_.get(), VP8E_SET_STATIC_THRESHOLD, 1);
  vpx_codec_control(encoder_.get(), VP8E_SET_NOISE_SENSITIVITY, codec_.VP8()->denoisingOn ? 1u : 0u);
  vpx_codec_control(encoder_.get(), VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_ONE_TOKENPARTITION));
  // Key frames at most 3× the average frame size at the target rate, so they do not burst the pacer.
  unsigned int max_intra_pct = static_cast<unsigned int>(0.5 * config_->rc_buf_optimal_sz * framerate_ / 10);
  vpx_codec_control(encoder_.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, std::max(max_intra_pct, 300u));
  vpx_codec_control(encoder_.get(), VP8E_SET_SCREEN_CONTENT_MODE,
                    codec_.mode == VideoCodecMode::kScreensharing ? 1u : 0u);
  key_frame_pending_ = true;
  next_pts_ = 0;
  pattern_index_ = 0;
  frames_produced_ = 0;
  for (Buffer& buffer : buffers_) buffer = Buffer();
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Encoder::Release() {
  if (inited_) vpx_codec_destroy(encoder_.get());
  inited_ = false;
  encoder_.reset();
  config_.reset();
  scaled_buffer_ = nullptr;
  return WEBRTC_VIDEO_CODEC_OK;
}

void LibvpxVp8Encoder::SetRates(const RateControlParameters& parameters) {
  if (!inited_) return;
  if (parameters.framerate_fps < 1.0) {
    RTC_LOG(LS_WARNING) << "LibvpxVp8Encoder: frame rate " << parameters.framerate_fps << " ignored";
    return;
  }
  target_kbps_ = parameters.bitrate.get_sum_kbps();
  // A nonzero rate that comes out as 0 kbit/s must not be mistaken for a pause.
  if (parameters.bitrate.get_sum_bps() > 0 && target_kbps_ == 0) target_kbps_ = 1;
  framerate_ = parameters.framerate_fps;
  codec_.maxFramerate = static_cast<uint32_t>(framerate_);
  if (target_kbps_ == 0) return;  // Paused.
  // The split over the temporal layers as given, when it names each of them.
  temporal_kbps_.clear();
  bool per_layer = temporal_layers_ > 1;
  for (int t = 0; t < temporal_layers_ && per_layer; ++t) per_layer = parameters.bitrate.HasBitrate(0, t);
  uint64_t cumulative_bps = 0;
  for (int t = 0; t < temporal_layers_ && per_layer; ++t) {
    // Bits are summed before dividing so that rounding losses do not build up: two layers of
    // 100500 bit/s give 100 and 201, not 100 and 200.
    cumulative_bps += parameters.bitrate.GetBitrate(0, t);
    temporal_kbps_.push_back(static_cast<uint32_t>(cumulative_bps / 1000));
  }
  ApplyRates();
}

void LibvpxVp8Encoder::ApplyRates() {
  uint32_t kbps = target_kbps_;
  if (codec_.maxBitrate > 0) kbps = std::min(kbps, codec_.maxBitrate);
  config_->rc_target_bitrate = kbps;
  if (temporal_layers_ > 1) SetTemporalTargets(kbps, temporal_kbps_, temporal_layers_, config_.get());
  if (vpx_codec_enc_config_set(encoder_.get(), config_.get()) != VPX_CODEC_OK)
    RTC_LOG(LS_WARNING) << "LibvpxVp8Encoder: new rate refused";
}

int32_t LibvpxVp8Encoder::Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) {
  if (!inited_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  rtc::scoped_refptr<I420BufferInterface> i420;
  // Gets key_frame_pending_ and scaled_buffer_ by pointer and may change them, so this must run
  // before the flag is read below. A status other than OK ends the call before libvpx is reached.
  const int32_t status = PrepareEncoderInput(frame, frame_types, target_kbps_ == 0, callback_, codec_.width,
                                             codec_.height, &scaled_buffer_, &key_frame_pending_, &i420);
  if (status != WEBRTC_VIDEO_CODEC_OK) return status;

  vpx_image_t image;
  std::memset(&image, 0, sizeof(image));
  // Wrap the planes without copying; vpx_img_wrap wants one contiguous block, so set them by hand.
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, codec_.width, codec_.height, 1, const_cast<uint8_t*>(i420->DataY()));
  image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(i420->DataY());
  image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(i420->DataU());
  image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(i420->DataV());
  image.stride[VPX_PLANE_Y] = i420->StrideY();
  image.stride[VPX_PLANE_U] = i420->StrideU();
  image.stride[VPX_PLANE_V] = i420->StrideV();

  // This frame's temporal layer and the buffers it reads and writes.
  const bool layered = temporal_layers_ > 1;
  if (key_frame_pending_) pattern_index_ = 0;
  const TemporalPattern& pattern = kTemporalPatterns[temporal_layers_ - 1];
  const int layer = layered ? static_cast<int>(pattern.layer_ids[pattern_index_ % pattern.periodicity]) : 0;
  const bool top = layered && layer == temporal_layers_ - 1;
  vpx_enc_frame_flags_t flags = 0;
  int second_reference = -1;
  if (layered) {
    // Writes its own buffer, or none at the top.
    for (int b = 0; b < 3; ++b)
      if (top || b != layer) flags |= kNoUpdate[b];
    // No later frame reads a top-layer frame, so it can be dropped on the way. It must therefore
    // not change the entropy state that later frames build on.
    if (top) flags |= VP8_EFLAG_NO_UPD_ENTROPY;
    // Reads the base and the newest buffer of the layers in between written since the last base frame.
    for (int b = 1; b < 3 && b <= layer && b < temporal_layers_ - 1; ++b) {
      // With four layers, the frame at position 6 is in layer 2. Buffer 1 was written at position
      // 4 and buffer 2 at position 2, so it reads buffer 1, the newer. Position 4 finds buffer 1
      // not written since the base and reads the base alone.
      if (buffers_[b].fresh && (second_reference < 0 || buffers_[b].updated_at > buffers_[second_reference].updated_at))
        second_reference = b;
    }
    for (int b = 1; b < 3; ++b)
      if (b != second_reference) flags |= kNoReference[b];
    vpx_codec_control(encoder_.get(), VP8E_SET_TEMPORAL_LAYER_ID, layer);
  }
  // Replaces the layer flags rather than adding to them, since a key frame must refresh all three
  // buffers.
  if (key_frame_pending_) flags = VPX_EFLAG_FORCE_KF;
  // At 30 fps this is 90000 / 30 = 3000 ticks. libvpx sees timestamps spaced by this nominal
  // length, not by the capture times.
  const unsigned long duration = static_cast<unsigned long>(kRtpTicksPerSecond / std::max(1.0, framerate_));
  if (vpx_codec_encode(encoder_.get(), &image, next_pts_, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "LibvpxVp8Encoder: encode failed: " << vpx_codec_error_detail(encoder_.get());
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Advances even when libvpx drops the frame, so its rate control sees the time pass.
  next_pts_ += duration;

  vpx_codec_iter_t iter = nullptr;
  const vpx_codec_cx_pkt_t* pkt;
  bool produced = false;
  while ((pkt = vpx_codec_get_cx_data(encoder_.get(), &iter)) != nullptr) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT || pkt->data.frame.sz == 0) continue;
    produced = true;
    const bool is_key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    // Cleared only once a key frame really comes out, so a dropped one is requested again. This
    // comes before the callback, whose error may set the flag again.
    if (is_key) key_frame_pending_ = false;
    EncodedImage encoded;
    encoded.SetEncodedData(
        EncodedImageBuffer::Create(static_cast<const uint8_t*>(pkt->data.frame.buf), pkt->data.frame.sz));
    encoded.SetTimestamp(frame.timestamp());
    encoded.ntp_time_ms_ = frame.ntp_time_ms();
    encoded.capture_time_ms_ = frame.render_time_ms();
    encoded.rotation_ = frame.rotation();
    encoded._encodedWidth = codec_.width;
    encoded._encodedHeight = codec_.height;
    encoded._frameType = is_key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    int qp = -1;
    if (vpx_codec_control(encoder_.get(), VP8E_GET_LAST_QUANTIZER_64, &qp) == VPX_CODEC_OK) encoded.qp_ = qp;

    // A key frame is a base frame and fills every buffer.
    const int frame_layer = is_key ? 0 : layer;
    if (frame_layer == 0) {
      // A new base makes the middle-layer buffers stale: reading them would tie frames to the
      // previous pattern period.
      for (Buffer& buffer : buffers_) buffer.fresh = false;
      if (is_key) pattern_index_ = 0;
    } else if (frame_layer < temporal_layers_ - 1) {
      buffers_[frame_layer] = Buffer{true, ++frames_produced_};
    }
    ++pattern_index_;

    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP8;
    info.codecSpecific.VP8.nonReference = layered && !is_key && top;
    info.codecSpecific.VP8.temporalIdx = layered ? static_cast<uint8_t>(frame_layer) : kNoTemporalIdx;
    // A frame above the base that reads only the base lets a receiver start decoding its layer
    // there.
    info.codecSpecific.VP8.layerSync = layered && !is_key && frame_layer > 0 && second_reference < 0;
    info.codecSpecific.VP8.keyIdx = kNoKeyIdx;
    info.codecSpecific.VP8.useExplicitDependencies = false;
    EncodedImageCallback::Result result = callback_->OnEncodedImage(encoded, &info, nullptr);
    if (result.error != EncodedImageCallback::Result::OK) key_frame_pending_ = true;
  }
  // The pattern index has not moved, so the next frame takes over the layer of the dropped one.
  if (!produced) callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
  return WEBRTC_VIDEO_CODEC_OK;
}

VideoEncoder::EncoderInfo LibvpxVp8Encoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name = "libvpx";
  info.scaling_settings = ScalingSettings(29, 95);
  info.has_trusted_rate_controller = false;
  return info;
}

}  // namespace webrtc
