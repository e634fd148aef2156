#include "video/video_stream_encoder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int kNumCores = 1;

// 3/4 per side per step, rounded down to even sizes (I420 chroma planes).
int ScaledDimension(int size, int steps) {
  int64_t scaled = size;
  for (int i = 0; i < steps; ++i) scaled = scaled * 3 / 4;
  return std::max(2, static_cast<int>(scaled) & ~1);
}
}  // namespace

VideoStreamEncoder::VideoStreamEncoder(Clock* clock, VideoEncoderFactory* encoder_factory)
    : clock_(clock), encoder_factory_(encoder_factory) {}

VideoStreamEncoder::~VideoStreamEncoder() {
  SetSource(nullptr);
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  if (encoder_) encoder_->Release();
}

void VideoStreamEncoder::SetSource(rtc::VideoSourceInterface<VideoFrame>* source) {
  rtc::VideoSourceInterface<VideoFrame>* old_source;
  {
    MutexLock lock(&mutex_);
    old_source = source_;
    source_ = source;
  }
  if (old_source) old_source->RemoveSink(this);
  if (source) source->AddOrUpdateSink(this, rtc::VideoSinkWants());
}

void VideoStreamEncoder::SetSink(EncodedImageCallback* sink) {
  MutexLock lock(&mutex_);
  sink_ = sink;
}

bool VideoStreamEncoder::ConfigureEncoder(const SdpVideoFormat& format, const VideoCodec& codec,
                                          size_t max_payload_size) {
  if (!encoder_factory_ || codec.width == 0 || codec.height == 0 || max_payload_size == 0 ||
      (codec.codecType != kVideoCodecVP8 && codec.codecType != kVideoCodecH264)) {
    RTC_LOG(LS_ERROR) << "VideoStreamEncoder: unusable encoder settings " << codec.ToString();
    return false;
  }
  std::unique_ptr<VideoEncoder> encoder = encoder_factory_->CreateVideoEncoder(format);
  if (!encoder) {
    RTC_LOG(LS_ERROR) << "VideoStreamEncoder: no encoder for " << format.name;
    return false;
  }
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  if (encoder_) encoder_->Release();
  encoder_ = std::move(encoder);
  encoder_->RegisterEncodeCompleteCallback(this);
  encoder_initialized_ = false;
  format_ = format;
  codec_ = codec;
  max_payload_size_ = max_payload_size;
  if (target_.IsZero() && codec_.startBitrate > 0) target_ = DataRate::KilobitsPerSec(codec_.startBitrate);
  key_frame_requested_ = true;
  return true;
}

void VideoStreamEncoder::OnBitrateUpdated(DataRate target, uint8_t fraction_lost, int64_t rtt_ms) {
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  target_ = target;
  fraction_lost_ = fraction_lost;
  rtt_ms_ = rtt_ms;
  if (encoder_initialized_) {
    encoder_->OnPacketLossRateUpdate(fraction_lost / 255.0f);
    encoder_->OnRttUpdate(rtt_ms);
  }
  UpdateRatesLocked();
}

void VideoStreamEncoder::SendKeyFrame() {
  MutexLock lock(&mutex_);
  key_frame_requested_ = true;
}

void VideoStreamEncoder::SetFrameDropperEnabled(bool enabled) {
  MutexLock lock(&mutex_);
  frame_dropper_.Enable(enabled);
}

void VideoStreamEncoder::UpdateRatesLocked() {
  const double fps = input_fps_ > 0 ? std::min<double>(input_fps_, std::max<uint32_t>(1, codec_.maxFramerate))
                                     : std::max<uint32_t>(1, codec_.maxFramerate);
  uint32_t bps = static_cast<uint32_t>(std::min<int64_t>(target_.bps(), UINT32_MAX));
  if (codec_.maxBitrate > 0) bps = std::min<uint32_t>(bps, codec_.maxBitrate * 1000);
  stats_.target_bitrate_bps = bps;
  frame_dropper_.SetRates(bps / 1000.0, fps);
  if (!encoder_initialized_ || bps == 0) return;
  // Below the codec's minimum the encoder still gets its minimum; the frame dropper keeps the average.
  const uint32_t encoder_bps = std::max<uint32_t>(bps, codec_.minBitrate * 1000);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, encoder_bps);
  encoder_->SetRates(VideoEncoder::RateControlParameters(allocation, fps));
}

