/*
 * Moves audio both ways between a device and a call's streams in 10 ms blocks. A captured block is
 * converted, metered, processed, muted, joined by pushed audio and handed to the senders; a
 * playout request is filled from the mixer or a playing WAV file. Pushed audio crosses from the
 * pushing thread to the capture path through a locked ring, where it waits until a whole block is
 * there. Capture and playout hold separate locks, so neither waits for the other's, while switches
 * read on both paths or set from other threads are atomics.
 */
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
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_event_monitor.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/zrtc_qoe_trace_monitor.h"

namespace webrtc {
namespace {

constexpr int kMinRateHz = 8000;
constexpr int kMaxRateHz = 96000;
// The ring's format and one 10 ms block of it.
constexpr int kExternalRateHz = 16000;
// 160 samples, so 320 bytes per block; the ring's 19200 bytes hold 60 such blocks.
constexpr size_t kExternalBlockSamples = kExternalRateHz / 100;
// Every this many processed captures of all transports, one line names the processing format.
constexpr int kProcessLogCaptures = 1500;
std::atomic<int> process_log_counter{0};

// The processing rate for a block: the first native rate not below what both ends need.
int CaptureRate(int device_rate_hz, int send_rate_hz) {
  // Going above the lower of the two rates would add cost but no sound. A 48000 Hz device with
  // 16000 Hz senders gives 16000; 44100 with 48000 needs 44100, which no rate in the list covers,
  // so the result is 48000.
  const int needed = std::min(device_rate_hz, send_rate_hz);
  for (int rate : {8000, 16000, 32000}) {
    if (rate >= needed) return rate;
  }
  return 48000;
}

// Shared by capture, playout and pull, and run before any sample is touched, because the copies
// and conversions after it rely on these sizes. At 48000 Hz stereo it wants 480 samples per
// channel and accepts 2 or 4 as the byte size.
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

size_t ExternalAudioRing::Write(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(lock_);
  // The positions only grow and are reduced modulo kCapacity just for indexing. Their difference
  // is therefore the fill level, and a full ring (19200) can't be mistaken for an empty one (0).
  const size_t free = kCapacity - static_cast<size_t>(write_pos_ - read_pos_);
  const size_t n = std::min(size, free);
  for (size_t i = 0; i < n; ++i) bytes_[(write_pos_ + i) % kCapacity] = data[i];
  write_pos_ += n;
  return n;
}

bool ExternalAudioRing::Read(uint8_t* dst, size_t size) {
  std::lock_guard<std::mutex> lock(lock_);
  // All or nothing: with 200 bytes buffered and 320 asked for, the 200 stay for a later read that
  // finds a whole block.
  if (write_pos_ - read_pos_ < size) {
    std::memset(dst, 0, size);
    return false;
  }
  for (size_t i = 0; i < size; ++i) dst[i] = bytes_[(read_pos_ + i) % kCapacity];
  read_pos_ += size;
  return true;
}

void ExternalAudioRing::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  std::memset(bytes_, 0, sizeof(bytes_));
  // Emptying means catching up with the writer; the positions need not return to zero.
  read_pos_ = write_pos_;
}

size_t ExternalAudioRing::buffered() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<size_t>(write_pos_ - read_pos_);
}

void AudioTransportImpl::LevelMeter::Add(const int16_t* samples, size_t n) {
  for (size_t i = 0; i < n; ++i) sum_squares += static_cast<double>(samples[i]) * samples[i];
  count += n;
}

// Gives the level as a positive number of dB below full scale, so a smaller value is louder. A
// mean square of one hundredth of full scale gives 20, and full scale itself gives 0. The 127
// branch also keeps a zero mean square, including the one from an empty meter, away from the
// logarithm.
int AudioTransportImpl::LevelMeter::TakeAverage() {
  constexpr double kFullScale = 32768.0 * 32768.0;
  const double mean_square = count ? sum_squares / count : 0.0;
  sum_squares = 0.0;
  count = 0;
  // 127 dB below full scale and quieter all read 127.
  if (mean_square <= kFullScale * 1.995262e-13) return 127;
  return static_cast<int>(std::lround(-10.0 * std::log10(mean_square / kFullScale)));
}

