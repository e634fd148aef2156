/*
 * Runs capture and render audio through the audio library in 10 ms frames, with a howling detector
 * before it and a residual echo detector after it. ApplyConfig stores the settings, works out the
 * echo controller and gain values in force, and sends them to the library. ProcessStream restarts
 * the capture path when the format, the submodules or the global configuration changed, then
 * processes the frame as float planes and writes it back. ProcessReverseStream feeds the render
 * side. capture_lock_ guards the state they share, including the scratch planes that both
 * directions use.
 */
#include "modules/audio_processing/audio_processing_impl.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/residual_echo_detector_v2.h"
#include "modules/audio_processing/system_apm_bridge.h"
#include "modules/audio_processing/tmx_howling_detector.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// The howling detector looks at the band below 8 kHz.
constexpr int kHowlingRateHz = AudioProcessing::kSampleRate16kHz;

// Counts the CPU time of the calling thread, so time spent waiting or preempted is left out. A
// start and end value must come from the same thread. A failed clock reads as 0.0.
double ThreadCpuMs() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A base-10 int32 that is the whole piece, starting with a digit or '-'.
bool ParseListNumber(const std::string& piece, int* out) {
  // strtoll would skip leading spaces and accept a plus sign; this test rejects both, and the
  // empty string.
  if (piece.empty() || !(std::isdigit(static_cast<unsigned char>(piece[0])) || piece[0] == '-')) return false;
  // strtoll sets errno on overflow but does not clear it, so an old error would be taken for a new
  // one.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(piece.c_str(), &end, 10);
  // The end test refuses trailing characters, as in "12x", and a lone "-", where nothing is
  // converted and end stays at the start.
  if (errno != 0 || end != piece.c_str() + piece.size() || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

const char* EchoControllerName(AudioProcessingImpl::EchoController kind) {
  switch (kind) {
    case AudioProcessingImpl::EchoController::kNone: return "none";
    case AudioProcessingImpl::EchoController::kAdaptive: return "adaptive";
    case AudioProcessingImpl::EchoController::kAdaptiveScreen: return "adaptive, transparent for the screen";
    case AudioProcessingImpl::EchoController::kAdaptiveLeftOut: return "the application's own";
    case AudioProcessingImpl::EchoController::kLegacy: return "legacy";
    case AudioProcessingImpl::EchoController::kMobile: return "mobile";
  }
  return "none";
}

}  // namespace

// Passing null leaves the choice of detector to ChooseEchoDetector.
AudioProcessingBuilder& AudioProcessingBuilder::SetEchoDetector(rtc::scoped_refptr<EchoDetector> echo_detector) {
  echo_detector_ = std::move(echo_detector);
  return *this;
}

// Returns null when the library gives no handle or the first initialisation fails, so callers have
// to check the result.
rtc::scoped_refptr<AudioProcessing> AudioProcessingBuilder::Create() {
  // Exactly "true" and nothing else switches the experimental gain control off.
  const bool experimental_agc = getGlobalConfigValue("disable_experimental_agc") != "true";
  std::string error;
  brisvel_apm::Handle* handle = brisvel_apm::Create(experimental_agc, &error);
  if (handle == nullptr) {
    RTC_LOG(LS_ERROR) << "Audio processing unavailable: " << error;
    return nullptr;
  }
  // From here the object owns the handle. If Initialize fails below, dropping the last reference
  // runs the destructor, which destroys the handle.
  rtc::scoped_refptr<AudioProcessingImpl> apm(
      new rtc::RefCountedObject<AudioProcessingImpl>(handle, echo_detector_, experimental_agc));
  if (apm->Initialize() != AudioProcessing::kNoError) {
    RTC_LOG(LS_ERROR) << "Audio processing failed to initialise";
    return nullptr;
  }
  return apm;
}

namespace {
// An injected detector wins over the global flag. This runs once, in the constructor, so a later
// change of the flag does not swap the detector.
rtc::scoped_refptr<EchoDetector> ChooseEchoDetector(rtc::scoped_refptr<EchoDetector> injected) {
  if (injected) return injected;
  if (ZRtcGlobalConfig::Instance()->residual_echo_detector_v2) {
    RTC_LOG(LS_INFO) << "create ResidualEchoDetectorV2";
    return rtc::scoped_refptr<EchoDetector>(new rtc::RefCountedObject<ResidualEchoDetectorV2>());
  }
  RTC_LOG(LS_INFO) << "create ResidualEchoDetector";
  return rtc::scoped_refptr<EchoDetector>(new rtc::RefCountedObject<ResidualEchoDetector>());
}
}  // namespace

AudioProcessingImpl::AudioProcessingImpl(brisvel_apm::Handle* handle, rtc::scoped_refptr<EchoDetector> echo_detector,
                                         bool experimental_agc)
    : handle_(handle),
      experimental_agc_(experimental_agc),
      echo_detector_(ChooseEchoDetector(std::move(echo_detector))) {
  if (!experimental_agc_) RTC_LOG(LS_INFO) << "disable_experimental_agc: the plain gain control serves";
  // Global configuration changes arrive through this signal, possibly between frames; the handler
  // just marks them for the capture path.
  ZRtcGlobalConfig::Instance()->SignalConfigChanged.connect(this, &AudioProcessingImpl::onSDKConfigChanged);
  // Gives CurrentStates a valid gain setting before the first ApplyConfig.
  gain_applied_ = config_.gain_controller1;
}

AudioProcessingImpl::~AudioProcessingImpl() {
  {
    // The scope ends the lock before the library handle is destroyed and before the mutex itself
    // goes away with the members.
    std::lock_guard<std::recursive_mutex> lock(capture_lock_);
    howling_detector_.reset();
  }
  brisvel_apm::Destroy(handle_);
}

// A new submodule flag has to be added here and in CurrentStates, or switching it will not restart
// the capture path.
bool AudioProcessingImpl::SubmoduleStates::operator!=(const SubmoduleStates& o) const {
  return high_pass_filter != o.high_pass_filter || echo != o.echo || noise != o.noise || gain != o.gain ||
         voice != o.voice || residual_echo_detector != o.residual_echo_detector ||
         howling_detector != o.howling_detector;
}

AudioProcessingImpl::SubmoduleStates AudioProcessingImpl::CurrentStates() const {
  SubmoduleStates s;
  s.high_pass_filter = config_.high_pass_filter.enabled;
  // Taken from the chosen controller, not from the enabled flag in the configuration.
  s.echo = echo_controller_ != EchoController::kNone;
  s.noise = config_.noise_suppression.enabled || config_.noise_suppression_ex.enabled;
  // Uses the applied values, because agc1_config_list can switch the gain control on or off
  // against config_.
  s.gain = gain_applied_.enabled;
  s.voice = config_.voice_detection.enabled;
  s.residual_echo_detector = config_.residual_echo_detector.enabled;
  s.howling_detector = config_.howling_detector.enabled;
  return s;
}

int AudioProcessingImpl::Initialize() {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  InitializeLocked();
  // Tells whether the library has been initialised at least once; InitializeLocked logs the
  // individual failure.
  return initialized_once_ ? kNoError : kUnspecifiedError;
}

// The caller holds capture_lock_. On failure it returns before states_ is refreshed, so a switched
// submodule still differs from the snapshot and the next captured frame tries again.
void AudioProcessingImpl::InitializeLocked() {
  const int r = brisvel_apm::Initialize(handle_);
  if (r != kNoError) {
    RTC_LOG(LS_ERROR) << "AudioProcessing: the library did not initialise: " << r;
    return;
  }
  initialized_once_ = true;
  ++initializations_;
  InitializeHowlingDetector();
  // One channel on both sides, because ProcessStream and ProcessReverseStream feed it just the
  // first channel.
  if (echo_detector_) echo_detector_->Initialize(capture_rate_hz_, 1, render_rate_hz_, 1);
  // The snapshot that ProcessStream compares with for the next frame. Taken last, it describes
  // what was really initialised.
  states_ = CurrentStates();
}

// Builds a fresh detector, which drops the old one's history. With the global disable flag set
// there is none at all, and ProcessStream skips the analysis.
void AudioProcessingImpl::InitializeHowlingDetector() {
  if (ZRtcGlobalConfig::Instance()->disable_howling_detect) {
    howling_detector_.reset();
    return;
  }
  // The detector's rate is capped at 16000: capture at 48000 Hz gives 16000, while 8000 stays
  // 8000. AnalyzeHowling resamples by the same limit, so the two have to agree.
  howling_detector_ =
      std::make_unique<TMXHowlingDetector>(std::min(capture_rate_hz_, kHowlingRateHz), capture_channels_);
  // The switch lives outside the detector, so its setting survives a replacement.
  howling_detector_->Enable(howling_switch_.load());
}

void AudioProcessingImpl::onSDKConfigChanged() {
  RTC_LOG(LS_INFO) << "onSDKConfigChanged";
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  // Nothing is rebuilt here. ProcessStream sees the flag at its next frame and restarts there, so
  // the restart happens between two frames.
  config_changed_ = true;
}

// Reads config_, so ApplyConfig has to store the new configuration first. It just records the
// choice; ApplyToLibrary passes it on.
void AudioProcessingImpl::InitializeEchoController() {
  const Config::EchoCanceller& ec = config_.echo_canceller;
  // The adaptive branch needs both mobile and legacy mode off. Within it, screen mode goes before
  // the application's own canceller.
  if (ec.enabled && !ec.mobile_mode && !ec.use_legacy_aec) {
    // The library has no adaptive canceller of its own: the choice is made and logged, and its one
    // canceller does the work.
    if (ec.screen_mode) {
      RTC_LOG(LS_INFO) << "create EchoCanceller3 for screen mode";
      echo_controller_ = EchoController::kAdaptiveScreen;
    } else if (ec.use_tmxai_ans_aec) {
      // No adaptive canceller is made; one chosen earlier stays.
      if (echo_controller_ != EchoController::kAdaptive && echo_controller_ != EchoController::kAdaptiveScreen)
        echo_controller_ = EchoController::kAdaptiveLeftOut;
    } else {
      RTC_LOG(LS_INFO) << "create EchoCanceller3";
      echo_controller_ = EchoController::kAdaptive;
    }
  } else if (ec.enabled) {
    // With both flags set, mobile mode wins over legacy.
    echo_controller_ = ec.mobile_mode ? EchoController::kMobile : EchoController::kLegacy;
  } else {
    echo_controller_ = EchoController::kNone;
  }
  RTC_LOG(LS_INFO) << "AudioProcessing: echo controller " << EchoControllerName(echo_controller_);
}

// Starts from the configured gain control and lets the global list override it. Without a usable
// list the configured values apply unchanged.
void AudioProcessingImpl::ApplyAgc1Config() {
  Config::GainController1 g = config_.gain_controller1;
  const std::string list = getGlobalConfigValue("agc1_config_list");
  if (!list.empty()) {
    std::vector<std::string> pieces;
    splitByDelimiter(list, ",", pieces);
    std::vector<int> numbers;
    for (const std::string& piece : pieces) {
      int v = 0;
      // Reading stops at the first piece that is not a number. A bad third piece leaves two
      // numbers, fewer than seven, and the whole list is ignored.
      if (!ParseListNumber(piece, &v)) break;
      numbers.push_back(v);
    }
    // Further numbers after the seventh have no effect. As an example, 1,1,3,9,1,0,255 means
    // enabled, mode 1, target level 3, compression gain 9 dB, limiter on, and analog levels from 0
    // to 255.
    if (numbers.size() >= 7) {
      g.enabled = numbers[0] != 0;
      // A number outside its range is skipped on its own and the configured value stays: a target
      // level of 40 is ignored while the other six still apply.
      if (numbers[1] >= 0 && numbers[1] <= 2) g.mode = static_cast<Config::GainController1::Mode>(numbers[1]);
      if (numbers[2] >= 0 && numbers[2] <= 31) g.target_level_dbfs = numbers[2];
      if (numbers[3] >= 0 && numbers[3] <= 90) g.compression_gain_db = numbers[3];
      g.enable_limiter = numbers[4] != 0;
      if (numbers[5] >= 0 && numbers[5] <= 65535) g.analog_level_minimum = numbers[5];
      if (numbers[6] >= 0 && numbers[6] <= 65535) g.analog_level_maximum = numbers[6];
    }
  }
  RTC_LOG(LS_INFO) << "agc1 config:" << " enabled:" << g.enabled << " mode:" << g.mode
                   << " target_level_dbfs:" << g.target_level_dbfs << " compression_gain_db:" << g.compression_gain_db
                   << " enable_limiter:" << g.enable_limiter << " analog_level_minimum:" << g.analog_level_minimum
                   << " analog_level_maximum:" << g.analog_level_maximum;
  // Kept apart from config_, so GetConfig still returns what the caller set and the next
  // ApplyConfig compares with that, not with the override.
  gain_applied_ = g;
}

// Sends the complete settings in one call, built from config_, echo_controller_ and gain_applied_.
// The last two have to be up to date before this runs.
void AudioProcessingImpl::ApplyToLibrary() {
  brisvel_apm::Settings s;
  s.high_pass_filter = config_.high_pass_filter.enabled;
  s.echo_cancellation = echo_controller_ != EchoController::kNone;
  // The screen's sound needs transparency more than suppression.
  s.echo_suppression = echo_controller_ == EchoController::kAdaptiveScreen
                           ? static_cast<int>(Config::EchoCanceller::kLow)
                           : static_cast<int>(config_.echo_canceller.suppression_level);
  // Either noise suppression switch turns on the library's one suppressor; its level comes from
  // noise_suppression even when just the other switch is on.
  s.noise_suppression = config_.noise_suppression.enabled || config_.noise_suppression_ex.enabled;
  s.noise_level = static_cast<int>(config_.noise_suppression.level);
  s.gain_control = gain_applied_.enabled;
  s.gain_mode = static_cast<int>(gain_applied_.mode);
  s.target_level_dbfs = gain_applied_.target_level_dbfs;
  s.compression_gain_db = gain_applied_.compression_gain_db;
  s.limiter = gain_applied_.enable_limiter;
  s.analog_level_minimum = gain_applied_.analog_level_minimum;
  s.analog_level_maximum = gain_applied_.analog_level_maximum;
  s.voice_detection = config_.voice_detection.enabled;
  if (echo_controller_ == EchoController::kMobile)
    RTC_LOG(LS_WARNING) << "Mobile echo control is not available; the full echo canceller is used";
  const int r = brisvel_apm::Apply(handle_, s);
  // A refusal is logged but not reported to the caller, and config_ keeps the new values.
  if (r != kNoError) RTC_LOG(LS_ERROR) << "ApplyConfig: a setting was refused: " << r;
}

void AudioProcessingImpl::ApplyConfig(const Config& new_config) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  Config config = new_config;
  // Clamped before the comparison below, so asking for 40 twice is stored as 31 once and does not
  // count as a change the second time.
  config.gain_controller1.target_level_dbfs = std::clamp(config.gain_controller1.target_level_dbfs, 0, 31);
  config.gain_controller1.compression_gain_db = std::clamp(config.gain_controller1.compression_gain_db, 0, 90);
  // References into config_, so the comparisons have to be finished before config_ is overwritten;
  // afterwards old and new would be equal.
  const Config::EchoCanceller& old_ec = config_.echo_canceller;
  const Config::EchoCanceller& new_ec = config.echo_canceller;
  const bool echo_changed =
      old_ec.enabled != new_ec.enabled || old_ec.use_legacy_aec != new_ec.use_legacy_aec ||
      old_ec.mobile_mode != new_ec.mobile_mode || old_ec.suppression_level != new_ec.suppression_level ||
      (old_ec.enabled && new_ec.use_legacy_aec &&
       old_ec.legacy_moderate_suppression_level != new_ec.legacy_moderate_suppression_level) ||
      old_ec.use_tmxai_ans_aec != new_ec.use_tmxai_ans_aec || old_ec.screen_mode != new_ec.screen_mode;
  const Config::GainController1& old_g = config_.gain_controller1;
  const Config::GainController1& new_g = config.gain_controller1;
  // The global gain list is read again just when one of these fields changes, not on each
  // ApplyConfig.
  const bool agc1_changed = old_g.enabled != new_g.enabled || old_g.mode != new_g.mode ||
                            old_g.target_level_dbfs != new_g.target_level_dbfs ||
                            old_g.compression_gain_db != new_g.compression_gain_db ||
                            old_g.enable_limiter != new_g.enable_limiter ||
                            old_g.analog_level_minimum != new_g.analog_level_minimum ||
                            old_g.analog_level_maximum != new_g.analog_level_maximum;
  const bool howling_changed = config_.howling_detector.enabled != config.howling_detector.enabled;
  // Stored before the steps below, since they read config_ and not the local copy.
  config_ = config;
  if (howling_changed) InitializeHowlingDetector();
  if (echo_changed) InitializeEchoController();
  if (agc1_changed) ApplyAgc1Config();
  // Comes last, after the echo controller and gain have been updated. A submodule switched here
  // also makes the next ProcessStream restart the capture path.
  ApplyToLibrary();
}

