/*
 * Implements the audio device module for OHOS. A factory builds the module, picks a dummy or a
 * platform device by layer and attaches the module's audio buffer to it. Most later calls check
 * initialized_, which only Init() and Terminate() change, and then go to the device; the transport
 * is kept by the buffer instead. Starting and stopping a stream involves both in a fixed order:
 * the buffer is started first and stopped last. Getters fetch into a local and copy it out on
 * success, so a failed call leaves the caller's variable alone and a null pointer discards the
 * answer.
 */
#include "modules/audio_device/audio_device_impl.h"

#include "modules/audio_device/audio_device_metrics.h"
#include "modules/audio_device/dummy/audio_device_dummy.h"
#include "modules/audio_device/ohos/audio_device_template.h"
#include "modules/audio_device/ohos/oh_audio_player.h"
#include "modules/audio_device/ohos/oh_audio_recorder.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

// Leaves the calling method with -1 until Init() has succeeded. For methods that return an integer
// only: in a bool method -1 would convert to true, which is why the next macro exists.
#define CHECKinitialized_() \
  {                         \
    if (!initialized_) {    \
      return -1;            \
    }                       \
  }

// The bool counterpart: before Init() a query such as Playing() answers false rather than an
// error, so callers cannot tell an uninitialised module from an idle one by it.
#define CHECKinitialized__BOOL() \
  {                              \
    if (!initialized_) {         \
      return false;              \
    }                            \
  }

namespace {
// Both directions: 48 kHz stereo, 5 ms platform buffers.
AudioParameters PlatformParameters() { return AudioParameters(48000, 2, 240); }

using OhosAudioDevice = AudioDeviceTemplate<OHAudioRecorder, OHAudioPlayer>;
}  // namespace

// The ordinary entry point shares the test factory; the returned reference converts to the base
// interface. Null means the layer is not supported here or a setup step failed.
rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModule::Create(AudioLayer audio_layer,
                                                               TaskQueueFactory* task_queue_factory) {
  RTC_LOG(LS_INFO) << "Create";
  return AudioDeviceModuleImpl::CreateForTest(audio_layer, task_queue_factory);
}

rtc::scoped_refptr<AudioDeviceModuleForTest> AudioDeviceModuleImpl::CreateForTest(
    AudioLayer audio_layer, TaskQueueFactory* task_queue_factory) {
  RTC_LOG(LS_INFO) << "CreateForTest";
  if (audio_layer == kWindowsCoreAudio2) {
    RTC_LOG(LS_ERROR) << "Use the CreateWindowsCoreAudioAudioDeviceModule() factory method instead for this "
                         "option.";
    return nullptr;
  }
  // The smart pointer takes the first reference at once, so each early return below drops it and
  // destroys the half-built module.
  rtc::scoped_refptr<AudioDeviceModuleImpl> module(
      new rtc::RefCountedObject<AudioDeviceModuleImpl>(audio_layer, task_queue_factory));
  // The three steps depend on their order: the device is created before the buffer is attached,
  // because attaching dereferences audio_device_ without a check.
  if (module->CheckPlatform() == -1)
    return nullptr;
  if (module->CreatePlatformSpecificObjects() == -1)
    return nullptr;
  if (module->AttachAudioBuffer() == -1)
    return nullptr;
  return module;
}

// Leaves audio_device_ null; the object is not usable until CreatePlatformSpecificObjects() has
// run, so modules are obtained through the factory.
AudioDeviceModuleImpl::AudioDeviceModuleImpl(AudioLayer audio_layer, TaskQueueFactory* task_queue_factory)
    : audio_layer_(audio_layer), audio_device_buffer_(task_queue_factory) {
  RTC_LOG(LS_INFO) << "AudioDeviceModuleImpl";
}

// Terminate() is not called here, so releasing anything still open falls to the device's own
// destructor.
AudioDeviceModuleImpl::~AudioDeviceModuleImpl() { RTC_LOG(LS_INFO) << "~AudioDeviceModuleImpl"; }

// Nothing is detected: one platform is served, so the type is set outright and the result is 0
// every time.
int32_t AudioDeviceModuleImpl::CheckPlatform() {
  RTC_LOG(LS_INFO) << "CheckPlatform";
  RTC_LOG(LS_INFO) << "current platform is OHOS";
  platform_type_ = kPlatformOhos;
  return 0;
}

