// The platform device: one recorder and one player, each device operation routed to the side it concerns;
// operations the platform does not support answer with fixed values so the engine's start-up runs
// unchanged. Also answers the preferred-device queries through the platform's routing manager.
#ifndef MODULES_AUDIO_DEVICE_OHOS_AUDIO_DEVICE_TEMPLATE_H_
#define MODULES_AUDIO_DEVICE_OHOS_AUDIO_DEVICE_TEMPLATE_H_

#include <functional>
#include <string>
#include <vector>

#include "modules/audio_device/audio_device_generic.h"
#include "ohaudio/native_audio_manager.h"
#include "ohaudio/native_audio_routing_manager.h"
#include "rtc_base/logging.h"

namespace webrtc {

// Appends one record per readable descriptor of the platform's preferred devices; 1 when the query
// itself succeeded.
int32_t AppendPreferredDevices(OH_AudioRoutingManager* routing_manager, bool output,
                               std::vector<AudioDeviceNameInfo>* devices);

// Both type arguments must supply the members called on them here: OutputType the playout calls
// plus a wrapper() that has SetPlayoutDevice and output_route, InputType the recording calls. Init
// prepares the two sides and leaves the streams closed; a stream is opened later by InitPlayout or
// InitRecording and then run by the matching start call. The two sides run independently, so
// playout can start or stop without touching recording.
template <class InputType, class OutputType>
class AudioDeviceTemplate : public AudioDeviceGeneric {
 public:
  // The same parameters go to both sides, so playout and recording ask for the same rate and
  // channel count. The routing manager stays null until Init fetches it.
  AudioDeviceTemplate(AudioDeviceModule::AudioLayer audio_layer, const AudioParameters& parameters)
      : audio_layer_(audio_layer), output_(parameters), input_(parameters) {
    RTC_LOG(LS_INFO) << "AudioDeviceTemplate";
  }

  ~AudioDeviceTemplate() override { RTC_LOG(LS_INFO) << "~AudioDeviceTemplate"; }

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const override {
    RTC_LOG(LS_INFO) << "ActiveAudioLayer";
    audio_layer = audio_layer_;
    return 0;
  }

  // Failures are treated in two ways. Without the platform managers the device can still play and
  // record, so those errors are logged and the start goes on; a player or recorder that fails ends
  // the call with an error naming that side, and initialized_ is not set.
  InitStatus Init() override {
    RTC_LOG(LS_INFO) << "Init";
    OH_AudioCommon_Result r = OH_GetAudioManager(&audio_manager_);
    if (r != AUDIOCOMMON_RESULT_SUCCESS)
      RTC_LOG(LS_ERROR) << "OH_GetAudioManager Init Failed:" << r;
    r = OH_AudioManager_GetAudioRoutingManager(&routing_manager_);
    if (r != AUDIOCOMMON_RESULT_SUCCESS) {
      RTC_LOG(LS_ERROR) << "OH_AudioManager_GetAudioRoutingManager Init Failed:" << r;
      // A failed call may have left something in the pointer, so it is reset and the device
      // queries get a plain null.
      routing_manager_ = nullptr;
    }
    if (output_.Init() != 0)
      return InitStatus::PLAYOUT_ERROR;
    if (input_.Init() != 0) {
      // The player was initialized first, so it is undone here; otherwise a failed Init would
      // leave one side prepared while Initialized() is still false.
      output_.Terminate();
      return InitStatus::RECORDING_ERROR;
    }
    initialized_ = true;
    return InitStatus::OK;
  }

  // Takes the sides down in the opposite order to Init. The manager pointers are kept, so device
  // queries after this call still receive the last routing manager.
  int32_t Terminate() override {
    RTC_LOG(LS_INFO) << "Terminate";
    int32_t err = input_.Terminate();
    // The OR keeps a failure from either side: -1 and 0 give -1, and the result is 0 only when
    // both sides return 0. The player is terminated even when the recorder has failed.
    err |= output_.Terminate();
    initialized_ = false;
    return err;
  }

  // Tells whether Init has succeeded since the last Terminate; it says nothing about open streams,
  // which PlayoutIsInitialized and RecordingIsInitialized report.
  bool Initialized() const override {
    RTC_LOG(LS_INFO) << "Initialized";
    return initialized_;
  }

  // Records are appended, so entries already in the vector stay; a caller that wants a fresh list
  // must clear it first. The flag picks the output side here and the input side in
  // GetRecordingDevices.
  int32_t GetPlayoutDevices(std::vector<AudioDeviceNameInfo>* devices) override {
    return AppendPreferredDevices(routing_manager_, true, devices);
  }
  int32_t GetRecordingDevices(std::vector<AudioDeviceNameInfo>* devices) override {
    return AppendPreferredDevices(routing_manager_, false, devices);
  }