AudioProcessing::Config AudioProcessingImpl::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return config_;
}

// Touches no members, so both stream methods can call it before taking the lock.
int AudioProcessingImpl::CheckFrame(const AudioFrame* frame) const {
  if (frame == nullptr) return kNullPointerError;
  const int rate = frame->sample_rate_hz_;
  if (rate != kSampleRate8kHz && rate != kSampleRate16kHz && rate != kSampleRate32kHz && rate != kSampleRate48kHz)
    return kBadSampleRateError;
  if (frame->num_channels_ != 1 && frame->num_channels_ != 2) return kBadNumberChannelsError;
  // The frame has to hold exactly 10 ms per channel: 160 samples at 16000 Hz, 480 at 48000 Hz.
  if (frame->samples_per_channel_ != static_cast<size_t>(rate / 100)) return kBadDataLengthError;
  return kNoError;
}

// Needs an existing detector and the capture lock, both ensured by ProcessStream. It reads the
// frame without changing it.
void AudioProcessingImpl::AnalyzeHowling(const AudioFrame& frame) {
  const size_t n = frame.samples_per_channel_;
  const size_t channels = frame.num_channels_;
  const int16_t* in = frame.data();
  band_in_.resize(n);
  // Takes the first channel and keeps the 16-bit range; the values are not scaled to 1.0.
  for (size_t i = 0; i < n; ++i) band_in_[i] = in[i * channels];
  rtc::ArrayView<const float> band(band_in_);
  if (frame.sample_rate_hz_ > kHowlingRateHz) {
    // 10 ms at the detector's rate, 160 samples. Frames at 8000 or 16000 Hz skip this and are
    // analysed directly.
    band_out_.resize(kHowlingRateHz / 100);
    if (band_resampler_.InitializeIfNeeded(frame.sample_rate_hz_, kHowlingRateHz, 1) != 0) return;
    const int out = band_resampler_.Resample(band_in_.data(), n, band_out_.data(), band_out_.size());
    // When resampling fails, this frame is left out of the analysis; the processing of the audio
    // goes on.
    if (out <= 0) return;
    band = rtc::ArrayView<const float>(band_out_.data(), static_cast<size_t>(out));
  }
  if (!howling_detector_->AnalyzeCaptureAudio(band)) return;
  // Loaded once, so the test and the call use the same pointer. The observer runs with the capture
  // lock held: it can call back in on this thread because the lock is recursive, but slow work
  // delays the audio.
  if (AudioProcessObserver* observer = observer_.load()) observer->OnHowlingDetected(true);
}

