/*
 * Puts a hardware and a software codec behind one encoder or decoder interface and forwards calls
 * to whichever is active. Each wrapper remembers the settings and callback it was given, so that
 * FallBack can release the hardware codec and replay them into the software one in the middle of a
 * stream. Set-up has to come before the first frame, because that replay uses the settings of the
 * last InitEncode or InitDecode. Both wrapper classes add to process-wide counters, which outlive
 * the codecs.
 */
#include "api/video_codecs/software_fallback_wrappers.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// Atomic, so wrappers on different threads can count without a lock. One wrapper adds at most one,
// since FallBack runs only while its fallen_back_ is still false.
std::atomic<uint64_t> g_encoder_fallbacks{0};
std::atomic<uint64_t> g_decoder_fallbacks{0};

// Names "SW" and "HW" give "SW (fallback from HW)".
std::string FallbackName(const std::string& software, const std::string& hardware) {
  return software + " (fallback from " + hardware + ")";
}

// Owns both encoders for its whole life, with one active at a time. Settings, callback, rates and
// active layers are stored for the replay; loss, round-trip and input-rate updates are only
// forwarded, so after a move the software encoder learns them from the next update.
class EncoderWithFallback : public VideoEncoder {
 public:
  EncoderWithFallback(std::unique_ptr<VideoEncoder> hardware, std::unique_ptr<VideoEncoder> software)
      : hardware_(std::move(hardware)), software_(std::move(software)) {}
  // Releasing the active encoder is enough: after a move FallBack has already released the
  // hardware one, and before it the software one was never set up.
  ~EncoderWithFallback() override { Active()->Release(); }

  int32_t InitEncode(const VideoCodec* codec, const Settings& settings) override {
    if (!codec) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    // Stored before the hardware encoder is tried, because FallBack reads these copies if that
    // attempt fails.
    codec_ = *codec;
    settings_ = settings;
    if (fallen_back_) return software_->InitEncode(&codec_, settings);
    const int32_t result = hardware_->InitEncode(codec, settings);
    // Here any error causes the move, not just the fallback code. The caller then gets the
    // software encoder's result, so a hardware failure followed by a working software set-up
    // returns OK.
    if (result == WEBRTC_VIDEO_CODEC_OK) return result;
    return FallBack(result);
  }

  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return Active()->RegisterEncodeCompleteCallback(callback);
  }

  int32_t Release() override { return Active()->Release(); }

  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override {
    if (fallen_back_) return software_->Encode(frame, frame_types);
    const int32_t result = hardware_->Encode(frame, frame_types);
    // Other errors go back to the caller and leave the hardware encoder active.
    if (result != WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE) return result;
    const int32_t init = FallBack(result);
    if (init != WEBRTC_VIDEO_CODEC_OK) return init;
    // The new encoder has no picture to refer to: it starts with a key frame on every stream.
    const size_t streams = frame_types && !frame_types->empty() ? frame_types->size() : 1;
    // Three entries in frame_types become three key frame requests, whatever types they held; a
    // null or empty list becomes one.
    const std::vector<VideoFrameType> keys(streams, VideoFrameType::kVideoFrameKey);
    return software_->Encode(frame, &keys);
  }

  void SetRates(const RateControlParameters& parameters) override {
    rates_ = parameters;
    Active()->SetRates(parameters);
  }
  void OnPacketLossRateUpdate(float packet_loss_rate) override { Active()->OnPacketLossRateUpdate(packet_loss_rate); }
  void OnRttUpdate(int64_t rtt_ms) override { Active()->OnRttUpdate(rtt_ms); }
  void OnLossNotification(const LossNotification& loss_notification) override {
    Active()->OnLossNotification(loss_notification);
  }
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info = Active()->GetEncoderInfo();
    // The hardware name comes from the copy made during the move, as Active() now answers for the
    // software encoder.
    if (fallen_back_) info.implementation_name = FallbackName(info.implementation_name, hardware_name_);
    return info;
  }
  void SetActiveSimulcastLayers(const std::vector<bool>& active_layers) override {
    active_layers_ = active_layers;
    Active()->SetActiveSimulcastLayers(active_layers);
  }
  void SetCodecInputRate(int layer, int fps) override { Active()->SetCodecInputRate(layer, fps); }
  bool SupportsVideoQualityControl() const override { return Active()->SupportsVideoQualityControl(); }

 private:
  VideoEncoder* Active() const { return fallen_back_ ? software_.get() : hardware_.get(); }

  // For good: the software encoder takes over with what the hardware one was given.
  int32_t FallBack(int32_t refusal) {
    // The order matters: the name is read before the release, the callback is registered before
    // set-up so that no output lacks a receiver, and layers and rates follow only a successful
    // set-up.
    hardware_name_ = hardware_->GetEncoderInfo().implementation_name;
    hardware_->Release();
    fallen_back_ = true;
    ++g_encoder_fallbacks;
    RTC_LOG(LS_WARNING) << "Hardware encoder " << hardware_name_ << " refused (" << refusal << "); "
                        << software_->GetEncoderInfo().implementation_name << " encodes this stream from now on";
    if (callback_) software_->RegisterEncodeCompleteCallback(callback_);
    const int32_t result = software_->InitEncode(&codec_, settings_);
    // fallen_back_ stays true after this failure, so a later InitEncode tries the software encoder
    // again and not the hardware one.
    if (result != WEBRTC_VIDEO_CODEC_OK) {
      RTC_LOG(LS_ERROR) << "Software encoder set-up failed too (" << result << ")";
      return result;
    }
    if (!active_layers_.empty()) software_->SetActiveSimulcastLayers(active_layers_);
    if (rates_) software_->SetRates(*rates_);
    return result;
  }

  const std::unique_ptr<VideoEncoder> hardware_;
  const std::unique_ptr<VideoEncoder> software_;
  bool fallen_back_ = false;
  std::string hardware_name_;
  VideoCodec codec_;
  // Settings has no default constructor, so the member needs initial values; InitEncode overwrites
  // them.
  Settings settings_{Capabilities(false), 1, 0};
  // Not owned. While it is null, FallBack skips the registration.
  EncodedImageCallback* callback_ = nullptr;
  // Empty until the first SetRates, which keeps "no rates yet" apart from a zero rate that pauses
  // the encoder.
  std::optional<RateControlParameters> rates_;
  std::vector<bool> active_layers_;
};