int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  RTC_LOG(LS_INFO) << "CreatePlatformSpecificObjects";
  RTC_LOG(LS_INFO) << "PlatformAudioLayer";
  // Two layers are served. Any other value falls through both branches, leaves audio_device_ null
  // and ends in the error below, so the factory returns null.
  if (audio_layer_ == kDummyAudio) {
    audio_device_ = std::make_unique<AudioDeviceDummy>();
    RTC_LOG(LS_INFO) << "Dummy Audio APIs will be utilized.";
  } else if (audio_layer_ == kPlatformDefaultAudio) {
    // Capture and playback share one parameter set: 240 frames at 48000 per second is 240 / 48 = 5
    // ms, so two platform buffers make up one 10 ms block of 480 frames.
    audio_device_ = std::make_unique<OhosAudioDevice>(audio_layer_, PlatformParameters());
    RTC_LOG(LS_INFO) << "OHOS Audio APIs will be utilized.";
  }
  if (!audio_device_) {
    RTC_LOG(LS_ERROR) << "Failed to create the platform specific ADM implementation.";
    return -1;
  }
  return 0;
}

int32_t AudioDeviceModuleImpl::AttachAudioBuffer() {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_->AttachAudioBuffer(&audio_device_buffer_);
  return 0;
}

// Works without Init(), unlike most getters. It asks the device for the layer in use and does not
// return audio_layer_, the one requested.
int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* audio_layer) const {
  RTC_LOG(LS_INFO) << "ActiveAudioLayer";
  AudioLayer active = kPlatformDefaultAudio;
  if (audio_device_->ActiveAudioLayer(active) == -1)
    return -1;
  if (audio_layer != nullptr)
    *audio_layer = active;
  return 0;
}

// The transport is held by the buffer, not the device, so the module asks for no Init() first; the
// buffer's own result is passed back.
int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* audio_callback) {
  RTC_LOG(LS_INFO) << "RegisterAudioCallback";
  return audio_device_buffer_.RegisterAudioCallback(audio_callback);
}

// Events, by contrast, go to the device, where the base class default drops the callback.
void AudioDeviceModuleImpl::RegisterAudioEventCallback(AudioDeviceEventCallback* callback) {
  RTC_LOG(LS_INFO) << "RegisterAudioEventCallback";
  audio_device_->RegisterAudioEventCallback(callback);
}

// Reads through the transport, so it depends on one being registered and not on Init(); without
// one the answer is -1.
int32_t AudioDeviceModuleImpl::GetCaptureAudioLevel() const {
  AudioTransport* transport = audio_device_buffer_.audio_transport();
  return transport ? transport->GetCaptureAudioLevel() : -1;
}

// Hands the file to the registered transport. The 0 returned says nothing about playback: without
// a transport nothing starts and the callback is not called, and otherwise the outcome arrives in
// the callback's first argument.
int32_t AudioDeviceModuleImpl::startPlayTestWaveFile(const std::string& path,
                                                     std::function<void(int, int)> callback) {
  RTC_LOG(LS_INFO) << "startPlayTestWaveFile";
  AudioTransport* transport = audio_device_buffer_.audio_transport();
  if (!transport) return 0;
  // Runs on the playout thread (or at once for a file that cannot be played), under the WAV source's
  // re-entrant lock: stopping from inside it is allowed. It is the transport that calls it, so the transport
  // is there; the module may already be going.
  transport->startPlayWavFile(path, [transport, callback](int code) {
    transport->stopPlayWavFile();
    // The transport has been told to stop by now, so the caller hears of the end after that; the
    // second argument is 0 in every case.
    if (callback) callback(code, 0);
  });
  return 0;
}

// No transport means nothing to stop, which counts as success.
int32_t AudioDeviceModuleImpl::stopPlayTestWaveFile() {
  RTC_LOG(LS_INFO) << "stopPlayTestWaveFile";
  if (AudioTransport* transport = audio_device_buffer_.audio_transport()) transport->stopPlayWavFile();
  return 0;
}

// A second hook beside SetDeviceChangeCallback(): the two are forwarded to different device
// methods, and the base class ignores both. Neither needs Init() first.
int32_t AudioDeviceModuleImpl::setAudioDeviceChangeCallback(std::function<void()> callback) {
  return audio_device_->setAudioDeviceChangeCallback(std::move(callback));
}