// Fills the shared planes_ and points planes at them, so the caller holds the lock and the
// pointers last until the next call. There is room for two channels, which CheckFrame guarantees.
void AudioProcessingImpl::DeinterleaveLocked(const AudioFrame& frame, float* planes[2]) {
  const int16_t* in = frame.data();
  const size_t n = frame.samples_per_channel_;
  const size_t channels = frame.num_channels_;
  for (size_t c = 0; c < channels; ++c) {
    planes_[c].resize(n);
    planes[c] = planes_[c].data();
    // Maps 16-bit samples to -1.0 up to just below 1.0: 16384 becomes 0.5.
    for (size_t i = 0; i < n; ++i) planes_[c][i] = in[i * channels + c] / 32768.0f;
  }
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
  const int check = CheckFrame(frame);
  // A bad frame returns before any state changes, so it does not trigger a restart.
  if (check != kNoError) return check;
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  const size_t n = frame->samples_per_channel_;
  const size_t channels = frame->num_channels_;
  // A new format, switched submodules or a configuration change: the capture path starts over.
  bool reinitialize = config_changed_;
  // Cleared under the same lock that the handler takes, so a change arriving later is kept for the
  // next frame.
  config_changed_ = false;
  if (frame->sample_rate_hz_ != capture_rate_hz_ || channels != capture_channels_) {
    // Stored before InitializeLocked, which sets up both detectors from these members.
    capture_rate_hz_ = frame->sample_rate_hz_;
    capture_channels_ = channels;
    reinitialize = true;
  }
  if (CurrentStates() != states_) reinitialize = true;
  // Several reasons at once still cause a single restart.
  if (reinitialize) InitializeLocked();

  // Starts after a possible restart, so the reported time covers frame processing and not
  // initialisation.
  const double cpu_start = ThreadCpuMs();
  // Before the library's echo control, noise suppression and gain: the frame as captured.
  if (howling_detector_ && howling_detector_->enabled()) AnalyzeHowling(*frame);

  float* planes[2] = {nullptr, nullptr};
  DeinterleaveLocked(*frame, planes);
  const int r = brisvel_apm::ProcessCapture(handle_, planes, n, frame->sample_rate_hz_, channels);
  // The warning still comes with processed audio. With other results the frame keeps its captured
  // samples.
  if (r == kNoError || r == kBadStreamParameterWarning) {
    int16_t* out = frame->mutable_data();
    for (size_t c = 0; c < channels; ++c)
      for (size_t i = 0; i < n; ++i) {
        const float v = std::round(planes_[c][i] * 32768.0f);
        // The clamp is needed at the top: 1.0 scales to 32768, one more than an int16_t holds.
        out[i * channels + c] = static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, v)));
      }
    if (config_.voice_detection.enabled)
      frame->vad_activity_ = brisvel_apm::StreamHasVoice(handle_) ? AudioFrame::kVadActive : AudioFrame::kVadPassive;
    if (echo_detector_ && config_.residual_echo_detector.enabled) {
      // The first channel after processing, in the 16-bit range.
      for (size_t i = 0; i < n; ++i) planes_[0][i] *= 32768.0f;
      echo_detector_->AnalyzeCaptureAudio(rtc::ArrayView<const float>(planes_[0].data(), n));
    }
  }
  // Includes the howling analysis, the library and the echo detector. Set on failure as well, and
  // read by GetStatistics.
  apm_process_ms_ = ThreadCpuMs() - cpu_start;
  return r;
}

