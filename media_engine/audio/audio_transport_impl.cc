#include "audio/audio_transport_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "audio/remix_resample.h"
#include "audio/utility/audio_frame_operations.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

constexpr int kMinRateHz = 8000;
constexpr int kMaxRateHz = 96000;
// Captures per level period: 5 s of 10 ms blocks.
constexpr int kLevelPeriodFrames = 500;

// The processing rate for a block: the first native rate not below what both ends need.
int CaptureRate(int device_rate_hz, int send_rate_hz) {
  const int needed = std::min(device_rate_hz, send_rate_hz);
  for (int rate : {8000, 16000, 32000}) {
    if (rate >= needed) return rate;
  }
  return 48000;
}

bool UsableFormat(size_t samples_per_channel, size_t bytes_per_sample, size_t channels, uint32_t rate) {
  if (channels == 0 || channels > 8) return false;
  // 16-bit samples; devices give the size of one sample or of one interleaved frame.
  if (bytes_per_sample != sizeof(int16_t) && bytes_per_sample != sizeof(int16_t) * channels) return false;
  if (rate < static_cast<uint32_t>(kMinRateHz) || rate > static_cast<uint32_t>(kMaxRateHz)) return false;
  // One whole 10 ms block (rates like 22.05 kHz have none).
  if (rate % 100 != 0 || samples_per_channel != rate / 100) return false;
  return samples_per_channel * channels <= AudioFrame::kMaxDataSizeSamples;
}

}  // namespace

AudioTransportImpl::AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing)
    : mixer_(mixer),
      audio_processing_(audio_processing),
      check_audio_data_(ZRtcGlobalConfig::Instance()->check_audio_data_enable),
      report_send_data_(ZRtcGlobalConfig::Instance()->report_audio_send_data_enable),
      report_play_data_(ZRtcGlobalConfig::Instance()->report_audio_play_data_enable),
      dump_input_pcm_(ZRtcGlobalConfig::Instance()->dump_audio_input_pcm),
      dump_mixer_pcm_(ZRtcGlobalConfig::Instance()->dump_audio_mixer_pcm) {}

AudioTransportImpl::~AudioTransportImpl() = default;

int32_t AudioTransportImpl::RecordedDataIsAvailable(const void* audio_samples, size_t n_samples_per_channel,
                                                    size_t n_bytes_per_sample, size_t n_channels,
                                                    uint32_t samples_per_sec, uint32_t total_delay_ms,
                                                    int32_t /*clock_drift*/, uint32_t /*current_mic_level*/,
                                                    bool /*key_pressed*/, uint32_t& /*new_mic_level*/) {
  if (!audio_samples || !UsableFormat(n_samples_per_channel, n_bytes_per_sample, n_channels, samples_per_sec)) {
    if (rejected_capture_blocks_.fetch_add(1) == 0) {
      RTC_LOG(LS_WARNING) << "RecordedDataIsAvailable: unusable block (" << n_samples_per_channel << " x "
                          << n_channels << " at " << samples_per_sec << " Hz, " << n_bytes_per_sample
                          << " bytes per sample)";
    }
    return -1;
  }
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  if (audio_senders_.empty()) return 0;

  auto frame = std::make_unique<AudioFrame>();
  frame->sample_rate_hz_ = CaptureRate(static_cast<int>(samples_per_sec), send_sample_rate_hz_);
  frame->num_channels_ = std::min(n_channels, send_num_channels_);
  voe::RemixAndResample(static_cast<const int16_t*>(audio_samples), n_samples_per_channel, n_channels,
                        static_cast<int>(samples_per_sec), &capture_resampler_, frame.get());
  if (dump_input_pcm_) {
    const std::string name =
        "audio_input" + std::to_string(frame->sample_rate_hz_) + "_" + std::to_string(frame->num_channels_);
    input_dump_.WriteFrame(name.c_str(), *frame, false);
  }

  if (audio_processing_ && !processing_disabled_.load()) {
    audio_processing_->set_stream_delay_ms(static_cast<int>(std::min<uint32_t>(total_delay_ms, 500)));
    audio_processing_->ProcessStream(frame.get());
  }
  if (swap_stereo_channels_) AudioFrameOperations::SwapStereoChannels(frame.get());
  if (mute_.load()) AudioFrameOperations::Mute(frame.get());

  // Level of what is sent.
  const int16_t* data = frame->data();
  for (size_t i = 0; i < frame->samples(); ++i) level_energy_sum_ += static_cast<double>(data[i]) * data[i];
  level_sample_count_ += frame->samples();
  if (++level_frames_ >= kLevelPeriodFrames) {
    const double mean_square = level_sample_count_ ? level_energy_sum_ / level_sample_count_ : 0.0;
    int level = 127;
    if (mean_square > 0.0) {
      level = static_cast<int>(std::clamp(-10.0 * std::log10(mean_square / (32768.0 * 32768.0)), 0.0, 127.0) + 0.5);
    }
    capture_level_.store(level);
    level_energy_sum_ = 0.0;
    level_sample_count_ = 0;
    level_frames_ = 0;
  }

  if (check_audio_data_) {
    send_stat_.AddBlock(frame->data(), frame->samples_per_channel(), frame->num_channels(), report_send_data_);
  }

  // Every sender but the last gets a copy; the last takes the frame.
  for (size_t i = 0; i + 1 < audio_senders_.size(); ++i) {
    auto copy = std::make_unique<AudioFrame>();
    copy->CopyFrom(*frame);
    audio_senders_[i]->SendAudioData(std::move(copy));
  }
  audio_senders_.back()->SendAudioData(std::move(frame));
  return 0;
}

