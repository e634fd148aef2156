// The engine's audio device module: records the microphone and plays out received audio through one
// platform device, and carries this system's extensions (device lists, device-change callbacks, capture
// level, test wave files, sample-rate setters and application-pushed PCM).
#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class TaskQueueFactory;

// Pure virtual methods must be supplied by each concrete module, while the others have defaults
// that a module overrides if it supports them. Under the common C++ ABIs the order of virtual
// declarations fixes the vtable layout, so adding, moving or removing one, reserved entries
// included, means rebuilding all code compiled against this header.
class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  // Values count up from 0 to 12, and the comment on Create refers to layers by number. An entry
  // inserted in the middle would shift those after it, so a new layer belongs at the end.
  enum AudioLayer {
    kPlatformDefaultAudio = 0,
    kWindowsCoreAudio,
    kWindowsCoreAudio2,
    kLinuxAlsaAudio,
    kLinuxPulseAudio,
    kAndroidJavaAudio,
    kAndroidOpenSLESAudio,
    kAndroidJavaInputAndOpenSLESOutputAudio,
    kAndroidAAudioAudio,
    kAndroidJavaInputAndAAudioOutputAudio,
    kTonaroAudio,
    kOhosAudio,
    kDummyAudio,
  };

  // Both values are negative, so they cannot equal a uint16_t device index.
  enum WindowsDeviceType { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };

  // Layer 0 builds the platform device, 12 the dummy one; 2 and every other layer give null.
  static rtc::scoped_refptr<AudioDeviceModule> Create(AudioLayer audio_layer,
                                                      TaskQueueFactory* task_queue_factory);

  virtual int32_t ActiveAudioLayer(AudioLayer* audio_layer) const = 0;
  virtual int32_t RegisterAudioCallback(AudioTransport* audio_callback) = 0;

  // The default discards the pointer, so a module that reports no events need not override it.
  virtual void RegisterAudioEventCallback(AudioDeviceEventCallback* callback) { (void)callback; }
  virtual void ReservedExtension1() {}
  // The default of -1 lies outside the 0 to 127 range of real levels and matches what
  // AudioTransport returns before its first measurement.
  virtual int32_t GetCaptureAudioLevel() const { return -1; }

  // Test wave files: play one file to the speaker instead of the received mix, or record the microphone
  // to a file.
  virtual int32_t startPlayTestWaveFile(const std::string& path, std::function<void(int, int)> callback) {
    (void)path;
    (void)callback;
    // The default drops the callback and still returns 0, so a result of 0 alone does not tell a
    // caller that a file is playing or that the callback will run.
    return 0;
  }
  virtual int32_t stopPlayTestWaveFile() { return 0; }
  virtual int32_t startRecordTestWaveFile(const std::string& path, std::function<void(int)> callback) {
    (void)path;
    (void)callback;
    // As with playing, 0 from this default does not mean that a recording has begun. The callback
    // here takes one int, where the one for playing takes two.
    return 0;
  }
  virtual int32_t stopRecordTestWaveFile() { return 0; }

  // Separate from SetDeviceChangeCallback, which takes the same kind of callback but returns no
  // status. The defaults of both drop it, and overriding one does not affect the other.
  virtual int32_t setAudioDeviceChangeCallback(std::function<void()> callback) {
    (void)callback;
    return 0;
  }
  virtual int32_t ReservedExtension2() { return 0; }

  // Used by the application-fed module; the platform module refuses the rates and ignores the data.
  virtual int32_t SetPlayoutSampleRate(uint32_t sample_rate) = 0;
  virtual int32_t SetRecordingSampleRate(uint32_t sample_rate) = 0;
  // Neither rate nor channel count travels with this overload, so the bytes must already be in the
  // format the module expects. A subclass that declares just one of the two overloads hides the
  // other for calls made through the subclass type.
  virtual void sendAudioCustomData(void* data, size_t bytes) = 0;

  // The usual WebRTC order is Init, then device selection, then InitPlayout or InitRecording, then
  // the matching Start call; Terminate comes after both directions have stopped.
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual void SetIsVirtualDevice() {}
  // The default leaves the list untouched and returns 0. That agrees with AppendPreferredDevices,
  // which returns 0 when it obtained no list and 1 when it did, and which appends without clearing
  // earlier entries.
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
  // Array parameters decay to pointers, so the compiler does not check the sizes. Callers must
  // pass full buffers of kAdmMaxDeviceNameSize and kAdmMaxGuidSize bytes.
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  // A plain int argument selects this overload, since an int does not convert implicitly to an
  // enum. An int of -1 would therefore arrive as index 65535; pass the WindowsDeviceType constant
  // to reach the other overload.
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;

  virtual void SetDeviceChangeCallback(std::function<void()> callback) { (void)callback; }
  virtual int32_t ReservedExtension3() { return 0; }
  virtual int32_t GetCurPlayoutDevice() { return 0; }

  // The answer comes back through the pointer and the return value carries the status, so check
  // the status before reading the flag.
  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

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

  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  // The level is written through the pointer, unlike AudioOutput::SpeakerVolume, which returns the
  // level itself. A module that forwards to an AudioOutput has to translate between the two forms.
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* max_volume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* min_volume) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* max_volume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* min_volume) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;
  virtual void ReservedExtension4() {}

  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;
  // This entry and the next two return -1, while ReservedExtension2 and ReservedExtension3 return
  // 0; keep the values, as a caller can observe them.
  virtual int32_t ReservedExtension5() { return -1; }
  virtual int32_t ReservedExtension6() { return -1; }
  virtual int32_t ReservedExtension7() { return -1; }

  virtual int32_t PlayoutDelay(uint16_t* delay_ms) const = 0;

  // Query these before calling the matching Enable method. AudioInput has counterparts for echo
  // cancellation and noise suppression but none for gain control.
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual bool BuiltInAGCIsAvailable() const = 0;
  virtual bool BuiltInNSIsAvailable() const = 0;
  virtual void ReservedExtension8() {}
  virtual void ReservedExtension9() {}
  virtual void ReservedExtension10() {}
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual int32_t EnableBuiltInAGC(bool enable) = 0;
  virtual int32_t EnableBuiltInNS(bool enable) = 0;

  virtual int32_t GetPlayoutUnderrunCount() const = 0;

  // Application PCM with its own format (interleaved 16-bit samples). A module that takes pushed audio
  // converts it to its recording format; the default hands it on as bytes.
  virtual void sendAudioCustomData(const void* data, size_t samples_per_channel, size_t channels,
                                   uint32_t sample_rate) {
    (void)sample_rate;
    // Converts frames to bytes: 480 frames of 2 channels give 480 * 2 * 2 = 1920 bytes. The const
    // is cast away just to fit the other overload, so an override of that one must not write
    // through the pointer.
    sendAudioCustomData(const_cast<void*>(data), samples_per_channel * channels * sizeof(int16_t));
  }

 protected:
  // Protected, so holders cannot delete a module through this type; its lifetime ends through the
  // reference count.
  ~AudioDeviceModule() override = default;
};

// Operations only tests of the media engine use.
class AudioDeviceModuleForTest : public AudioDeviceModule {
 public:
  // These are declared on the derived class, so code holding an AudioDeviceModule pointer cannot
  // call them without a cast.
  virtual int RestartPlayoutInternally() = 0;
  virtual int RestartRecordingInternally() = 0;
  virtual int SetPlayoutSampleRateForTest(uint32_t sample_rate) = 0;
  virtual int SetRecordingSampleRateForTest(uint32_t sample_rate) = 0;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