// The library works on the planes, and they are not copied back, so the caller's frame keeps its
// samples. A new render rate does not restart the capture path.
int AudioProcessingImpl::ProcessReverseStream(AudioFrame* frame) {
  const int check = CheckFrame(frame);
  if (check != kNoError) return check;
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  const size_t n = frame->samples_per_channel_;
  const size_t channels = frame->num_channels_;
  float* planes[2] = {nullptr, nullptr};
  DeinterleaveLocked(*frame, planes);
  const int r = brisvel_apm::ProcessRender(handle_, planes, n, frame->sample_rate_hz_, channels);
  if (echo_detector_ && config_.residual_echo_detector.enabled) {
    if (frame->sample_rate_hz_ != render_rate_hz_) {
      render_rate_hz_ = frame->sample_rate_hz_;
      // The detector needs both rates, so a new render rate starts it over before it gets the
      // first frame at that rate.
      echo_detector_->Initialize(capture_rate_hz_, 1, render_rate_hz_, 1);
    }
    const int16_t* in = frame->data();
    // Read from the frame again, because planes_ holds scaled values that the library may have
    // changed. The detector gets the first channel as it arrived, in the 16-bit range.
    for (size_t i = 0; i < n; ++i) planes_[0][i] = in[i * channels];
    echo_detector_->AnalyzeRenderAudio(rtc::ArrayView<const float>(planes_[0].data(), n));
  }
  return r;
}