// Repeated calls return 0 without touching the device. After a failure initialized_ stays false,
// so a later call tries again.
int32_t AudioDeviceModuleImpl::Init() {
  RTC_LOG(LS_INFO) << "Init";
  if (initialized_)
    return 0;
  AudioDeviceGeneric::InitStatus status = audio_device_->Init();
  // Recorded for success and failure alike, once per real attempt: a recording error, for
  // instance, is sample 2 within the bound 4.
  audio_device_metrics::RecordEnumeration("WebRTC.Audio.InitializationResult", static_cast<int>(status),
                                          static_cast<int>(AudioDeviceGeneric::InitStatus::NUM_STATUSES));
  if (status != AudioDeviceGeneric::InitStatus::OK) {
    RTC_LOG(LS_ERROR) << "Audio device initialization failed.";
    return -1;
  }
  initialized_ = true;
  return 0;
}

// Stop playout and recording first: once initialized_ is false, StopPlayout() and StopRecording()
// return -1 without reaching the device or the buffer. A call on an uninitialised module succeeds
// with nothing done.
int32_t AudioDeviceModuleImpl::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  if (!initialized_)
    return 0;
  // On -1 the flag stays true, so the module still counts as initialised and Terminate() can be
  // repeated.
  if (audio_device_->Terminate() == -1)
    return -1;
  initialized_ = false;
  return 0;
}

bool AudioDeviceModuleImpl::Initialized() const {
  RTC_LOG(LS_INFO) << "Initialized" << ": " << initialized_;
  return initialized_;
}

void AudioDeviceModuleImpl::SetIsVirtualDevice() { audio_device_->SetIsVirtualDevice(); }

int32_t AudioDeviceModuleImpl::GetPlayoutDevices(std::vector<AudioDeviceNameInfo>* devices) {
  return audio_device_->GetPlayoutDevices(devices);
}

int32_t AudioDeviceModuleImpl::GetRecordingDevices(std::vector<AudioDeviceNameInfo>* devices) {
  return audio_device_->GetRecordingDevices(devices);
}

std::string AudioDeviceModuleImpl::GetLastErrorInfo() { return audio_device_->GetLastErrorInfo(); }

// Before Init() the result is -1, which is an error and not a count, so test for it before using
// the result as a loop bound.
int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  RTC_LOG(LS_INFO) << "PlayoutDevices";
  CHECKinitialized_();
  const int16_t n = audio_device_->PlayoutDevices();
  RTC_LOG(LS_INFO) << "output: " << n;
  return n;
}

int16_t AudioDeviceModuleImpl::RecordingDevices() {
  RTC_LOG(LS_INFO) << "RecordingDevices";
  CHECKinitialized_();
  const int16_t n = audio_device_->RecordingDevices();
  RTC_LOG(LS_INFO) << "output: " << n;
  return n;
}

// A missing name buffer is refused here. guid is not tested and reaches the device as given, and
// so does index: the module does no range check.
int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  RTC_LOG(LS_INFO) << "PlayoutDeviceName";
  CHECKinitialized_();
  if (name == nullptr)
    return -1;
  return audio_device_->PlayoutDeviceName(index, name, guid);
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  RTC_LOG(LS_INFO) << "RecordingDeviceName";
  CHECKinitialized_();
  if (name == nullptr)
    return -1;
  return audio_device_->RecordingDeviceName(index, name, guid);
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  RTC_LOG(LS_INFO) << "SetPlayoutDevice";
  CHECKinitialized_();
  return audio_device_->SetPlayoutDevice(index);
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(WindowsDeviceType device) {
  RTC_LOG(LS_INFO) << "SetPlayoutDevice";
  CHECKinitialized_();
  return audio_device_->SetPlayoutDevice(device);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index) {
  RTC_LOG(LS_INFO) << "SetRecordingDevice";
  CHECKinitialized_();
  return audio_device_->SetRecordingDevice(index);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(WindowsDeviceType device) {
  RTC_LOG(LS_INFO) << "SetRecordingDevice";
  CHECKinitialized_();
  return audio_device_->SetRecordingDevice(device);
}

void AudioDeviceModuleImpl::SetDeviceChangeCallback(std::function<void()> callback) {
  RTC_LOG(LS_INFO) << "SetDeviceChangeCallback";
  audio_device_->SetDeviceChangeCallback(callback);
}

// -1 can have two readings: the module is not initialised, or the device keeps the base class
// default.
int32_t AudioDeviceModuleImpl::GetCurPlayoutDevice() {
  CHECKinitialized_();
  const int32_t ret = audio_device_->GetCurPlayoutDevice();
  RTC_LOG(LS_INFO) << "GetCurPlayoutDevice" << " ret:" << ret;
  return ret;
}

// Only an exact -1 from the device counts as failure; any other result is taken as success and
// turned into 0.
int32_t AudioDeviceModuleImpl::PlayoutIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "PlayoutIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  if (audio_device_->PlayoutIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  RTC_LOG(LS_INFO) << "output: " << is_available;
  return 0;
}

