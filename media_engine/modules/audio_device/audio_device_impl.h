// The platform audio device module: owns the AudioDeviceBuffer and one platform device, checks its own
// initialised state and forwards.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_

#include <memory>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/audio_device_generic.h"
#include "modules/audio_device/include/audio_device.h"

namespace webrtc {

// A new object goes through CheckPlatform(), CreatePlatformSpecificObjects() and
// AttachAudioBuffer(), which CreateForTest() runs in that order. After that Init() opens the
// guarded methods and Terminate() closes them. The factory wraps the class in RefCountedObject, so
// a module is released by dropping references and not by deleting it.
class AudioDeviceModuleImpl : public AudioDeviceModuleForTest {
 public:
  enum PlatformType { kPlatformNotSupported = 0, kPlatformOhos = 7 };

  // Null when the layer is refused or a step fails; no half-built module gets out.
  static rtc::scoped_refptr<AudioDeviceModuleForTest> CreateForTest(AudioLayer audio_layer,
                                                                    TaskQueueFactory* task_queue_factory);

  AudioDeviceModuleImpl(AudioLayer audio_layer, TaskQueueFactory* task_queue_factory);
  ~AudioDeviceModuleImpl() override;

  // Setup steps for CreateForTest(). Running CreatePlatformSpecificObjects() again would replace
  // the device with one that has neither the buffer nor the callbacks given to the old one.
  int32_t CheckPlatform();
  int32_t CreatePlatformSpecificObjects();
  int32_t AttachAudioBuffer();

  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override;
  int32_t RegisterAudioCallback(AudioTransport* audio_callback) override;
  void RegisterAudioEventCallback(AudioDeviceEventCallback* callback) override;
  int32_t GetCaptureAudioLevel() const override;
  // The test wave file plays through the registered transport in place of the received mix; its end stops it.
  int32_t startPlayTestWaveFile(const std::string& path, std::function<void(int, int)> callback) override;
  int32_t stopPlayTestWaveFile() override;
  int32_t setAudioDeviceChangeCallback(std::function<void()> callback) override;

  // Rates cannot be changed through the module: both setters ignore the value and return -1,
  // initialised or not.
  int32_t SetPlayoutSampleRate(uint32_t) override { return -1; }
  int32_t SetRecordingSampleRate(uint32_t) override { return -1; }
  // Custom data is dropped without a sign to the caller.
  void sendAudioCustomData(void*, size_t) override {}

  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  void SetIsVirtualDevice() override;
  int32_t GetPlayoutDevices(std::vector<AudioDeviceNameInfo>* devices) override;
  int32_t GetRecordingDevices(std::vector<AudioDeviceNameInfo>* devices) override;
  std::string GetLastErrorInfo() override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;

  void SetDeviceChangeCallback(std::function<void()> callback) override;
  int32_t GetCurPlayoutDevice() override;

  int32_t PlayoutIsAvailable(bool* available) override;
  // Playout goes through Init(), InitPlayout() and StartPlayout(); SetStereoPlayout() fits only
  // between the first two.
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  // With a null pointer the volume getters only report whether the device could answer.
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* max_volume) const override;
  int32_t MinSpeakerVolume(uint32_t* min_volume) const override;

  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* max_volume) const override;
  int32_t MinMicrophoneVolume(uint32_t* min_volume) const override;

  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;

  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;

  int32_t PlayoutDelay(uint16_t* delay_ms) const override;

  bool BuiltInAECIsAvailable() const override;
  bool BuiltInAGCIsAvailable() const override;
  bool BuiltInNSIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;
  int32_t GetPlayoutUnderrunCount() const override;

  // Part of the test interface that this module does not support: no stream is restarted, no rate
  // is changed, and -1 comes back.
  int RestartPlayoutInternally() override { return -1; }
  int RestartRecordingInternally() override { return -1; }
  int SetPlayoutSampleRateForTest(uint32_t) override { return -1; }
  int SetRecordingSampleRateForTest(uint32_t) override { return -1; }

  // Direct access past the initialised check. The pointer belongs to the module and is valid only
  // as long as a reference to the module is held.
  AudioDeviceBuffer* GetAudioDeviceBuffer() { return &audio_device_buffer_; }
  // Null until CreatePlatformSpecificObjects() has succeeded; the module keeps ownership.
  AudioDeviceGeneric* audio_device() { return audio_device_.get(); }
  int32_t platform_type() const { return platform_type_; }

 private:
  // The layer asked for, fixed at construction; it decides which device is created, while
  // ActiveAudioLayer() reports what the device says.
  const AudioLayer audio_layer_;
  // Stays kPlatformNotSupported until CheckPlatform() runs.
  int32_t platform_type_ = kPlatformNotSupported;
  // True from a successful Init() to a successful Terminate(); a failed Terminate() leaves it
  // true.
  bool initialized_ = false;
  // Declared before audio_device_, and that order matters: members are destroyed in reverse, so
  // the device, which was given this buffer's address, goes first. Swapping the two would leave
  // the device with a dead buffer while its destructor runs.
  AudioDeviceBuffer audio_device_buffer_;
  std::unique_ptr<AudioDeviceGeneric> audio_device_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_