// The delay is held by the library; this class keeps no copy.
int AudioProcessingImpl::set_stream_delay_ms(int delay) { return brisvel_apm::SetStreamDelayMs(handle_, delay); }

int AudioProcessingImpl::stream_delay_ms() const { return brisvel_apm::StreamDelayMs(handle_); }

void AudioProcessingImpl::set_stream_key_pressed(bool key_pressed) {
  brisvel_apm::SetStreamKeyPressed(handle_, key_pressed);
}

bool AudioProcessingImpl::stream_has_echo() const { return brisvel_apm::StreamHasEcho(handle_); }

bool AudioProcessingImpl::stream_has_voice() const { return brisvel_apm::StreamHasVoice(handle_); }

void AudioProcessingImpl::EnableAIDenoise(bool enable) {
  ai_denoise_.store(enable);
  // GetConfig takes the capture lock, so this can wait for a frame in progress. The flag just
  // picks the wording of the log line.
  const bool own = GetConfig().echo_canceller.use_tmxai_ans_aec;
  RTC_LOG(LS_INFO) << (own ? "use_tmxai_ans_aec EnableAIDenoise :" : "noise_suppressor_ex EnableAIDenoise :")
                   << (enable ? 1 : 0);
}

void AudioProcessingImpl::EnableHowlingDetect(bool enable) {
  RTC_LOG(LS_INFO) << "EnableHowlingDetect :" << (enable ? 1 : 0);
  // Under the capture lock, so it never meets a detector being replaced.
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  // Stored even when there is no detector, so one built later starts with this setting.
  howling_switch_.store(enable);
  if (howling_detector_) howling_detector_->Enable(enable);
}