// A repeated call is a no-op that returns 0 and records no metric, so the success rate covers real
// attempts only.
int32_t AudioDeviceModuleImpl::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  CHECKinitialized_();
  if (PlayoutIsInitialized())
    return 0;
  const int32_t result = audio_device_->InitPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.InitPlayoutSuccess", result == 0);
  return result;
}

bool AudioDeviceModuleImpl::PlayoutIsInitialized() const {
  RTC_LOG(LS_INFO) << "PlayoutIsInitialized";
  CHECKinitialized__BOOL();
  return audio_device_->PlayoutIsInitialized();
}

int32_t AudioDeviceModuleImpl::RecordingIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "RecordingIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  if (audio_device_->RecordingIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  RTC_LOG(LS_INFO) << "output: " << is_available;
  return 0;
}

// Works like InitPlayout() but looks at the recording side alone; the module lets either direction
// be initialised without the other.
int32_t AudioDeviceModuleImpl::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  CHECKinitialized_();
  if (RecordingIsInitialized())
    return 0;
  const int32_t result = audio_device_->InitRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.InitRecordingSuccess", result == 0);
  return result;
}

bool AudioDeviceModuleImpl::RecordingIsInitialized() const {
  RTC_LOG(LS_INFO) << "RecordingIsInitialized";
  CHECKinitialized__BOOL();
  return audio_device_->RecordingIsInitialized();
}

// InitPlayout() is not checked for here; whether starting without it fails is up to the device.
int32_t AudioDeviceModuleImpl::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  CHECKinitialized_();
  if (Playing())
    return 0;
  // Comes before the device start, since the device may ask for samples as soon as it runs and the
  // buffer has to be ready by then.
  audio_device_buffer_.StartPlayout();
  const int32_t result = audio_device_->StartPlayout();
  if (result != 0)
    audio_device_buffer_.StopPlayout();  // nothing plays: the transport may change again
  RTC_LOG(LS_INFO) << "output: " << result;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StartPlayoutSuccess", result == 0);
  return result;
}

int32_t AudioDeviceModuleImpl::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  CHECKinitialized_();
  // The device goes first, so that it no longer draws on the buffer when the buffer is stopped.
  // The buffer is stopped even if the device reports an error.
  const int32_t result = audio_device_->StopPlayout();
  audio_device_buffer_.StopPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StopPlayoutSuccess", result == 0);
  return result;
}

bool AudioDeviceModuleImpl::Playing() const {
  RTC_LOG(LS_INFO) << "Playing";
  CHECKinitialized__BOOL();
  return audio_device_->Playing();
}

int32_t AudioDeviceModuleImpl::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  CHECKinitialized_();
  if (Recording())
    return 0;
  audio_device_buffer_.StartRecording();
  const int32_t result = audio_device_->StartRecording();
  // Rolls the buffer back, so that it does not stay in the recording state with no device feeding
  // it.
  if (result != 0)
    audio_device_buffer_.StopRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StartRecordingSuccess", result == 0);
  return result;
}

int32_t AudioDeviceModuleImpl::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  CHECKinitialized_();
  const int32_t result = audio_device_->StopRecording();
  audio_device_buffer_.StopRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StopRecordingSuccess", result == 0);
  return result;
}

bool AudioDeviceModuleImpl::Recording() const {
  RTC_LOG(LS_INFO) << "Recording";
  CHECKinitialized__BOOL();
  return audio_device_->Recording();
}

int32_t AudioDeviceModuleImpl::InitSpeaker() {
  RTC_LOG(LS_INFO) << "InitSpeaker";
  CHECKinitialized_();
  return audio_device_->InitSpeaker();
}

bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
  CHECKinitialized__BOOL();
  const bool is = audio_device_->SpeakerIsInitialized();
  RTC_LOG(LS_INFO) << "output: " << is;
  return is;
}

int32_t AudioDeviceModuleImpl::InitMicrophone() {
  RTC_LOG(LS_INFO) << "InitMicrophone";
  CHECKinitialized_();
  return audio_device_->InitMicrophone();
}

bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
  CHECKinitialized__BOOL();
  const bool is = audio_device_->MicrophoneIsInitialized();
  RTC_LOG(LS_INFO) << "output: " << is;
  return is;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "SpeakerVolumeIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  if (audio_device_->SpeakerVolumeIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  RTC_LOG(LS_INFO) << "output: " << is_available;
  return 0;
}