void VideoStreamEncoder::AdaptResolutionLocked(int input_width, int input_height) {
  const double fps = std::max<double>(1.0, input_fps_ > 0 ? input_fps_ : codec_.maxFramerate);
  const double bps = static_cast<double>(target_.bps());
  auto bits_per_pixel = [&](int steps) {
    const double pixels = static_cast<double>(ScaledDimension(input_width, steps)) * ScaledDimension(input_height, steps);
    return bps / (pixels * fps);
  };
  // One step at a time, so a short dip does not collapse the picture.
  const int64_t next_pixels =
      static_cast<int64_t>(ScaledDimension(input_width, scale_steps_ + 1)) * ScaledDimension(input_height, scale_steps_ + 1);
  if (bits_per_pixel(scale_steps_) < kDownBitsPerPixel && next_pixels >= kMinPixels) {
    ++scale_steps_;
    ++stats_.resolution_downgrades;
  } else if (scale_steps_ > 0 && bits_per_pixel(scale_steps_ - 1) > kUpBitsPerPixel) {
    --scale_steps_;
    ++stats_.resolution_upgrades;
  }
}

bool VideoStreamEncoder::ReconfigureLocked(int width, int height) {
  if (encoder_initialized_) encoder_->Release();
  encoder_initialized_ = false;
  VideoCodec codec = codec_;
  codec.width = static_cast<unsigned short>(width);
  codec.height = static_cast<unsigned short>(height);
  const uint32_t start_kbps = static_cast<uint32_t>(std::max<int64_t>(target_.kbps(), codec.minBitrate));
  codec.startBitrate = codec.maxBitrate > 0 ? std::min(start_kbps, codec.maxBitrate) : start_kbps;
  VideoEncoder::Settings settings(VideoEncoder::Capabilities(false), kNumCores, max_payload_size_);
  const int32_t result = encoder_->InitEncode(&codec, settings);
  if (result != WEBRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "VideoStreamEncoder: encoder refused " << width << "x" << height << " (" << result << ")";
    return false;
  }
  encoder_initialized_ = true;
  encoder_width_ = width;
  encoder_height_ = height;
  key_frame_requested_ = true;
  UpdateRatesLocked();
  return true;
}