// Follows the encoder wrapper's scheme, but keeps its display name as a member, because
// ImplementationName returns a bare pointer that needs a string living beyond the call.
class DecoderWithFallback : public VideoDecoder {
 public:
  // name_ is read through the member hardware_, as the parameter is already moved from. This
  // relies on hardware_ being declared before name_, and on a non-null hardware decoder.
  DecoderWithFallback(std::unique_ptr<VideoDecoder> hardware, std::unique_ptr<VideoDecoder> software)
      : hardware_(std::move(hardware)), software_(std::move(software)), name_(hardware_->ImplementationName()) {}
  ~DecoderWithFallback() override { Active()->Release(); }

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override {
    if (!settings) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    settings_ = *settings;
    cores_ = number_of_cores;
    if (fallen_back_) return software_->InitDecode(&settings_, cores_);
    const int32_t result = hardware_->InitDecode(settings, number_of_cores);
    if (result == WEBRTC_VIDEO_CODEC_OK) return result;
    return FallBack(result);
  }

  int32_t Decode(const EncodedImage& image, bool missing_frames, int64_t render_time_ms) override {
    if (fallen_back_) return software_->Decode(image, missing_frames, render_time_ms);
    const int32_t result = hardware_->Decode(image, missing_frames, render_time_ms);
    if (result != WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE) return result;
    const int32_t init = FallBack(result);
    if (init != WEBRTC_VIDEO_CODEC_OK) return init;
    // A delta frame refers to pictures the new decoder never saw: the caller asks for a key frame.
    if (image._frameType != VideoFrameType::kVideoFrameKey) return WEBRTC_VIDEO_CODEC_ERROR;
    // The key frame the hardware decoder refused is decoded again here, so it is not lost in the
    // move.
    return software_->Decode(image, missing_frames, render_time_ms);
  }

  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return Active()->RegisterDecodeCompleteCallback(callback);
  }
  int32_t Release() override { return Active()->Release(); }
  bool PrefersLateDecoding() const override { return Active()->PrefersLateDecoding(); }
  // The pointer goes stale when FallBack assigns name_, so callers should not hold it across
  // Decode or InitDecode.
  const char* ImplementationName() const override { return name_.c_str(); }

 private:
  VideoDecoder* Active() const { return fallen_back_ ? software_.get() : hardware_.get(); }

  int32_t FallBack(int32_t refusal) {
    const std::string hardware_name = hardware_->ImplementationName();
    hardware_->Release();
    fallen_back_ = true;
    ++g_decoder_fallbacks;
    name_ = FallbackName(software_->ImplementationName(), hardware_name);
    RTC_LOG(LS_WARNING) << "Hardware decoder " << hardware_name << " refused (" << refusal << "); "
                        << software_->ImplementationName() << " decodes this stream from now on";
    if (callback_) software_->RegisterDecodeCompleteCallback(callback_);
    const int32_t result = software_->InitDecode(&settings_, cores_);
    if (result != WEBRTC_VIDEO_CODEC_OK) RTC_LOG(LS_ERROR) << "Software decoder set-up failed too (" << result << ")";
    return result;
  }

  const std::unique_ptr<VideoDecoder> hardware_;
  const std::unique_ptr<VideoDecoder> software_;
  bool fallen_back_ = false;
  std::string name_;
  VideoCodec settings_;
  int32_t cores_ = 1;
  DecodedImageCallback* callback_ = nullptr;
};

}  // namespace

// The two counters are loaded one after the other, so a move in between can show in one and not
// the other.
SoftwareFallbackCounts GetSoftwareFallbackCounts() {
  SoftwareFallbackCounts counts;
  counts.encoders = g_encoder_fallbacks.load();
  counts.decoders = g_decoder_fallbacks.load();
  return counts;
}

// Clears the counts only; wrappers that have already moved stay on software and are not counted
// again.
void ResetSoftwareFallbackCountsForTesting() {
  g_encoder_fallbacks = 0;
  g_decoder_fallbacks = 0;
}

// With one codec missing, the other is returned unwrapped and has nothing to fall back to; with
// both missing the result is null.
std::unique_ptr<VideoEncoder> CreateEncoderWithSoftwareFallback(std::unique_ptr<VideoEncoder> hardware,
                                                               std::unique_ptr<VideoEncoder> software) {
  if (!hardware || !software) return hardware ? std::move(hardware) : std::move(software);
  return std::make_unique<EncoderWithFallback>(std::move(hardware), std::move(software));
}

// Same null handling as for encoders. The check must come first, since the wrapper's constructor
// calls into the hardware decoder.
std::unique_ptr<VideoDecoder> CreateDecoderWithSoftwareFallback(std::unique_ptr<VideoDecoder> hardware,
                                                               std::unique_ptr<VideoDecoder> software) {
  if (!hardware || !software) return hardware ? std::move(hardware) : std::move(software);
  return std::make_unique<DecoderWithFallback>(std::move(hardware), std::move(software));
}

}  // namespace webrtc