// The configuration switches are copied into const members here, so a later change of the global
// configuration does not reach an existing transport.
AudioTransportImpl::AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing)
    : mixer_(mixer),
      audio_processing_(audio_processing),
      event_monitor_(ZRtcGlobalEventMonitor::Instance()),
      check_audio_data_(ZRtcGlobalConfig::Instance()->check_audio_data_enable),
      report_send_data_(ZRtcGlobalConfig::Instance()->report_audio_send_data_enable),
      report_play_data_(ZRtcGlobalConfig::Instance()->report_audio_play_data_enable),
      dump_input_pcm_(ZRtcGlobalConfig::Instance()->dump_audio_input_pcm),
      dump_mixer_pcm_(ZRtcGlobalConfig::Instance()->dump_audio_mixer_pcm) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  StartQoETrace();
}

AudioTransportImpl::~AudioTransportImpl() {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  // The trace's callback captures `this`, so the trace goes first, while the lock and the sums it
  // reads still exist.
  qoe_trace_.reset();
}

// Callers hold capture_lock_, since this replaces qoe_trace_. The callback takes the same lock
// through CaptureTimingText(), which a recursive mutex permits even on the thread already holding
// it. The trace is given the thread that runs this call.
void AudioTransportImpl::StartQoETrace() {
  qoe_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kCapture, [this] { return CaptureTimingText(); }, rtc::Thread::Current());
}

std::string AudioTransportImpl::CaptureTimingText() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  // The sums restart with each timing period, so the text covers only the current one; a period
  // without entries yet reads 0 instead of dividing by zero.
  const int64_t avg_sample = interval_count_ ? interval_sum_ms_ / interval_count_ : 0;
  const int64_t avg_process = process_count_ ? process_sum_ms_ / process_count_ : 0;
  return "AudioFrame Sample Info: Avg Sample:" + std::to_string(avg_sample) +
         " ms APM Process use:" + std::to_string(avg_process) + " ms " +
         (processing_disabled_.load() ? "Disable APM" : "Enable APM");
}

// Called with capture_lock_ held at the start of a capture. The interval runs from the previous
// capture's start to this one, and the previous capture's processing time is added now because it
// was unknown at its own start. The first capture after a reset only records its time, so starts
// at 0, 10 and 20 ms give two intervals with a sum of 20.
void AudioTransportImpl::UpdateCaptureTiming(int64_t start_ms) {
  if (last_capture_ms_ >= 0) {
    interval_sum_ms_ += start_ms - last_capture_ms_;
    if (last_process_ms_ >= 0) {
      process_sum_ms_ += last_process_ms_;
      ++process_count_;
      last_process_ms_ = -1;
    }
    ++interval_count_;
  }
  if (interval_count_ >= kTimingPeriodCaptures) {
    // The one place that drains the meter and refreshes capture_level_, so the level changes once
    // per period and keeps its last value while processing is disabled.
    capture_level_ = level_meter_.TakeAverage();
    RTC_LOG(LS_INFO) << "AudioFrame Sample Info: Avg Sample:" << interval_sum_ms_ / kTimingPeriodCaptures
                     << " ms APM Process use:" << (process_count_ ? process_sum_ms_ / process_count_ : 0) << " ms "
                     << (processing_disabled_.load() ? "Disable APM" : "Enable APM")
                     << " [AudioLevel] Capture AvgDB:" << capture_level_;
    interval_sum_ms_ = 0;
    interval_count_ = 0;
    process_sum_ms_ = 0;
    process_count_ = 0;
  }
  last_capture_ms_ = start_ms;
}

