// AudioProcessing over the system's webrtc-audio-processing library (through the private bridge), with the
// engine's own howling detector ahead of the library and its residual echo detector after it.
// Capture and render calls take the one capture lock (re-entrant); the switches and the observer are atomic
// values any thread may set; the configuration signal arrives on the thread that emits it.
#ifndef MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
#define MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/sigslot.h"

namespace brisvel_apm {
class Handle;
}

namespace webrtc {

class TMXHowlingDetector;

class AudioProcessingImpl : public AudioProcessing, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Which echo controller the configuration chose. The library has one canceller, which runs for all but
  // kNone; the adaptive ones only choose its suppression (transparent for the screen).
  // kAdaptiveLeftOut: the configuration chose the application's own canceller, so no adaptive one was made.
  enum class EchoController { kNone, kAdaptive, kAdaptiveScreen, kAdaptiveLeftOut, kLegacy, kMobile };

  // Takes ownership of `handle` (non-null). `echo_detector`: an injected detector, or null for the one
  // residual_echo_detector_v2 chooses. `experimental_agc`: what the library was made with.
  AudioProcessingImpl(brisvel_apm::Handle* handle, rtc::scoped_refptr<EchoDetector> echo_detector,
                      bool experimental_agc);
  ~AudioProcessingImpl() override;

  int Initialize() override;
  void ApplyConfig(const Config& config) override;
  Config GetConfig() const override;
  int ProcessStream(AudioFrame* frame) override;
  int ProcessReverseStream(AudioFrame* frame) override;
  int set_stream_delay_ms(int delay) override;
  int stream_delay_ms() const override;
  void set_stream_key_pressed(bool key_pressed) override;
  bool stream_has_echo() const override;
  bool stream_has_voice() const override;
  void EnableAIDenoise(bool enable) override;
  void EnableHowlingDetect(bool enable) override;
  int ReservedQuery() override { return 0; }
  void SetAudioProcessObserver(AudioProcessObserver* observer) override;
  AudioProcessingStats GetStatistics(bool has_remote_tracks) override;

  // The slot of ZRtcGlobalConfig::SignalConfigChanged: the next capture frame reinitialises.
  void onSDKConfigChanged();

  // What tests and diagnostics read.
  EchoController echo_controller() const;
  bool experimental_agc() const { return experimental_agc_; }
  Config::GainController1 applied_gain_control() const;
  bool has_howling_detector() const;
  int initializations() const;
  EchoDetector* echo_detector() const { return echo_detector_.get(); }

 private:
  // The submodules whose switching reinitialises the capture path.
  struct SubmoduleStates {
    bool high_pass_filter = false, echo = false, noise = false, gain = false, voice = false;
    bool residual_echo_detector = false, howling_detector = false;
    bool operator!=(const SubmoduleStates& o) const;
  };
  SubmoduleStates CurrentStates() const;
  int CheckFrame(const AudioFrame* frame) const;
  // The frame's channels as floats in [-1, 1] into planes_, pointed at by `planes`. Under the capture lock.
  void DeinterleaveLocked(const AudioFrame& frame, float* planes[2]);
  void InitializeLocked();
  void InitializeHowlingDetector();
  void InitializeEchoController();
  // The gain control's settings after "agc1_config_list".
  void ApplyAgc1Config();
  void ApplyToLibrary();
  // The frame's first channel as the howling detector takes it: the frame itself up to 16 kHz, else
  // resampled to 16 kHz (the lowest band of this frame).
  void AnalyzeHowling(const AudioFrame& frame);

  brisvel_apm::Handle* const handle_;
  const bool experimental_agc_;
  const rtc::scoped_refptr<EchoDetector> echo_detector_;

  mutable std::recursive_mutex capture_lock_;
  Config config_;
  // The gain control as applied (the list may override the stored section).
  Config::GainController1 gain_applied_;
  EchoController echo_controller_ = EchoController::kNone;
  std::vector<float> planes_[2];
  std::unique_ptr<TMXHowlingDetector> howling_detector_;
  PushResampler<float> band_resampler_;
  std::vector<float> band_in_, band_out_;
  bool config_changed_ = false;
  bool initialized_once_ = false;
  int capture_rate_hz_ = kSampleRate16kHz;
  size_t capture_channels_ = 1;
  int render_rate_hz_ = kSampleRate16kHz;
  SubmoduleStates states_;
  std::optional<double> apm_process_ms_;
  int initializations_ = 0;

  std::atomic<AudioProcessObserver*> observer_{nullptr};
  std::atomic<bool> ai_denoise_{true};
  std::atomic<bool> howling_switch_{false};
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
