// One platform device behind an audio device module. The module checks its own state and forwards here.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_defines.h"

namespace webrtc {

class AudioDeviceBuffer;

// A device has to supply the pure virtual methods; those with a body are optional, and their
// defaults stand for an absent feature. Many results come back through reference arguments, and
// AudioDeviceModuleImpl tests those getters for exactly -1, so any other return value counts as
// success there.
class AudioDeviceGeneric {
 public:
  // The values double as histogram samples, so an existing number must keep its meaning;
  // NUM_STATUSES is no status but the exclusive upper bound and has to stay one above the last.
  enum class InitStatus { OK = 0, PLAYOUT_ERROR = 1, RECORDING_ERROR = 2, OTHER_ERROR = 3, NUM_STATUSES = 4 };

  virtual ~AudioDeviceGeneric() = default;

  virtual int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const = 0;  // NOLINT

  // AudioDeviceModuleImpl opens its guarded methods only when this returns OK; after any other
  // status the next Init() on the module calls it again.
  virtual InitStatus Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual void SetIsVirtualDevice() {}
  virtual int32_t setAudioDeviceChangeCallback(std::function<void()> callback) {
    (void)callback;
    return 0;
  }
  // The default reports 0 but leaves the vector as it was, so a caller cannot take 0 as proof that
  // the list was filled.
  virtual int32_t GetPlayoutDevices(std::vector<AudioDeviceNameInfo>* devices) {
    (void)devices;
    return 0;
  }
  virtual int32_t GetRecordingDevices(std::vector<AudioDeviceNameInfo>* devices) {
    (void)devices;
    return 0;
  }
  virtual std::string GetLastErrorInfo() { return std::string(); }

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  // AudioDeviceModuleImpl turns away a null name before calling this but hands guid on as given,
  // null included.
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) = 0;

  virtual int32_t PlayoutIsAvailable(bool& available) = 0;  // NOLINT
  // The module calls this only while PlayoutIsInitialized() is false, and counts only 0 as success
  // in its metrics.
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool& available) = 0;  // NOLINT
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  // By the time the module calls this it has already started the shared buffer; any non-zero
  // result makes it stop that buffer again.
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool& available) = 0;  // NOLINT
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t& volume) const = 0;          // NOLINT
  virtual int32_t MaxSpeakerVolume(uint32_t& max_volume) const = 0;  // NOLINT
  virtual int32_t MinSpeakerVolume(uint32_t& min_volume) const = 0;  // NOLINT

  virtual int32_t MicrophoneVolumeIsAvailable(bool& available) = 0;  // NOLINT
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t& volume) const = 0;          // NOLINT
  virtual int32_t MaxMicrophoneVolume(uint32_t& max_volume) const = 0;  // NOLINT
  virtual int32_t MinMicrophoneVolume(uint32_t& min_volume) const = 0;  // NOLINT

  virtual int32_t SpeakerMuteIsAvailable(bool& available) = 0;  // NOLINT
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool& enabled) const = 0;            // NOLINT
  virtual int32_t MicrophoneMuteIsAvailable(bool& available) = 0;  // NOLINT
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool& enabled) const = 0;  // NOLINT

  virtual int32_t StereoPlayoutIsAvailable(bool& available) = 0;  // NOLINT
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool& enabled) const = 0;           // NOLINT
  virtual int32_t StereoRecordingIsAvailable(bool& available) = 0;  // NOLINT
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool& enabled) const = 0;  // NOLINT

  virtual int32_t PlayoutDelay(uint16_t& delay_ms) const = 0;  // NOLINT

  // The three effects default to absent: the query says false and the matching Enable call fails
  // with -1, so a device that overrides one of a pair needs to override the other.
  virtual bool BuiltInAECIsAvailable() const { return false; }
  virtual bool BuiltInAGCIsAvailable() const { return false; }
  virtual bool BuiltInNSIsAvailable() const { return false; }
  virtual int32_t EnableBuiltInAEC(bool enable) {
    (void)enable;
    return -1;
  }
  virtual int32_t EnableBuiltInAGC(bool enable) {
    (void)enable;
    return -1;
  }
  virtual int32_t EnableBuiltInNS(bool enable) {
    (void)enable;
    return -1;
  }
  // The default -1 keeps a device that does not count underruns apart from one that has had none.
  virtual int32_t GetPlayoutUnderrunCount() const { return -1; }

  virtual void SetDeviceChangeCallback(std::function<void()> callback) { (void)callback; }
  virtual int32_t GetCurPlayoutDevice() { return -1; }

  // The factory calls this once the device exists and before the module is handed out, hence
  // before Init(). The buffer stays the module's property and outlives the device, so an
  // implementation may keep the pointer but must not delete it.
  virtual void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) = 0;
  virtual void ReservedExtension() {}
  virtual void RegisterAudioEventCallback(AudioDeviceEventCallback* callback) { (void)callback; }
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
