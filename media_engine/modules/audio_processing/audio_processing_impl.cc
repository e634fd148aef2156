#include "modules/audio_processing/audio_processing_impl.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/system_apm_bridge.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

rtc::scoped_refptr<AudioProcessing> AudioProcessingBuilder::Create() {
  std::string error;
  brisvel_apm::Handle* handle = brisvel_apm::Create(&error);
  if (handle == nullptr) {
    RTC_LOG(LS_ERROR) << "Audio processing unavailable: " << error;
    return nullptr;
  }
  rtc::scoped_refptr<AudioProcessingImpl> apm(new rtc::RefCountedObject<AudioProcessingImpl>(handle));
  if (apm->Initialize() != AudioProcessing::kNoError) {
    RTC_LOG(LS_ERROR) << "Audio processing failed to initialise";
    return nullptr;
  }
  return apm;
}

AudioProcessingImpl::AudioProcessingImpl(brisvel_apm::Handle* handle) : handle_(handle) {}

AudioProcessingImpl::~AudioProcessingImpl() { brisvel_apm::Destroy(handle_); }

int AudioProcessingImpl::Initialize() { return brisvel_apm::Initialize(handle_); }

void AudioProcessingImpl::ApplyConfig(const Config& config) {
  brisvel_apm::Settings s;
  s.high_pass_filter = config.high_pass_filter.enabled;
  s.echo_cancellation = config.echo_canceller.enabled;
  s.echo_suppression = static_cast<int>(config.echo_canceller.suppression_level);
  s.noise_suppression = config.noise_suppression.enabled;
  s.noise_level = static_cast<int>(config.noise_suppression.level);
  s.gain_control = config.gain_controller1.enabled;
  s.gain_mode = static_cast<int>(config.gain_controller1.mode);
  s.target_level_dbfs = std::min(31, std::max(0, config.gain_controller1.target_level_dbfs));
  s.compression_gain_db = std::min(90, std::max(0, config.gain_controller1.compression_gain_db));
  s.limiter = config.gain_controller1.enable_limiter;
  s.voice_detection = config.voice_detection.enabled;
  if (config.echo_canceller.mobile_mode)
    RTC_LOG(LS_WARNING) << "Mobile echo control is not available; the full echo canceller is used";
  const int r = brisvel_apm::Apply(handle_, s);
  if (r != kNoError)
    RTC_LOG(LS_ERROR) << "ApplyConfig: a setting was refused: " << r;
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = config;
  config_.gain_controller1.target_level_dbfs = s.target_level_dbfs;
  config_.gain_controller1.compression_gain_db = s.compression_gain_db;
}

AudioProcessing::Config AudioProcessingImpl::GetConfig() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

int AudioProcessingImpl::CheckFrame(const AudioFrame* frame) const {
  if (frame == nullptr)
    return kNullPointerError;
  const int rate = frame->sample_rate_hz_;
  if (rate != kSampleRate8kHz && rate != kSampleRate16kHz && rate != kSampleRate32kHz && rate != kSampleRate48kHz)
    return kBadSampleRateError;
  if (frame->num_channels_ != 1 && frame->num_channels_ != 2)
    return kBadNumberChannelsError;
  if (frame->samples_per_channel_ != static_cast<size_t>(rate / 100))
    return kBadDataLengthError;
  return kNoError;
}

int AudioProcessingImpl::Run(AudioFrame* frame, bool capture) {
  const int check = CheckFrame(frame);
  if (check != kNoError)
    return check;
  const size_t n = frame->samples_per_channel_;
  const size_t channels = frame->num_channels_;
  std::lock_guard<std::mutex> lock(mutex_);
  const int16_t* in = frame->data();
  float* planes[2] = {nullptr, nullptr};
  for (size_t c = 0; c < channels; ++c) {
    planes_[c].resize(n);
    planes[c] = planes_[c].data();
    for (size_t i = 0; i < n; ++i) planes_[c][i] = in[i * channels + c] / 32768.0f;
  }
  int r;
  if (capture) {
    r = brisvel_apm::ProcessCapture(handle_, planes, n, frame->sample_rate_hz_, channels);
    if (r == kNoError || r == kBadStreamParameterWarning) {
      int16_t* out = frame->mutable_data();
      for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) {
          const float v = std::round(planes_[c][i] * 32768.0f);
          out[i * channels + c] = static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, v)));
        }
    }
  } else {
    r = brisvel_apm::ProcessRender(handle_, planes, n, frame->sample_rate_hz_, channels);
  }
  return r;
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) { return Run(frame, true); }

int AudioProcessingImpl::ProcessReverseStream(AudioFrame* frame) { return Run(frame, false); }

int AudioProcessingImpl::set_stream_delay_ms(int delay) { return brisvel_apm::SetStreamDelayMs(handle_, delay); }

int AudioProcessingImpl::stream_delay_ms() const { return brisvel_apm::StreamDelayMs(handle_); }

bool AudioProcessingImpl::stream_has_echo() const { return brisvel_apm::StreamHasEcho(handle_); }

bool AudioProcessingImpl::stream_has_voice() const { return brisvel_apm::StreamHasVoice(handle_); }

}  // namespace webrtc