int32_t AudioTransportImpl::NeedMorePlayData(size_t n_samples_per_channel, size_t n_bytes_per_sample,
                                             size_t n_channels, uint32_t samples_per_sec, void* audio_samples,
                                             size_t& n_samples_out, int64_t* elapsed_time_ms,
                                             int64_t* ntp_time_ms) {
  n_samples_out = 0;
  if (elapsed_time_ms) *elapsed_time_ms = -1;
  if (ntp_time_ms) *ntp_time_ms = -1;
  if (!audio_samples) return -1;
  if (!UsableFormat(n_samples_per_channel, n_bytes_per_sample, n_channels, samples_per_sec)) {
    // Silence for whatever the caller can take, when its size is known to be sane.
    if (n_channels > 0 && n_channels <= 8 && n_samples_per_channel * n_channels <= AudioFrame::kMaxDataSizeSamples) {
      std::memset(audio_samples, 0, n_samples_per_channel * n_channels * sizeof(int16_t));
    }
    return -1;
  }
  std::lock_guard<std::mutex> lock(render_lock_);
  mixer_->Mix(n_channels, &mixed_frame_);
  DumpMixed();
  if (elapsed_time_ms) *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
  if (ntp_time_ms) *ntp_time_ms = mixed_frame_.ntp_time_ms_;
  if (audio_processing_ && !processing_disabled_.load()) audio_processing_->ProcessReverseStream(&mixed_frame_);

  AudioFrame out;
  out.sample_rate_hz_ = static_cast<int>(samples_per_sec);
  out.num_channels_ = n_channels;
  voe::RemixAndResample(mixed_frame_, &render_resampler_, &out);
  std::memcpy(audio_samples, out.data(), n_samples_per_channel * n_channels * sizeof(int16_t));
  n_samples_out = n_samples_per_channel * n_channels;
  if (check_audio_data_) {
    play_stat_.AddBlock(static_cast<const int16_t*>(audio_samples), n_samples_per_channel, n_channels,
                        report_play_data_);
  }
  return 0;
}

int32_t AudioTransportImpl::PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                                           size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                                           int64_t* ntp_time_ms) {
  if (elapsed_time_ms) *elapsed_time_ms = -1;
  if (ntp_time_ms) *ntp_time_ms = -1;
  if (!audio_data || bits_per_sample != 16 || sample_rate < 0 ||
      !UsableFormat(number_of_frames, sizeof(int16_t), number_of_channels, static_cast<uint32_t>(sample_rate))) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(render_lock_);
  mixer_->Mix(number_of_channels, &mixed_frame_);
  DumpMixed();
  if (elapsed_time_ms) *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
  if (ntp_time_ms) *ntp_time_ms = mixed_frame_.ntp_time_ms_;
  AudioFrame out;
  out.sample_rate_hz_ = sample_rate;
  out.num_channels_ = number_of_channels;
  voe::RemixAndResample(mixed_frame_, &render_resampler_, &out);
  std::memcpy(audio_data, out.data(), number_of_frames * number_of_channels * sizeof(int16_t));
  return static_cast<int32_t>(number_of_frames * number_of_channels);
}

void AudioTransportImpl::DumpMixed() {
  if (!dump_mixer_pcm_) return;
  const std::string name =
      "mix" + std::to_string(mixed_frame_.sample_rate_hz_) + "_" + std::to_string(mixed_frame_.num_channels_);
  mixer_dump_.WriteFrame(name.c_str(), mixed_frame_, false);
}

void AudioTransportImpl::MuteRecordedData(bool mute) { mute_.store(mute); }

int AudioTransportImpl::GetCaptureAudioLevel() { return capture_level_.load(); }

void AudioTransportImpl::UpdateAudioSenders(std::vector<AudioSender*> senders, int send_sample_rate_hz,
                                            size_t send_num_channels) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  audio_senders_ = std::move(senders);
  send_sample_rate_hz_ = std::clamp(send_sample_rate_hz, kMinRateHz, 48000);
  send_num_channels_ = std::clamp<size_t>(send_num_channels, 1, 2);
}

std::vector<AudioSender*> AudioTransportImpl::GetAudioSenders() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return audio_senders_;
}

void AudioTransportImpl::SetStereoChannelSwapping(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  swap_stereo_channels_ = enable;
}

void AudioTransportImpl::set_disable_audio_processing(bool disable) { processing_disabled_.store(disable); }

}  // namespace webrtc
