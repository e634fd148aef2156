// Plays the engine's mixed received audio through a platform renderer: each platform data request is
// answered through a FineAudioBuffer, which pulls 10 ms chunks from the AudioDeviceBuffer.
#ifndef MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_PLAYER_H_
#define MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_PLAYER_H_

#include <functional>
#include <memory>
#include <mutex>

#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/audio_device/ohos/audio_common.h"
#include "modules/audio_device/ohos/oh_audio_player_wrapper.h"

namespace webrtc {

// A forward declaration is enough for the unique_ptr member because the destructor is defined in
// the .cc file, where the type is complete.
class FineAudioBuffer;

// Serves two callers: the engine through AudioOutput, and the wrapper through the observer
// interface. The wrapper holds a pointer to this object, so the player must stay at one address
// for its whole life.
class OHAudioPlayer final : public AudioOutput, public OHAudioPlayerObserverInterface {
 public:
  explicit OHAudioPlayer(const AudioParameters& audio_parameters);
  ~OHAudioPlayer() override;

  int Init() override;
  int Terminate() override;
  int InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int StartPlayout() override;
  int StopPlayout() override;
  bool Playing() const override;
  int SpeakerVolumeIsAvailable(bool& available) override;  // NOLINT
  int SetSpeakerVolume(uint32_t volume) override;
  int SpeakerVolume() const override;
  int MaxSpeakerVolume() const override;
  int MinSpeakerVolume() const override;
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) override;
  int GetPlayoutUnderrunCount() override { return 0; }

  int32_t OnDataCallback(void* audio_data, int32_t length) override;
  int32_t OnErrorCallback(int32_t error) override;
  int32_t OnDeviceChange() override;

  void SetDeviceChangeCallback(std::function<void()> callback);
  OHAudioPlayerWrapper* wrapper() { return &wrapper_; }
  double latency_millis() const { return latency_millis_; }

 private:
  // Guards the replacement of fine_audio_buffer_ against a data request that is using it.
  std::mutex data_lock_;
  OHAudioPlayerWrapper wrapper_;
  std::unique_ptr<FineAudioBuffer> fine_audio_buffer_;
  int32_t underrun_count_ = 0;
  bool first_data_callback_ = true;
  // Not owned; set by AttachAudioBuffer and null before that.
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
  // True while a renderer is held, whether it runs or not; playing_ is set only on top of it.
  bool initialized_ = false;
  bool playing_ = false;
  std::mutex callback_lock_;
  std::function<void()> device_change_callback_;
  // Milliseconds, refreshed by each data request; 0 before the first.
  double latency_millis_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_PLAYER_H_
