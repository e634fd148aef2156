// A device with nothing behind it: initialisation succeeds, queries report nothing available and every
// operation that would need a device fails.
#ifndef MODULES_AUDIO_DEVICE_DUMMY_AUDIO_DEVICE_DUMMY_H_
#define MODULES_AUDIO_DEVICE_DUMMY_AUDIO_DEVICE_DUMMY_H_

#include "modules/audio_device/audio_device_generic.h"

namespace webrtc {

// Holds no state, so the answers do not depend on the order of the calls. Where a method fails it
// returns -1 and leaves its reference parameter unwritten, so a caller must look at the return
// code before using the value.
class AudioDeviceDummy : public AudioDeviceGeneric {
 public:
  ~AudioDeviceDummy() override = default;

  // The layer argument keeps whatever the caller put there.
  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer&) const override { return -1; }
  // Succeeds so that a module can run through its normal start-up on a machine without audio
  // hardware.
  InitStatus Init() override { return InitStatus::OK; }
  int32_t Terminate() override { return 0; }
  // True even before Init() and after Terminate(), since there is nothing to set up or tear down.
  bool Initialized() const override { return true; }
  // -1 reports a failed query, which differs from 0, a successful query that found no devices.
  int16_t PlayoutDevices() override { return -1; }
  int16_t RecordingDevices() override { return -1; }
  int32_t PlayoutDeviceName(uint16_t, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override { return -1; }
  int32_t RecordingDeviceName(uint16_t, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override {
    return -1;
  }
  int32_t SetPlayoutDevice(uint16_t) override { return -1; }
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(uint16_t) override { return -1; }
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }
  int32_t PlayoutIsAvailable(bool&) override { return -1; }
  int32_t InitPlayout() override { return -1; }
  bool PlayoutIsInitialized() const override { return false; }
  int32_t RecordingIsAvailable(bool&) override { return -1; }
  int32_t InitRecording() override { return -1; }
  bool RecordingIsInitialized() const override { return false; }
  int32_t StartPlayout() override { return -1; }
  // Unlike the start, stopping succeeds: nothing is ever running, so the requested state already
  // holds and shutdown code need not treat it as an error.
  int32_t StopPlayout() override { return 0; }
  bool Playing() const override { return false; }
  int32_t StartRecording() override { return -1; }
  // Succeeds for the same reason as StopPlayout().
  int32_t StopRecording() override { return 0; }
  bool Recording() const override { return false; }
  int32_t InitSpeaker() override { return -1; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t InitMicrophone() override { return -1; }
  bool MicrophoneIsInitialized() const override { return false; }
  // This and the other availability queries fail rather than answer "no", so the bool must not be
  // read as a result.
  int32_t SpeakerVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool&) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool&) const override { return -1; }
  int32_t StereoPlayoutIsAvailable(bool&) override { return -1; }
  int32_t SetStereoPlayout(bool) override { return -1; }
  int32_t StereoPlayout(bool&) const override { return -1; }
  int32_t StereoRecordingIsAvailable(bool&) override { return -1; }
  int32_t SetStereoRecording(bool) override { return -1; }
  int32_t StereoRecording(bool&) const override { return -1; }
  int32_t PlayoutDelay(uint16_t&) const override { return -1; }
  // The buffer is neither stored nor given a format, so no audio is pulled from it or delivered to
  // it through this device.
  void AttachAudioBuffer(AudioDeviceBuffer*) override {}
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_DUMMY_AUDIO_DEVICE_DUMMY_H_