// Calls must not overlap: the resampler and the typing detection are used outside the lock.
// capture_lock_ is taken in short stretches, so that conversion and processing don't hold up
// threads that change settings.
int32_t AudioTransportImpl::RecordedDataIsAvailable(const void* audio_samples, size_t n_samples_per_channel,
                                                    size_t n_bytes_per_sample, size_t n_channels,
                                                    uint32_t samples_per_sec, uint32_t total_delay_ms,
                                                    int32_t /*clock_drift*/, uint32_t /*current_mic_level*/,
                                                    bool key_pressed, uint32_t& /*new_mic_level*/) {
  event_monitor_->audioCapture.onFrame();
  const int64_t start_ms = rtc::TimeMillis();
  if (!audio_samples || !UsableFormat(n_samples_per_channel, n_bytes_per_sample, n_channels, samples_per_sec)) {
    // Every refused block is counted but only the first is logged, so a device that keeps sending
    // a bad format can't flood the log.
    if (rejected_capture_blocks_.fetch_add(1) == 0) {
      RTC_LOG(LS_WARNING) << "RecordedDataIsAvailable: unusable block (" << n_samples_per_channel << " x "
                          << n_channels << " at " << samples_per_sec << " Hz, " << n_bytes_per_sample
                          << " bytes per sample)";
    }
    return -1;
  }
  // Read once, so the whole block follows one choice even if the switch changes midway.
  const bool processing = !processing_disabled_.load();
  bool typing = false;
  int send_rate = 0;
  size_t send_channels = 0;
  bool swap = false;
  {
    std::lock_guard<std::recursive_mutex> lock(capture_lock_);
    if (processing) UpdateCaptureTiming(start_ms);
    send_rate = send_sample_rate_hz_;
    send_channels = send_num_channels_;
    swap = swap_stereo_channels_;
  }

  auto frame = std::make_unique<AudioFrame>();
  frame->sample_rate_hz_ = CaptureRate(static_cast<int>(samples_per_sec), send_rate);
  // Channels are reduced but never added: a stereo device with mono senders gives 1, and a mono
  // device with stereo senders stays at 1.
  frame->num_channels_ = std::min(n_channels, send_channels);
  voe::RemixAndResample(static_cast<const int16_t*>(audio_samples), n_samples_per_channel, n_channels,
                        static_cast<int>(samples_per_sec), &capture_resampler_, frame.get());
  {
    std::lock_guard<std::recursive_mutex> lock(capture_lock_);
    level_meter_.Add(frame->data(), frame->samples());
  }
  // Named by what the file holds: the converted frame's rate and channels.
  if (dump_input_pcm_ && rtc::LocalMediaDumpsAllowed()) {
    const std::string name =
        "audio_input" + std::to_string(frame->sample_rate_hz_) + "_" + std::to_string(frame->num_channels_);
    input_dump_.WriteFrame(name.c_str(), *frame, false);
  }

  if (processing) {
    if (process_log_counter.fetch_add(1) + 1 > kProcessLogCaptures) {
      process_log_counter.store(0);
      RTC_LOG(LS_INFO) << "ProcessCaptureFrame audio_frame" << " sample_rate:" << frame->sample_rate_hz_
                       << " num_ch:" << frame->num_channels_;
    }
    if (audio_processing_) {
      // The delay and the key flag describe the block about to be processed, so they are set
      // before ProcessStream(). The cap is applied while the value is still unsigned, so a huge
      // delay becomes 500 and not a negative int.
      audio_processing_->set_stream_delay_ms(static_cast<int>(std::min<uint32_t>(total_delay_ms, 500)));
      audio_processing_->set_stream_key_pressed(key_pressed);
      audio_processing_->ProcessStream(frame.get());
      // Typing is judged only when the processing gave a voice verdict for this frame; otherwise
      // the block counts as free of typing.
      if (audio_processing_->GetConfig().voice_detection.enabled && frame->vad_activity_ != AudioFrame::kVadUnknown)
        typing = typing_detection_.Process(key_pressed, frame->vad_activity_ == AudioFrame::kVadActive);
    }
    // Swapping after processing lets the module see the channels in the device's order.
    if (swap) AudioFrameOperations::SwapStereoChannels(frame.get());
    std::lock_guard<std::recursive_mutex> lock(capture_lock_);
    // Measured from the start of the callback, so it includes the conversion and any dump; the
    // next UpdateCaptureTiming() adds it to the sum.
    last_process_ms_ = rtc::TimeMillis() - start_ms;
  }
  // Silence that is still an ordinary frame: pushed audio is mixed into it below.
  if (mute_.load()) std::memset(frame->mutable_data(), 0, frame->samples() * sizeof(int16_t));
  // Pushed audio joins after processing, so it reaches the senders without passing through the
  // module.
  AddExternalAudio(frame.get());

  // Held until the last sender has its frame. UpdateAudioSenders() on another thread waits for
  // that, so once it returns, a sender it dropped gets no more frames from here.
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  typing_noise_detected_ = typing;
  // Measures the block as it leaves, with mute and pushed audio applied, and also when there is no
  // sender.
  if (check_audio_data_) {
    send_stat_.AddBlock(frame->data(), frame->samples_per_channel(), frame->num_channels(), report_send_data_);
  }
  // back() below needs at least one sender.
  if (audio_senders_.empty()) return 0;
  // Every sender but the last gets a copy; the last takes the frame.
  for (size_t i = 0; i + 1 < audio_senders_.size(); ++i) {
    auto copy = std::make_unique<AudioFrame>();
    copy->CopyFrom(*frame);
    audio_senders_[i]->SendAudioData(std::move(copy));
  }
  audio_senders_.back()->SendAudioData(std::move(frame));
  return 0;
}

bool AudioTransportImpl::typing_noise_detected() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return typing_noise_detected_;
}