// Not clamped here: the range comes from MinSpeakerVolume() and MaxSpeakerVolume(), and keeping to
// it is up to the caller or the device.
int32_t AudioDeviceModuleImpl::SetSpeakerVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetSpeakerVolume";
  CHECKinitialized_();
  return audio_device_->SetSpeakerVolume(volume);
}

int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  RTC_LOG(LS_INFO) << "SpeakerVolume";
  CHECKinitialized_();
  uint32_t level = 0;
  if (audio_device_->SpeakerVolume(level) == -1)
    return -1;
  if (volume)
    *volume = level;
  return 0;
}

int32_t AudioDeviceModuleImpl::MaxSpeakerVolume(uint32_t* max_volume) const {
  CHECKinitialized_();
  uint32_t v = 0;
  if (audio_device_->MaxSpeakerVolume(v) == -1)
    return -1;
  if (max_volume)
    *max_volume = v;
  return 0;
}

int32_t AudioDeviceModuleImpl::MinSpeakerVolume(uint32_t* min_volume) const {
  CHECKinitialized_();
  uint32_t v = 0;
  if (audio_device_->MinSpeakerVolume(v) == -1)
    return -1;
  if (min_volume)
    *min_volume = v;
  return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "MicrophoneVolumeIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  if (audio_device_->MicrophoneVolumeIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetMicrophoneVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetMicrophoneVolume";
  CHECKinitialized_();
  return audio_device_->SetMicrophoneVolume(volume);
}

int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  RTC_LOG(LS_INFO) << "MicrophoneVolume";
  CHECKinitialized_();
  uint32_t level = 0;
  if (audio_device_->MicrophoneVolume(level) == -1)
    return -1;
  if (volume)
    *volume = level;
  return 0;
}

int32_t AudioDeviceModuleImpl::MaxMicrophoneVolume(uint32_t* max_volume) const {
  CHECKinitialized_();
  uint32_t v = 0;
  if (audio_device_->MaxMicrophoneVolume(v) == -1)
    return -1;
  if (max_volume)
    *max_volume = v;
  return 0;
}

int32_t AudioDeviceModuleImpl::MinMicrophoneVolume(uint32_t* min_volume) const {
  CHECKinitialized_();
  uint32_t v = 0;
  if (audio_device_->MinMicrophoneVolume(v) == -1)
    return -1;
  if (min_volume)
    *min_volume = v;
  return 0;
}

int32_t AudioDeviceModuleImpl::SpeakerMuteIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "SpeakerMuteIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  if (audio_device_->SpeakerMuteIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetSpeakerMute(bool enable) {
  RTC_LOG(LS_INFO) << "SetSpeakerMute";
  CHECKinitialized_();
  return audio_device_->SetSpeakerMute(enable);
}

int32_t AudioDeviceModuleImpl::SpeakerMute(bool* enabled) const {
  RTC_LOG(LS_INFO) << "SpeakerMute";
  CHECKinitialized_();
  // Starts as false, so a device that reports success without writing a value reads as unmuted.
  bool muted = false;
  if (audio_device_->SpeakerMute(muted) == -1)
    return -1;
  if (enabled)
    *enabled = muted;
  return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneMuteIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "MicrophoneMuteIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  if (audio_device_->MicrophoneMuteIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetMicrophoneMute(bool enable) {
  RTC_LOG(LS_INFO) << "SetMicrophoneMute";
  CHECKinitialized_();
  return audio_device_->SetMicrophoneMute(enable);
}

