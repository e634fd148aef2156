// The engine's audio processing module: echo cancellation (the capture stream against the render stream),
// noise suppression, gain control, high-pass filtering and voice detection on 10 ms frames.
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_

#include <cstdint>

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class AudioFrame;

// Told by the howling detector, on an audio thread, when it finds acoustic feedback (true) or sees it end.
class AudioProcessObserver {
 public:
  virtual ~AudioProcessObserver() = default;
  virtual void OnHowlingDetected(bool howling) = 0;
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
      enum SuppressionLevel { kLow, kModerate, kHigh };
      SuppressionLevel suppression_level = kModerate;
    } echo_canceller;

    struct NoiseSuppression {
      bool enabled = false;
      enum Level { kLow, kModerate, kHigh, kVeryHigh };
      Level level = kModerate;
    } noise_suppression;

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
    } gain_controller1;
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

  // The howling detector's switch and its one observer (null: none). Once SetAudioProcessObserver returns,
  // the observer it replaced is never called again, so that one may be destroyed.
  virtual void EnableHowlingDetect(bool enable) { (void)enable; }
  virtual void SetAudioProcessObserver(AudioProcessObserver* observer) { (void)observer; }

 protected:
  ~AudioProcessing() override = default;
};

class AudioProcessingBuilder {
 public:
  // Null when the processing library is not available or does not start.
  rtc::scoped_refptr<AudioProcessing> Create();
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