// Leaves the frame as it is until the first push, and whenever the ring holds less than one block.
void AudioTransportImpl::AddExternalAudio(AudioFrame* frame) {
  if (!external_started_.load()) return;
  int16_t block[kExternalBlockSamples];
  if (!external_ring_.Read(reinterpret_cast<uint8_t*>(block), sizeof(block))) return;
  // 10 ms of the ring's 16 kHz mono in the capture frame's format.
  AudioFrame pushed;
  // Rate and channels are taken from the capture frame because the two are added sample by sample.
  pushed.sample_rate_hz_ = frame->sample_rate_hz_;
  pushed.num_channels_ = frame->num_channels_;
  voe::RemixAndResample(block, kExternalBlockSamples, 1, kExternalRateHz, &external_read_resampler_, &pushed);
  AudioFrameOperations::Add(pushed, frame);
}

// Samples are read as 16-bit whatever byte size is passed. The result 1 means the block was
// accepted; a full ring may still have kept only part of it.
int32_t AudioTransportImpl::PushExternalAudioData(const void* audio_data, size_t samples_per_channel,
                                                  size_t /*bytes_per_sample*/, size_t channels, uint32_t sample_rate) {
  if (!audio_data || channels == 0 || channels > 8 || sample_rate < static_cast<uint32_t>(kMinRateHz) ||
      sample_rate > static_cast<uint32_t>(kMaxRateHz) || samples_per_channel == 0 ||
      samples_per_channel * channels > AudioFrame::kMaxDataSizeSamples) {
    return -1;
  }
  // Keeps pushing threads apart, since they share push_resampler_ and the first-push step.
  std::lock_guard<std::mutex> lock(push_lock_);
  if (!external_started_.load()) {
    // The ring is emptied before the flag is raised, because the recording thread starts reading
    // as soon as it sees the flag.
    external_ring_.Clear();
    external_started_.store(true);
  }
  AudioFrame converted;
  converted.sample_rate_hz_ = kExternalRateHz;
  converted.num_channels_ = 1;
  voe::RemixAndResample(static_cast<const int16_t*>(audio_data), samples_per_channel, channels,
                        static_cast<int>(sample_rate), &push_resampler_, &converted);
  external_ring_.Write(reinterpret_cast<const uint8_t*>(converted.data()), converted.samples() * sizeof(int16_t));
  return 1;
}

// Callers hold render_lock_, since the result lands in the shared mixed_frame_. When this returns
// false the time outputs are untouched, so callers set them to -1 beforehand.
bool AudioTransportImpl::MixForPlayout(size_t channels, int64_t* elapsed_time_ms, int64_t* ntp_time_ms) {
  if (wav_source_.IsPlaying()) {
    // The file takes the mix's place; it is not the far end, and it has no timing.
    wav_source_.GetAudioFrameWithInfo(48000, &mixed_frame_);
    return false;
  }
  if (!mixer_) {
    mixed_frame_.SetSampleRateAndChannelSize(48000, channels);
    mixed_frame_.Mute();
    return false;
  }
  mixer_->Mix(channels, &mixed_frame_);
  // Dumped here, the mix is still in the mixer's own format, before the reverse stream or the
  // device conversion.
  DumpMixed();
  if (elapsed_time_ms) *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
  if (ntp_time_ms) *ntp_time_ms = mixed_frame_.ntp_time_ms_;
  return true;
}

int32_t AudioTransportImpl::NeedMorePlayData(size_t n_samples_per_channel, size_t n_bytes_per_sample,
                                             size_t n_channels, uint32_t samples_per_sec, void* audio_samples,
                                             size_t& n_samples_out, int64_t* elapsed_time_ms,
                                             int64_t* ntp_time_ms) {
  event_monitor_->audioPlayout.onFrame();
  // The outputs are set before any check, so each early return leaves defined values: no samples
  // and unknown times.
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
  // Shared with PullRenderData(), which uses the same mixed_frame_ and render_resampler_.
  std::lock_guard<std::mutex> lock(render_lock_);
  const bool far_end = MixForPlayout(n_channels, elapsed_time_ms, ntp_time_ms);
  // The processing module gets the mix before it is converted to the device's format. A WAV block
  // or the silence used without a mixer is not passed on.
  if (far_end && audio_processing_ && !processing_disabled_.load())
    audio_processing_->ProcessReverseStream(&mixed_frame_);

  // Also a stereo WAV block leaves with exactly the device's channel count.
  AudioFrame out;
  out.sample_rate_hz_ = static_cast<int>(samples_per_sec);
  out.num_channels_ = n_channels;
  voe::RemixAndResample(mixed_frame_, &render_resampler_, &out);
  std::memcpy(audio_samples, out.data(), n_samples_per_channel * n_channels * sizeof(int16_t));
  // Counts the samples of all channels: 480 per channel in stereo gives 960.
  n_samples_out = n_samples_per_channel * n_channels;
  if (check_audio_data_) {
    play_stat_.AddBlock(static_cast<const int16_t*>(audio_samples), n_samples_per_channel, n_channels,
                        report_play_data_);
  }
  return 0;
}