  // A fixed count that does not come from the routing manager, so it can differ from the number of
  // records GetPlayoutDevices appends.
  int16_t PlayoutDevices() override {
    RTC_LOG(LS_INFO) << "PlayoutDevices";
    return 1;
  }
  int16_t RecordingDevices() override {
    RTC_LOG(LS_INFO) << "RecordingDevices";
    return 1;
  }
  int32_t PlayoutDeviceName(uint16_t, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override {
    RTC_LOG(LS_INFO) << "PlayoutDeviceName";
    RTC_LOG(LS_INFO) << "should nerver be called";
    return -1;
  }
  int32_t RecordingDeviceName(uint16_t, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override {
    RTC_LOG(LS_INFO) << "RecordingDeviceName";
    RTC_LOG(LS_INFO) << "should nerver be called";
    return -1;
  }
  // Goes straight to the wrapper, which maps the index to a route and keeps it; it can be called
  // before a stream exists because it needs no renderer.
  int32_t SetPlayoutDevice(uint16_t index) override { return output_.wrapper()->SetPlayoutDevice(index); }
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) override {
    RTC_LOG(LS_INFO) << "SetPlayoutDevice";
    RTC_LOG(LS_INFO) << "should nerver be called";
    return -1;
  }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) override {
    RTC_LOG(LS_INFO) << "SetRecordingDevice";
    RTC_LOG(LS_INFO) << "should nerver be called";
    return -1;
  }

