// The engine's audio processing module: echo cancellation (the capture stream against the render stream),
// noise suppression, gain control, high-pass filtering and voice detection on 10 ms frames.
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_

#include <cstdint>
#include <optional>
#include <string>

#include "api/array_view.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class AudioFrame;

// Told by the processing module, on the capture thread with its capture lock held, when the howling
// detector finds acoustic feedback (always true). It must return quickly and not call the module back.
class AudioProcessObserver {
 public:
  virtual ~AudioProcessObserver() = default;
  virtual void OnHowlingDetected(bool howling) = 0;
};

// Estimates how much echo of the render signal is left in the processed capture signal.
class EchoDetector : public rtc::RefCountInterface {
 public:
  struct Metrics {
    std::optional<double> echo_likelihood;
    std::optional<double> echo_likelihood_recent_max;
  };
  virtual void Initialize(int capture_sample_rate_hz, int num_capture_channels, int render_sample_rate_hz,
                          int num_render_channels) = 0;
  virtual void AnalyzeRenderAudio(rtc::ArrayView<const float> render_audio) = 0;
  virtual void AnalyzeCaptureAudio(rtc::ArrayView<const float> capture_audio) = 0;
  virtual Metrics GetMetrics() const = 0;

 protected:
  ~EchoDetector() override = default;
};

// What the processing module measured; unset figures were not measured.
struct AudioProcessingStats {
  std::optional<double> echo_return_loss;
  std::optional<double> echo_return_loss_enhancement;
  std::optional<double> residual_echo_likelihood;
  std::optional<double> residual_echo_likelihood_recent_max;
  std::optional<int32_t> delay_ms;
  // The deep-learning noise suppressor's figures: constants, none runs here.
  std::optional<double> dlnoise_process_ms;
  std::optional<double> dlnoise_process_ms_max;
  std::optional<double> dlnoise_overpro_rate;
  std::string dlnoise_model_ver;
  std::optional<int32_t> dlnoise_process_enabled;
  std::optional<int32_t> aec_process_mode;
  // CPU milliseconds the capture thread spent on the last capture frame.
  std::optional<double> apm_process_ms;
};

class AudioProcessing : public rtc::RefCountInterface {
 public:
  struct Config {
    struct HighPassFilter {
      bool enabled = false;
    } high_pass_filter;

    struct EchoCanceller {
      bool enabled = false;
      bool mobile_mode = false;
      // Stored and reported (statistics aec_process_mode while the canceller is off).
      int32_t aec_process_mode = 0;
      // The classic canceller instead of the adaptive one (here both are the library's canceller).
      bool use_legacy_aec = false;
      bool legacy_moderate_suppression_level = true;
      // The application's own canceller: no adaptive canceller is made.
      bool use_tmxai_ans_aec = false;
      enum SuppressionLevel { kLow, kModerate, kHigh };
      SuppressionLevel suppression_level = kModerate;
      // Transparent suppression for shared-screen sound (wins over use_tmxai_ans_aec).
      bool screen_mode = false;
    } echo_canceller;

    struct NoiseSuppression {
      bool enabled = false;
      enum Level { kLow, kModerate, kHigh, kVeryHigh };
      Level level = kModerate;
    } noise_suppression;

    struct NoiseSuppressionEx {
      bool enabled = false;
    } noise_suppression_ex;

    struct VoiceDetection {
      bool enabled = false;
    } voice_detection;

    struct GainController1 {
      bool enabled = false;
      enum Mode { kAdaptiveAnalog, kAdaptiveDigital, kFixedDigital };
      Mode mode = kAdaptiveDigital;
      int target_level_dbfs = 3;    // 0..31 dB below full scale
      int compression_gain_db = 9;  // 0..90
      bool enable_limiter = true;
      int analog_level_minimum = 0;    // 0..65535
      int analog_level_maximum = 255;  // 0..65535
    } gain_controller1;

    struct ResidualEchoDetector {
      bool enabled = true;
    } residual_echo_detector;

    // A change re-creates the howling detector; whether one exists is the configuration's
    // disable_howling_detect.
    struct HowlingDetector {
      bool enabled = true;
    } howling_detector;
  };

  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kCreationFailedError = -2,
    kUnsupportedComponentError = -3,
    kUnsupportedFunctionError = -4,
    kNullPointerError = -5,
    kBadParameterError = -6,
    kBadSampleRateError = -7,
    kBadDataLengthError = -8,
    kBadNumberChannelsError = -9,
    kFileError = -10,
    kStreamParameterNotSetError = -11,
    kNotEnabledError = -12,
    kBadStreamParameterWarning = -13,
  };

  enum NativeRate { kSampleRate8kHz = 8000, kSampleRate16kHz = 16000, kSampleRate32kHz = 32000,
                    kSampleRate48kHz = 48000 };

  virtual int Initialize() = 0;
  // Takes the whole record; settings the processing cannot take are logged and the rest still applies.
  virtual void ApplyConfig(const Config& config) = 0;
  virtual Config GetConfig() const = 0;

  // One 10 ms capture frame (8, 16, 32 or 48 kHz, mono or stereo), processed in place.
  virtual int ProcessStream(AudioFrame* frame) = 0;
  // One 10 ms render (far-end) frame, analysed for echo cancellation; the frame is not changed.
  virtual int ProcessReverseStream(AudioFrame* frame) = 0;

  // Time between a render frame's analysis and the capture frame carrying its echo; set before every
  // ProcessStream while echo cancellation is on.
  virtual int set_stream_delay_ms(int delay) = 0;
  virtual int stream_delay_ms() const = 0;
  // Whether a key was pressed during the next capture frame (the typing suppression reads it).
  virtual void set_stream_key_pressed(bool key_pressed) { (void)key_pressed; }

  virtual bool stream_has_echo() const = 0;
  virtual bool stream_has_voice() const = 0;

  // Stored only: nothing here runs an AI noise suppressor.
  virtual void EnableAIDenoise(bool enable) { (void)enable; }
  // The howling detector's switch and its one observer (null: none; not owned). Once
  // SetAudioProcessObserver returns, the observer it replaced is never called again, so that one may be
  // destroyed.
  virtual void EnableHowlingDetect(bool enable) { (void)enable; }
  virtual int ReservedQuery() { return 0; }
  virtual void SetAudioProcessObserver(AudioProcessObserver* observer) { (void)observer; }

  // The echo figures only with remote tracks (there is no far end otherwise).
  virtual AudioProcessingStats GetStatistics(bool has_remote_tracks) {
    (void)has_remote_tracks;
    return {};
  }

 protected:
  ~AudioProcessing() override = default;
};

class AudioProcessingBuilder {
 public:
  // An echo detector of the caller's instead of the one the configuration chooses.
  AudioProcessingBuilder& SetEchoDetector(rtc::scoped_refptr<EchoDetector> echo_detector);
  // Null when the processing library is not available or does not start.
  rtc::scoped_refptr<AudioProcessing> Create();

 private:
  rtc::scoped_refptr<EchoDetector> echo_detector_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
