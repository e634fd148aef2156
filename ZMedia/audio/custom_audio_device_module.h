// The audio device module used when the application supplies the microphone audio: the media engine
// records what the application pushes and plays nothing; mixed playout audio goes to an observer.
#ifndef ZMEDIA_AUDIO_CUSTOM_AUDIO_DEVICE_MODULE_H_
#define ZMEDIA_AUDIO_CUSTOM_AUDIO_DEVICE_MODULE_H_

#include <memory>

#include "ZMedia/audio/custom_audio_device.h"
#include "api/task_queue/task_queue_factory.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_device.h"

namespace webrtc {
namespace ios_adm {

// Owns one virtual device and the AudioDeviceBuffer it works with, and forwards the engine's calls
// to them. Recording needs its calls in order: Init, RegisterAudioCallback, SetRecordingDevice,
// InitRecording, StartRecording; before Init, registering the callback or starting to record
// returns -1.
class CustomAudioDeviceModule : public AudioDeviceModule {
 public:
  // The stereo requests come before Init and are refused, so the device starts mono whatever the channel
  // counts say; the rates take effect.
  static rtc::scoped_refptr<CustomAudioDeviceModule> Create(int recording_sample_rate, size_t recording_channels,
                                                            int playout_sample_rate, size_t playout_channels,
                                                            RemoteAudioDataObserver* observer);

  CustomAudioDeviceModule();
  ~CustomAudioDeviceModule() override;

  // Replaces the observer given to Create and may be called during playout. Null ends the delivery
  // of frames while the playout thread keeps ticking.
  void setObserver(RemoteAudioDataObserver* observer);
  // Only leaves a request: the capture thread does the work at its next tick. It keeps the oldest
  // part of the pending audio, as long as asked, fades it linearly to silence and discards the
  // rest. Zero or less means 1.0 s, so at 16 kHz mono 0.5 keeps 8000 samples and 0 keeps 16000.
  void cleanSendBuffer(float seconds);
  int32_t AttachAudioBuffer();

  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override;
  int32_t RegisterAudioCallback(AudioTransport* audio_callback) override;
  int32_t GetCaptureAudioLevel() const override { return -1; }

  int32_t SetPlayoutSampleRate(uint32_t sample_rate) override;
  int32_t SetRecordingSampleRate(uint32_t sample_rate) override;
  // Takes 16-bit samples already in the recording format. An odd last byte is dropped, so 321
  // bytes give 160 samples. Nothing is kept unless recording runs.
  void sendAudioCustomData(void* data, size_t bytes) override;
  // Takes audio in the caller's own format and converts it to the recording format. The count is
  // per channel, not the total; an unsupported rate or channel count drops the whole push.
  void sendAudioCustomData(const void* data, size_t samples_per_channel, size_t channels,
                           uint32_t sample_rate) override;

  int32_t Init() override;
  // Does not end a running capture thread, which goes on using the audio buffer; a following Init
  // therefore has to keep that buffer.
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;

  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  // Also discards the audio still pending, so a restart begins empty.
  int32_t StopRecording() override;
  bool Recording() const override;

  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  // The volume and mute calls fail without writing through their pointers, so a caller must check
  // the result before reading the value.
  int32_t SpeakerVolumeIsAvailable(bool*) override { return -1; }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool*) override { return -1; }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool*) override { return -1; }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool*) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool*) override { return -1; }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool*) const override { return -1; }

  int32_t StereoPlayoutIsAvailable(bool*) const override { return -1; }
  // Accepted after Init and until the first InitPlayout; StopPlayout does not open it again.
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool*) const override { return -1; }
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;

  int32_t PlayoutDelay(uint16_t* delay_ms) const override;

  bool BuiltInAECIsAvailable() const override { return false; }
  bool BuiltInAGCIsAvailable() const override { return false; }
  bool BuiltInNSIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return -1; }
  int32_t EnableBuiltInAGC(bool) override { return -1; }
  int32_t EnableBuiltInNS(bool) override { return -1; }
  int32_t GetPlayoutUnderrunCount() const override { return -1; }

  // Both pointers stay owned by the module and must not outlive it. The device can be read before
  // Init.
  CustomAudioDevice* device() { return device_.get(); }
  AudioDeviceBuffer* audio_buffer() { return audio_buffer_.get(); }

 private:
  bool initialized_ = false;
  std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  std::unique_ptr<AudioDeviceBuffer> audio_buffer_;
  // Declared last so that it is destroyed first, while the buffer its threads use and the task
  // queue factory still exist.
  std::unique_ptr<CustomAudioDevice> device_;
};

}  // namespace ios_adm
}  // namespace webrtc

#endif  // ZMEDIA_AUDIO_CUSTOM_AUDIO_DEVICE_MODULE_H_