void VideoStreamEncoder::OnFrame(const VideoFrame& frame) {
  MutexLock encode_lock(&encode_mutex_);
  VideoFrame to_encode = frame;
  std::vector<VideoFrameType> types(1, VideoFrameType::kVideoFrameDelta);
  {
    MutexLock lock(&mutex_);
    ++stats_.frames_received;
    const int width = frame.width();
    const int height = frame.height();
    if (!frame.video_frame_buffer() || !I420Buffer::ValidDimensions(width, height) || width < 2 || height < 2) {
      ++stats_.frames_dropped_bad_input;
      return;
    }
    stats_.input_width = width;
    stats_.input_height = height;
    if (!encoder_) {
      ++stats_.frames_dropped_bad_input;
      return;
    }
    // Input rate, smoothed, from the capture times.
    const int64_t time_us = frame.timestamp_us() > 0 ? frame.timestamp_us() : clock_->TimeInMicroseconds();
    if (last_input_time_us_ >= 0 && time_us > last_input_time_us_) {
      const double fps = 1e6 / static_cast<double>(time_us - last_input_time_us_);
      input_fps_ = input_fps_ > 0 ? 0.9 * input_fps_ + 0.1 * fps : fps;
    }
    last_input_time_us_ = time_us;

    if (target_.IsZero()) {
      ++stats_.frames_dropped_by_rate;
      return;
    }
    AdaptResolutionLocked(width, height);
    const int encode_width = scale_steps_ > 0 ? ScaledDimension(width, scale_steps_) : width;
    const int encode_height = scale_steps_ > 0 ? ScaledDimension(height, scale_steps_) : height;
    if (!encoder_initialized_ || encode_width != encoder_width_ || encode_height != encoder_height_) {
      if (!ReconfigureLocked(encode_width, encode_height)) {
        ++stats_.frames_dropped_bad_input;
        return;
      }
    }
    frame_dropper_.Leak(input_fps_ > 0 ? input_fps_ : codec_.maxFramerate);
    if (!key_frame_requested_ && frame_dropper_.DropFrame()) {
      ++stats_.frames_dropped_by_rate;
      return;
    }
    if (key_frame_requested_) types[0] = VideoFrameType::kVideoFrameKey;
    key_frame_requested_ = false;
    stats_.encode_width = encode_width;
    stats_.encode_height = encode_height;

    rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
    if (encode_width != width || encode_height != height) {
      rtc::scoped_refptr<I420BufferInterface> i420 = buffer->ToI420();
      if (!i420) {
        ++stats_.frames_dropped_bad_input;
        return;
      }
      rtc::scoped_refptr<I420Buffer> scaled = I420Buffer::Create(encode_width, encode_height);
      scaled->ScaleFrom(*i420);
      buffer = scaled;
    }
    to_encode = VideoFrame::builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(time_us)
                    .set_timestamp_rtp(static_cast<uint32_t>(time_us * 90 / 1000))
                    .set_rotation(frame.rotation())
                    .set_id(frame.id())
                    .build();
  }
  // The encoder calls OnEncodedImage from inside Encode; `mutex_` is free by then.
  const int32_t result = encoder_->Encode(to_encode, &types);
  if (result != WEBRTC_VIDEO_CODEC_OK) {
    MutexLock lock(&mutex_);
    ++stats_.frames_dropped_bad_input;
    // The frame that failed may have been the key frame asked for.
    if (types[0] == VideoFrameType::kVideoFrameKey) key_frame_requested_ = true;
    if (result == WEBRTC_VIDEO_CODEC_ERROR || result == WEBRTC_VIDEO_CODEC_UNINITIALIZED) {
      // A fresh start at the next frame.
      encoder_initialized_ = false;
    }
  }
}

void VideoStreamEncoder::OnDiscardedFrame() {
  MutexLock lock(&mutex_);
  ++stats_.frames_dropped_bad_input;
}

EncodedImageCallback::Result VideoStreamEncoder::OnEncodedImage(const EncodedImage& encoded_image,
                                                                const CodecSpecificInfo* codec_specific_info,
                                                                const RTPFragmentationHeader* fragmentation) {
  EncodedImageCallback* sink;
  EncodedImage image = encoded_image;
  {
    MutexLock lock(&mutex_);
    const bool key = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
    ++stats_.frames_encoded;
    if (key) ++stats_.key_frames_encoded;
    stats_.encoded_bytes += encoded_image.size();
    frame_dropper_.Fill(encoded_image.size(), !key);
    if (image.capture_time_ms_ <= 0) image.capture_time_ms_ = clock_->TimeInMilliseconds();
    sink = sink_;
  }
  if (!sink) return Result(Result::OK);
  return sink->OnEncodedImage(image, codec_specific_info, fragmentation);
}

void VideoStreamEncoder::OnDroppedFrame(DropReason /*reason*/) {
  MutexLock lock(&mutex_);
  ++stats_.frames_dropped_by_encoder;
}

VideoStreamEncoder::Stats VideoStreamEncoder::GetStats() const {
  MutexLock lock(&mutex_);
  return stats_;
}

}  // namespace webrtc