int32_t AudioDeviceModuleImpl::MicrophoneMute(bool* enabled) const {
  RTC_LOG(LS_INFO) << "MicrophoneMute";
  CHECKinitialized_();
  bool muted = false;
  if (audio_device_->MicrophoneMute(muted) == -1)
    return -1;
  if (enabled)
    *enabled = muted;
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* available) const {
  RTC_LOG(LS_INFO) << "StereoPlayoutIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  // The device's query is not const although this method is. A const unique_ptr still gives out a
  // non-const pointer, so the call is allowed.
  if (const_cast<AudioDeviceGeneric*>(audio_device_.get())->StereoPlayoutIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  RTC_LOG(LS_INFO) << "output: " << is_available;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoPlayout";
  CHECKinitialized_();
  // Channels are fixed once playout is initialised, so a switch has to come before InitPlayout().
  // The device is asked directly, as the module's own check has already passed.
  if (audio_device_->PlayoutIsInitialized()) {
    RTC_LOG(LS_ERROR) << "unable to set stereo mode while playing side is initialized";
    return -1;
  }
  if (audio_device_->SetStereoPlayout(enable) != 0) {
    RTC_LOG(LS_WARNING) << "stereo playout is not supported";
    return -1;
  }
  // Done only after the device has agreed, so buffer and device keep the same channel count; true
  // gives 2, false gives 1.
  audio_device_buffer_.SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayout(bool* enabled) const {
  RTC_LOG(LS_INFO) << "StereoPlayout";
  CHECKinitialized_();
  bool stereo = false;
  if (audio_device_->StereoPlayout(stereo) == -1)
    return -1;
  if (enabled)
    *enabled = stereo;
  RTC_LOG(LS_INFO) << "output: " << stereo;
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* available) const {
  RTC_LOG(LS_INFO) << "StereoRecordingIsAvailable";
  CHECKinitialized_();
  bool is_available = false;
  if (const_cast<AudioDeviceGeneric*>(audio_device_.get())->StereoRecordingIsAvailable(is_available) == -1)
    return -1;
  if (available)
    *available = is_available;
  RTC_LOG(LS_INFO) << "output: " << is_available;
  return 0;
}

// The same rule as for playout: to go from mono to stereo, call this before InitRecording(),
// otherwise it returns -1 and both sides keep their setting.
int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoRecording";
  CHECKinitialized_();
  if (audio_device_->RecordingIsInitialized()) {
    RTC_LOG(LS_ERROR) << "unable to set stereo mode after recording is initialized";
    return -1;
  }
  // A failed switch to mono gives -1 without a log line; only a refused stereo request is
  // reported.
  if (audio_device_->SetStereoRecording(enable) == -1) {
    if (enable)
      RTC_LOG(LS_WARNING) << "failed to enable stereo recording";
    return -1;
  }
  audio_device_buffer_.SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecording(bool* enabled) const {
  RTC_LOG(LS_INFO) << "StereoRecording";
  CHECKinitialized_();
  bool stereo = false;
  if (audio_device_->StereoRecording(stereo) == -1)
    return -1;
  if (enabled)
    *enabled = stereo;
  RTC_LOG(LS_INFO) << "output: " << stereo;
  return 0;
}

// Milliseconds in 16 bits, so at most 65535. A normal call leaves no trace in the log; a failed
// one does.
int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delay_ms) const {
  CHECKinitialized_();
  uint16_t delay = 0;
  if (audio_device_->PlayoutDelay(delay) == -1) {
    RTC_LOG(LS_ERROR) << "failed to retrieve the playout delay";
    return -1;
  }
  if (delay_ms)
    *delay_ms = delay;
  return 0;
}

// Before Init() this answers false even where the device has the effect, so ask afterwards.
bool AudioDeviceModuleImpl::BuiltInAECIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAECIsAvailable";
  CHECKinitialized__BOOL();
  return audio_device_->BuiltInAECIsAvailable();
}

bool AudioDeviceModuleImpl::BuiltInAGCIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAGCIsAvailable";
  CHECKinitialized__BOOL();
  return audio_device_->BuiltInAGCIsAvailable();
}

bool AudioDeviceModuleImpl::BuiltInNSIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInNSIsAvailable";
  CHECKinitialized__BOOL();
  return audio_device_->BuiltInNSIsAvailable();
}

// The module does not consult BuiltInAECIsAvailable(). A device that does not override the call
// fails with -1, the same value as an uninitialised module gives.
int32_t AudioDeviceModuleImpl::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC";
  CHECKinitialized_();
  return audio_device_->EnableBuiltInAEC(enable);
}

int32_t AudioDeviceModuleImpl::EnableBuiltInAGC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAGC";
  CHECKinitialized_();
  return audio_device_->EnableBuiltInAGC(enable);
}

int32_t AudioDeviceModuleImpl::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS";
  CHECKinitialized_();
  return audio_device_->EnableBuiltInNS(enable);
}

// -1 also comes from a device that keeps the base class default, so it means unknown and must not
// be added to a running count.
int32_t AudioDeviceModuleImpl::GetPlayoutUnderrunCount() const {
  RTC_LOG(LS_VERBOSE) << "GetPlayoutUnderrunCount";
  CHECKinitialized_();
  return audio_device_->GetPlayoutUnderrunCount();
}

}  // namespace webrtc