  // Answered without asking the platform. A renderer that cannot be opened shows up later, as an
  // error from InitPlayout.
  int32_t PlayoutIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "PlayoutIsAvailable";
    available = true;
    return 0;
  }
  int32_t InitPlayout() override {
    RTC_LOG(LS_INFO) << "InitPlayout";
    return output_.InitPlayout();
  }
  bool PlayoutIsInitialized() const override {
    RTC_LOG(LS_INFO) << "PlayoutIsInitialized";
    return output_.PlayoutIsInitialized();
  }
  int32_t RecordingIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "RecordingIsAvailable";
    available = true;
    return 0;
  }
  int32_t InitRecording() override {
    RTC_LOG(LS_INFO) << "InitRecording";
    return input_.InitRecording();
  }
  bool RecordingIsInitialized() const override {
    RTC_LOG(LS_INFO) << "RecordingIsInitialized";
    return input_.RecordingIsInitialized();
  }

  int32_t StartPlayout() override {
    RTC_LOG(LS_INFO) << "StartPlayout";
    return output_.StartPlayout();
  }
  int32_t StopPlayout() override {
    // A player that is prepared but not started gets 0 here and stays prepared, so StartPlayout
    // can still follow; Terminate is what gives such a stream back.
    if (!Playing())
      return 0;
    RTC_LOG(LS_INFO) << "StopPlayout";
    return output_.StopPlayout();
  }
  bool Playing() const override {
    RTC_LOG(LS_INFO) << "Playing";
    return output_.Playing();
  }
  int32_t StartRecording() override {
    RTC_LOG(LS_INFO) << "StartRecording";
    return input_.StartRecording();
  }
  int32_t StopRecording() override {
    RTC_LOG(LS_INFO) << "StopRecording";
    if (!Recording())
      return 0;
    return input_.StopRecording();
  }
  bool Recording() const override { return input_.Recording(); }

  // The speaker and microphone need no preparation apart from their streams, so these calls
  // succeed at once and the matching queries answer true even before Init.
  int32_t InitSpeaker() override {
    RTC_LOG(LS_INFO) << "InitSpeaker";
    return 0;
  }
  bool SpeakerIsInitialized() const override {
    RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
    return true;
  }
  int32_t InitMicrophone() override {
    RTC_LOG(LS_INFO) << "InitMicrophone";
    return 0;
  }
  bool MicrophoneIsInitialized() const override {
    RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
    return true;
  }

  // The player answers this one, and OHAudioPlayer reports false with result 0: the query worked
  // and there is no volume control. The four volume calls below return -1 themselves and leave
  // their reference arguments unwritten.
  int32_t SpeakerVolumeIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "SpeakerVolumeIsAvailable";
    return output_.SpeakerVolumeIsAvailable(available);
  }
  int32_t SetSpeakerVolume(uint32_t) override {
    RTC_LOG(LS_INFO) << "SetSpeakerVolume";
    return -1;
  }
  int32_t SpeakerVolume(uint32_t&) const override {
    RTC_LOG(LS_INFO) << "SpeakerVolume";
    return -1;
  }
  int32_t MaxSpeakerVolume(uint32_t&) const override {
    RTC_LOG(LS_INFO) << "MaxSpeakerVolume";
    return -1;
  }
  int32_t MinSpeakerVolume(uint32_t&) const override {
    RTC_LOG(LS_INFO) << "MinSpeakerVolume";
    return -1;
  }

  int32_t MicrophoneVolumeIsAvailable(bool& available) override {
    available = false;
    return -1;
  }
  int32_t SetMicrophoneVolume(uint32_t) override { return NeverCalled("SetMicrophoneVolume"); }
  int32_t MicrophoneVolume(uint32_t&) const override { return NeverCalled("MicrophoneVolume"); }
  int32_t MaxMicrophoneVolume(uint32_t&) const override { return NeverCalled("MaxMicrophoneVolume"); }
  int32_t MinMicrophoneVolume(uint32_t&) const override { return NeverCalled("MinMicrophoneVolume"); }
  int32_t SpeakerMuteIsAvailable(bool&) override { return NeverCalled("SpeakerMuteIsAvailable"); }
  int32_t SetSpeakerMute(bool) override { return NeverCalled("SetSpeakerMute"); }
  int32_t SpeakerMute(bool&) const override { return NeverCalled("SpeakerMute"); }
  int32_t MicrophoneMuteIsAvailable(bool&) override { return NotImplemented("MicrophoneMuteIsAvailable"); }
  int32_t SetMicrophoneMute(bool) override { return NotImplemented("SetMicrophoneMute"); }
  int32_t MicrophoneMute(bool&) const override { return NotImplemented("MicrophoneMute"); }

  int32_t StereoPlayoutIsAvailable(bool&) override {
    RTC_LOG(LS_INFO) << "StereoPlayoutIsAvailable";
    return 0;
  }
  // Only the request to enable is accepted, and it changes nothing: the channel count was fixed by
  // the AudioParameters given to the constructor. Asking for false returns -1. SetStereoRecording
  // follows the same rule.
  int32_t SetStereoPlayout(bool enable) override {
    RTC_LOG(LS_INFO) << "SetStereoPlayout";
    return enable ? 0 : -1;
  }
  int32_t StereoPlayout(bool&) const override { return 0; }
  int32_t StereoRecordingIsAvailable(bool&) override {
    RTC_LOG(LS_INFO) << "StereoRecordingIsAvailable";
    return 0;
  }
  int32_t SetStereoRecording(bool enable) override {
    RTC_LOG(LS_INFO) << "SetStereoRecording";
    return enable ? 0 : -1;
  }
  int32_t StereoRecording(bool&) const override {
    RTC_LOG(LS_INFO) << "StereoRecording";
    return 0;
  }
  int32_t PlayoutDelay(uint16_t&) const override { return 0; }

  void SetDeviceChangeCallback(std::function<void()> callback) override {
    RTC_LOG(LS_INFO) << "SetDeviceChangeCallback";
    output_.SetDeviceChangeCallback(std::move(callback));
  }
  // Returns the route number last stored by SetPlayoutDevice, such as 2 or 1000, not an index into
  // the GetPlayoutDevices list. It is 0 while no device has been selected.
  int32_t GetCurPlayoutDevice() override {
    RTC_LOG(LS_INFO) << "GetCurPlayoutDevice";
    return static_cast<int32_t>(output_.wrapper()->output_route());
  }

  // Both sides share the one buffer and keep a raw pointer to it, so it must be non-null and
  // outlive their use of it. Attach it before starting: until then the sides have no
  // FineAudioBuffer and their data callbacks move no audio.
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) override {
    RTC_LOG(LS_INFO) << "AttachAudioBuffer";
    output_.AttachAudioBuffer(audio_buffer);
    input_.AttachAudioBuffer(audio_buffer);
  }

  // Gives access to the concrete side for calls the generic interface lacks. The pointer refers to
  // a member, so it is valid only as long as this device and must not be deleted.
  OutputType* output() { return &output_; }
  InputType* input() { return &input_; }

 private:
  // Static, so const and non-const overrides can share it. The name is logged first, which tells
  // in the log which operation was asked for.
  static int32_t NeverCalled(const char* name) {
    RTC_LOG(LS_INFO) << name;
    RTC_LOG(LS_INFO) << "should nerver be called";
    return -1;
  }
  // Returns the same -1 as NeverCalled; only the logged text tells the two cases apart.
  static int32_t NotImplemented(const char* name) {
    RTC_LOG(LS_INFO) << name;
    RTC_LOG(LS_INFO) << "not implemented";
    return -1;
  }

  const AudioDeviceModule::AudioLayer audio_layer_;
  // Destroyed in reverse order: the recorder first, then the player.
  OutputType output_;
  InputType input_;
  bool initialized_ = false;
  OH_AudioManager* audio_manager_ = nullptr;
  // Null before Init and after a failed fetch; Terminate leaves it as it is.
  OH_AudioRoutingManager* routing_manager_ = nullptr;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_OHOS_AUDIO_DEVICE_TEMPLATE_H_
