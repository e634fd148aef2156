// Captures the microphone through a platform capturer: each platform delivery goes through a
// FineAudioBuffer, which hands 10 ms chunks with the recording delay to the AudioDeviceBuffer.
#ifndef MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_RECORDER_H_
#define MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_RECORDER_H_

#include <memory>

#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/audio_device/ohos/audio_common.h"
#include "modules/audio_device/ohos/oh_audio_recorder_wrapper.h"

namespace webrtc {

class FineAudioBuffer;

// Implements the wrapper's observer interface itself, so the platform callbacks that the wrapper
// receives can end in OnDataCallback and OnErrorCallback here.
class OHAudioRecorder final : public AudioInput, public OHAudioRecorderObserverInterface {
 public:
  explicit OHAudioRecorder(const AudioParameters& audio_parameters);
  // Has to be defined where FineAudioBuffer is a complete type, because the unique_ptr member
  // deletes one and this header just forward-declares it.
  ~OHAudioRecorder() override;

  int Init() override;
  int Terminate() override;
  int InitRecording() override;
  bool RecordingIsInitialized() const override;
  int StartRecording() override;
  int StopRecording() override;
  bool Recording() const override;
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) override;
  bool EchoCancellerSupported() const override { return false; }
  bool NoiseSuppressorSupported() const override { return false; }
  int EnableBuiltInAEC(bool enable) override;
  int EnableBuiltInNS(bool enable) override;

  // The wrapper hands the return value straight back to the platform as the result of its read
  // callback.
  int32_t OnDataCallback(const void* audio_data, int32_t length) override;
  int32_t OnErrorCallback(int32_t error) override;

  OHAudioRecorderWrapper* wrapper() { return &wrapper_; }
  // Null as long as no buffer has been made. The recorder keeps ownership, so the pointer must not
  // outlive it.
  const FineAudioBuffer* fine_audio_buffer() const { return fine_audio_buffer_.get(); }

 private:
  // Declared before fine_audio_buffer_, so it is destroyed after that buffer.
  OHAudioRecorderWrapper wrapper_;
  // A raw pointer that starts null; the recorder does not delete it through this member.
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
  bool initialized_ = false;
  bool recording_ = false;
  std::unique_ptr<FineAudioBuffer> fine_audio_buffer_;
  int32_t overflow_count_ = 0;
  double latency_millis_ = 0;
  bool first_data_callback_ = true;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_RECORDER_H_
