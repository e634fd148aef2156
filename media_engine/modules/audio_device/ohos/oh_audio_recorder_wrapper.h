// The layer over the platform's stream builder and capturer for the recorder.
#ifndef MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_RECORDER_WRAPPER_H_
#define MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_RECORDER_WRAPPER_H_

#include <cstdint>

#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/audio_device/ohos/audio_common.h"
#include "ohaudio/native_audiocapturer.h"
#include "ohaudio/native_audiostreambuilder.h"

namespace webrtc {

// Takes what the platform callbacks deliver. The wrapper calls it directly from those callbacks,
// so slow work here holds up the platform's caller.
class OHAudioRecorderObserverInterface {
 public:
  // audio_data is the platform's own buffer, passed on without a copy, so take what is needed
  // before returning.
  virtual int32_t OnDataCallback(const void* audio_data, int32_t length) = 0;
  virtual int32_t OnErrorCallback(int32_t error) = 0;
  virtual ~OHAudioRecorderObserverInterface() = default;
};

}  // namespace webrtc

// The destructor just logs. The owner has to call Stop or Release first, or an open stream would
// keep a pointer to a destroyed object.
class OHAudioRecorderWrapper {
 public:
  static constexpr int32_t kDirectionInput = 2;

  OHAudioRecorderWrapper(const webrtc::AudioParameters& audio_parameters, int32_t direction,
                         webrtc::OHAudioRecorderObserverInterface* observer);
  ~OHAudioRecorderWrapper();

  bool Init();
  bool Start();
  bool Stop();
  // Releases a capturer that was created but is not running.
  void Release();
  // The nominal length of one burst at the granted rate, not a measured delay.
  double EstimateLatencyMillis() const;
  int32_t xrun_count() const { return 0; }
  int32_t device_id() const { return 0; }
  void ClearInputStream(const void* audio_data, int32_t length);
  bool IncreaseBufferSize();
  const webrtc::AudioParameters& audio_parameters() const { return audio_parameters_; }
  // Null before Init and after the stream was closed; the wrapper keeps ownership.
  OH_AudioCapturer* capturer() const { return capturer_; }

 private:
  // Static, to fit the platform's C function pointers; the object arrives as user_data.
  static int32_t OnReadData(OH_AudioCapturer* capturer, void* user_data, void* buffer, int32_t length);
  static int32_t OnError(OH_AudioCapturer* capturer, void* user_data, OH_AudioStream_Result error);

  void SetStreamConfiguration(OH_AudioStreamBuilder* builder);
  bool OpenStream(OH_AudioStreamBuilder* builder);
  bool VerifyStreamConfiguration();
  // Rate, channels, format and latency mode as the platform granted them.
  webrtc::GrantedStreamFormat Granted() const;
  void CloseStream();
  void LogStreamState();

  // A copy, so the caller's parameters need not outlive the wrapper.
  const webrtc::AudioParameters audio_parameters_;
  const int32_t direction_;
  // Not owned; it has to outlive the open stream.
  webrtc::OHAudioRecorderObserverInterface* const observer_;
  OH_AudioCapturer* capturer_ = nullptr;
  // A fixed assumption behind the latency estimate, not a value read from the platform.
  const int32_t frames_per_burst_ = 240;
};

#endif  // MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_RECORDER_WRAPPER_H_