// The pull counterpart of NeedMorePlayData(): it returns the number of samples over all channels,
// or 0 for a refused request, whose buffer stays unwritten. The mix is not passed to the
// processing module as far-end signal.
int32_t AudioTransportImpl::PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                                           size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                                           int64_t* ntp_time_ms) {
  if (elapsed_time_ms) *elapsed_time_ms = -1;
  if (ntp_time_ms) *ntp_time_ms = -1;
  // A negative rate is refused before the cast, which would turn it into a large unsigned number.
  if (!audio_data || bits_per_sample != 16 || sample_rate < 0 ||
      !UsableFormat(number_of_frames, sizeof(int16_t), number_of_channels, static_cast<uint32_t>(sample_rate))) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(render_lock_);
  MixForPlayout(number_of_channels, elapsed_time_ms, ntp_time_ms);
  AudioFrame out;
  out.sample_rate_hz_ = sample_rate;
  out.num_channels_ = number_of_channels;
  voe::RemixAndResample(mixed_frame_, &render_resampler_, &out);
  std::memcpy(audio_data, out.data(), number_of_frames * number_of_channels * sizeof(int16_t));
  return static_cast<int32_t>(number_of_frames * number_of_channels);
}

void AudioTransportImpl::DumpMixed() {
  if (!dump_mixer_pcm_) return;
  // Rate and channels are part of the name, such as mix48000_2, so a change of format during a
  // call goes under another name.
  const std::string name =
      "mix" + std::to_string(mixed_frame_.sample_rate_hz_) + "_" + std::to_string(mixed_frame_.num_channels_);
  mixer_dump_.WriteFrame(name.c_str(), mixed_frame_, false);
}

void AudioTransportImpl::MuteRecordedData(bool mute) {
  // Takes no lock; the recording thread reads the flag once per block, after processing, so the
  // module keeps receiving real microphone audio while muted.
  mute_.store(mute);
  RTC_LOG(LS_INFO) << "mute_Recorded_Data:" << (mute ? 1 : 0);
}

void AudioTransportImpl::startPlayWavFile(const std::string& path, std::function<void(int)> callback) {
  if (!mixer_) {
    RTC_LOG(LS_ERROR) << "mixer_ is null";
    return;
  }
  // render_lock_ is not taken here; MixForPlayout() asks the source on each request whether it is
  // playing.
  wav_source_.startPlay(path, std::move(callback));
}

void AudioTransportImpl::stopPlayWavFile() {
  if (!mixer_) {
    RTC_LOG(LS_ERROR) << "mixer_ is null";
    return;
  }
  wav_source_.stopPlay();
}

// Returns -1 until the first timing period is complete, then 0 (loudest) to 127.
int AudioTransportImpl::GetCaptureAudioLevel() {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return capture_level_;
}

// The pointers are not owned: a sender must stay alive until a later call has replaced the list.
void AudioTransportImpl::UpdateAudioSenders(std::vector<AudioSender*> senders, int send_sample_rate_hz,
                                            size_t send_num_channels) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  audio_senders_ = std::move(senders);
  // The clamps keep the capture format valid for any input: 96000 becomes 48000, and 0 channels
  // become 1, so a frame never ends up without channels.
  send_sample_rate_hz_ = std::clamp(send_sample_rate_hz, kMinRateHz, 48000);
  send_num_channels_ = std::clamp<size_t>(send_num_channels, 1, 2);
}

// Returns a copy, which may be outdated once the lock is released and does not keep the senders
// alive.
std::vector<AudioSender*> AudioTransportImpl::GetAudioSenders() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return audio_senders_;
}

void AudioTransportImpl::SetStereoChannelSwapping(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  // Copied at the start of each capture, so a change applies from the next block.
  swap_stereo_channels_ = enable;
}

void AudioTransportImpl::set_disable_audio_processing(bool disable) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  processing_disabled_.store(disable);
  // A pause in the timing is not an interval.
  last_capture_ms_ = -1;
  last_process_ms_ = -1;
  // The trace exists only while timing is kept. Enabling again replaces any present trace with one
  // tied to the calling thread.
  if (disable) {
    qoe_trace_.reset();
  } else {
    StartQoETrace();
  }
}

}  // namespace webrtc