void AudioProcessingImpl::SetAudioProcessObserver(AudioProcessObserver* observer) {
  // Taking the capture lock waits out a report in flight: the replaced observer is never called after.
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  observer_.store(observer);
}

AudioProcessingStats AudioProcessingImpl::GetStatistics(bool has_remote_tracks) {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  AudioProcessingStats stats;
  stats.apm_process_ms = apm_process_ms_;
  // Without remote tracks just the processing time is filled in; the other fields keep their
  // defaults.
  if (!has_remote_tracks) return stats;
  // With the detector switched off the two likelihood fields stay at their defaults, so they do
  // not show old values.
  if (echo_detector_ && config_.residual_echo_detector.enabled) {
    const EchoDetector::Metrics metrics = echo_detector_->GetMetrics();
    stats.residual_echo_likelihood = metrics.echo_likelihood;
    stats.residual_echo_likelihood_recent_max = metrics.echo_likelihood_recent_max;
  }
  stats.dlnoise_process_ms = 0.0;
  stats.dlnoise_process_ms_max = 0.0;
  stats.dlnoise_overpro_rate = 0.0;
  stats.dlnoise_model_ver = "";
  stats.dlnoise_process_enabled = 0;
  // Reports 0 while the configured echo canceller is on, and otherwise the mode set in the
  // configuration.
  stats.aec_process_mode = config_.echo_canceller.enabled ? 0 : config_.echo_canceller.aec_process_mode;
  return stats;
}

AudioProcessingImpl::EchoController AudioProcessingImpl::echo_controller() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return echo_controller_;
}

// The values in force, with the global list applied; they can differ from gain_controller1 in
// GetConfig.
AudioProcessing::Config::GainController1 AudioProcessingImpl::applied_gain_control() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return gain_applied_;
}

// False after the global flag has disabled the detector, whatever EnableHowlingDetect was given.
bool AudioProcessingImpl::has_howling_detector() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return howling_detector_ != nullptr;
}

// Counts successful starts of the capture path, including the first; failed attempts are left out.
int AudioProcessingImpl::initializations() const {
  std::lock_guard<std::recursive_mutex> lock(capture_lock_);
  return initializations_;
}

}  // namespace webrtc
