/*
 * Puts the AudioDeviceModule interface in front of a CustomAudioDevice, adding an initialized
 * state, null-tolerant outputs, logs and metrics. Init creates the AudioDeviceBuffer that links
 * the device's threads to the registered AudioTransport, and most calls fail until it has
 * succeeded. Recorded audio flows from sendAudioCustomData through the device into that buffer,
 * and playout flows back from the buffer to the observer. Starting prepares the buffer before the
 * device's thread, and stopping goes the other way round. Stops have to come before Terminate,
 * which closes the gate they pass through.
 */
#include "ZMedia/audio/custom_audio_device_module.h"

#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/audio_device_metrics.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {
namespace ios_adm {

// Returns from the method that uses it. The do-while makes it a single statement, so it takes a
// semicolon and fits under an if without braces.
#define CHECK_INITIALIZED() \
  do {                      \
    if (!initialized_)      \
      return -1;            \
  } while (0)

// Methods returning bool need their own form, because -1 would convert to true.
#define CHECK_INITIALIZED_BOOL() \
  do {                           \
    if (!initialized_)           \
      return false;              \
  } while (0)

rtc::scoped_refptr<CustomAudioDeviceModule> CustomAudioDeviceModule::Create(int recording_sample_rate,
                                                                           size_t recording_channels,
                                                                           int playout_sample_rate,
                                                                           size_t playout_channels,
                                                                           RemoteAudioDataObserver* observer) {
  rtc::scoped_refptr<CustomAudioDeviceModule> module(new rtc::RefCountedObject<CustomAudioDeviceModule>());
  module->SetStereoPlayout(playout_channels != 1);
  AudioDeviceModule* adm = module.get();
  adm->SetStereoRecording(recording_channels != 1);
  // The rate setters have no initialized check, so they work here before Init. The device stores
  // the values and passes them on when Init attaches the audio buffer.
  adm->SetPlayoutSampleRate(static_cast<uint32_t>(playout_sample_rate));
  adm->SetRecordingSampleRate(static_cast<uint32_t>(recording_sample_rate));
  module->setObserver(observer);
  return module;
}

CustomAudioDeviceModule::CustomAudioDeviceModule()
    : task_queue_factory_(CreateDefaultTaskQueueFactory()), device_(std::make_unique<CustomAudioDevice>()) {}

CustomAudioDeviceModule::~CustomAudioDeviceModule() = default;

void CustomAudioDeviceModule::setObserver(RemoteAudioDataObserver* observer) { device_->setObserver(observer); }

// Returns at once; the device's capture thread does the fading on its next due pass.
void CustomAudioDeviceModule::cleanSendBuffer(float seconds) { device_->cleanRecordingBuffer(seconds); }

// Lends the buffer to the device as a raw pointer while the module keeps ownership.
int32_t CustomAudioDeviceModule::AttachAudioBuffer() {
  device_->AttachAudioBuffer(audio_buffer_.get());
  return 0;
}

int32_t CustomAudioDeviceModule::ActiveAudioLayer(AudioLayer*) const { return -1; }

// Fails until the first Init has created the buffer. After a Terminate it still works, since the
// buffer is kept.
int32_t CustomAudioDeviceModule::RegisterAudioCallback(AudioTransport* audio_callback) {
  if (!audio_buffer_)
    return -1;
  return audio_buffer_->RegisterAudioCallback(audio_callback);
}

int32_t CustomAudioDeviceModule::SetPlayoutSampleRate(uint32_t sample_rate) {
  return device_->SetPlayoutSampleRate(sample_rate);
}

int32_t CustomAudioDeviceModule::SetRecordingSampleRate(uint32_t sample_rate) {
  return device_->SetRecordingSampleRate(sample_rate);
}

// Recording() is false before Init and after Terminate, so such pushes are dropped silently. The
// device tests its own flag again under its lock, because recording may stop between the two
// checks.
void CustomAudioDeviceModule::sendAudioCustomData(void* data, size_t bytes) {
  if (Recording())
    device_->sendAudioCustomData(data, bytes);
}

void CustomAudioDeviceModule::sendAudioCustomData(const void* data, size_t samples_per_channel, size_t channels,
                                                  uint32_t sample_rate) {
  if (Recording())
    device_->sendAudioCustomData(data, samples_per_channel, channels, sample_rate);
}

// Repeated calls succeed without doing anything. After a failure the module stays uninitialized
// but keeps its buffer, so a later call can try again.
int32_t CustomAudioDeviceModule::Init() {
  RTC_LOG(LS_INFO) << "Init";
  if (initialized_)
    return 0;
  // One buffer for the module's life: the device's threads may still be running from before a Terminate,
  // and the registered transport stays with it.
  if (!audio_buffer_) {
    audio_buffer_ = std::make_unique<AudioDeviceBuffer>(task_queue_factory_.get());
    AttachAudioBuffer();
  }
  const AudioDeviceGeneric::InitStatus status = device_->Init();
  // Recorded before the status is tested, so failures are counted as well.
  audio_device_metrics::RecordEnumeration("WebRTC.Audio.InitializationResult", static_cast<int>(status),
                                          static_cast<int>(AudioDeviceGeneric::InitStatus::NUM_STATUSES));
  if (status != AudioDeviceGeneric::InitStatus::OK) {
    RTC_LOG(LS_ERROR) << "Init Audio device initialization failed.";
    return -1;
  }
  // From here on audio_buffer_ is known to be non-null, which the start, stop and stereo methods
  // rely on when they use it unchecked.
  initialized_ = true;
  return 0;
}

// Stops no thread, and afterwards StopPlayout and StopRecording return -1 without reaching the
// device. Stop both sides first, or their threads keep running until a new Init allows a stop or
// the device is destroyed.
int32_t CustomAudioDeviceModule::Terminate() {
  if (!initialized_)
    return 0;
  device_->Terminate();
  initialized_ = false;
  return 0;
}

bool CustomAudioDeviceModule::Initialized() const { return initialized_; }

int16_t CustomAudioDeviceModule::PlayoutDevices() {
  CHECK_INITIALIZED();
  return device_->PlayoutDevices();
}

int16_t CustomAudioDeviceModule::RecordingDevices() {
  CHECK_INITIALIZED();
  return device_->RecordingDevices();
}

int32_t CustomAudioDeviceModule::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  CHECK_INITIALIZED();
  if (name == nullptr || guid == nullptr)
    return -1;
  return device_->PlayoutDeviceName(index, name, guid);
}

int32_t CustomAudioDeviceModule::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                     char guid[kAdmMaxGuidSize]) {
  CHECK_INITIALIZED();
  if (name == nullptr || guid == nullptr)
    return -1;
  return device_->RecordingDeviceName(index, name, guid);
}

int32_t CustomAudioDeviceModule::SetPlayoutDevice(uint16_t index) {
  CHECK_INITIALIZED();
  return device_->SetPlayoutDevice(index);
}

int32_t CustomAudioDeviceModule::SetPlayoutDevice(WindowsDeviceType) { return -1; }

int32_t CustomAudioDeviceModule::SetRecordingDevice(uint16_t index) {
  CHECK_INITIALIZED();
  return device_->SetRecordingDevice(index);
}

int32_t CustomAudioDeviceModule::SetRecordingDevice(WindowsDeviceType) { return -1; }

// *available is written only on success. The device answers -1 for playout, so the caller's value
// stays as it was and only the return code tells the result.
int32_t CustomAudioDeviceModule::PlayoutIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool is = false;
  const int32_t r = device_->PlayoutIsAvailable(is);
  if (r != -1 && available)
    *available = is;
  return r;
}

// Being initialized already counts as success, which also hides the device's refusal to initialize
// again during playout.
int32_t CustomAudioDeviceModule::InitPlayout() {
  CHECK_INITIALIZED();
  if (PlayoutIsInitialized())
    return 0;
  const int32_t r = device_->InitPlayout();
  RTC_LOG(LS_INFO) << "InitPlayout: " << r;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.InitPlayoutSuccess", r == 0);
  return r;
}

bool CustomAudioDeviceModule::PlayoutIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return device_->PlayoutIsInitialized();
}

// Succeeds with true once SetRecordingDevice(0) has been called; before that it returns -1 and
// leaves *available alone.
int32_t CustomAudioDeviceModule::RecordingIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool is = false;
  const int32_t r = device_->RecordingIsAvailable(is);
  if (r != -1 && available)
    *available = is;
  return r;
}

int32_t CustomAudioDeviceModule::InitRecording() {
  CHECK_INITIALIZED();
  if (RecordingIsInitialized())
    return 0;
  const int32_t r = device_->InitRecording();
  RTC_LOG(LS_INFO) << "InitRecording: " << r;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.InitRecordingSuccess", r == 0);
  return r;
}

bool CustomAudioDeviceModule::RecordingIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return device_->RecordingIsInitialized();
}

int32_t CustomAudioDeviceModule::StartPlayout() {
  CHECK_INITIALIZED();
  if (Playing())
    return 0;
  // The buffer is started before the device, because the play thread pulls from it on its very
  // first pass.
  audio_buffer_->StartPlayout();
  const int32_t r = device_->StartPlayout();
  RTC_LOG(LS_INFO) << "StartPlayout: " << r;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StartPlayoutSuccess", r == 0);
  return r;
}

int32_t CustomAudioDeviceModule::StopPlayout() {
  CHECK_INITIALIZED();
  // The device's stop returns only after its thread has ended, so nothing pulls from the buffer
  // once that is stopped. It also returns 0 when nothing was playing.
  const int32_t r = device_->StopPlayout();
  audio_buffer_->StopPlayout();
  RTC_LOG(LS_INFO) << "StopPlayout: " << r;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StopPlayoutSuccess", r == 0);
  return r;
}

// Answers false after Terminate even if the play thread is still running, since the gate is
// checked before the device.
bool CustomAudioDeviceModule::Playing() const {
  CHECK_INITIALIZED_BOOL();
  return device_->Playing();
}

int32_t CustomAudioDeviceModule::StartRecording() {
  CHECK_INITIALIZED();
  if (Recording())
    return 0;
  // Same order as for playout: the buffer has to be ready before the capture thread can deliver a
  // frame.
  audio_buffer_->StartRecording();
  const int32_t r = device_->StartRecording();
  RTC_LOG(LS_INFO) << "StartRecording: " << r;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StartRecordingSuccess", r == 0);
  return r;
}

int32_t CustomAudioDeviceModule::StopRecording() {
  CHECK_INITIALIZED();
  // The capture thread is joined first, so no frame arrives at a stopped buffer.
  const int32_t r = device_->StopRecording();
  audio_buffer_->StopRecording();
  RTC_LOG(LS_INFO) << "StopRecording: " << r;
  audio_device_metrics::RecordBoolean("WebRTC.Audio.StopRecordingSuccess", r == 0);
  return r;
}

bool CustomAudioDeviceModule::Recording() const {
  CHECK_INITIALIZED_BOOL();
  return device_->Recording();
}

int32_t CustomAudioDeviceModule::InitSpeaker() { return -1; }

bool CustomAudioDeviceModule::SpeakerIsInitialized() const { return false; }

// There is no hardware to open, so success needs only an initialized module.
int32_t CustomAudioDeviceModule::InitMicrophone() {
  CHECK_INITIALIZED();
  return 0;
}

bool CustomAudioDeviceModule::MicrophoneIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return true;
}

// Accepted only between Init and InitPlayout. The device keeps its playout frame count after a
// stop, so stopping does not make the channel count changeable again.
int32_t CustomAudioDeviceModule::SetStereoPlayout(bool enable) {
  CHECK_INITIALIZED();
  if (device_->PlayoutIsInitialized()) {
    RTC_LOG(LS_ERROR) << "unable to set stereo mode while playing side is initialized";
    return -1;
  }
  if (device_->SetStereoPlayout(enable) != 0) {
    RTC_LOG(LS_WARNING) << "stereo playout is not supported";
    return -1;
  }
  // The device merely stored the new count, so the buffer is told here.
  audio_buffer_->SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t CustomAudioDeviceModule::StereoPlayout(bool* enabled) const {
  CHECK_INITIALIZED();
  bool stereo = false;
  // Read into a local first, so a null pointer from the caller is allowed and simply gets no
  // answer.
  device_->StereoPlayout(stereo);
  if (enabled)
    *enabled = stereo;
  return 0;
}

int32_t CustomAudioDeviceModule::SetStereoRecording(bool enable) {
  CHECK_INITIALIZED();
  return device_->SetStereoRecording(enable);
}

int32_t CustomAudioDeviceModule::StereoRecording(bool* enabled) const {
  CHECK_INITIALIZED();
  bool stereo = false;
  device_->StereoRecording(stereo);
  if (enabled)
    *enabled = stereo;
  return 0;
}

// The device reports a delay of 0, as there is no output hardware to wait for; a null delay_ms is
// accepted.
int32_t CustomAudioDeviceModule::PlayoutDelay(uint16_t* delay_ms) const {
  CHECK_INITIALIZED();
  uint16_t delay = 0;
  if (device_->PlayoutDelay(delay) == -1) {
    RTC_LOG(LS_ERROR) << "failed to retrieve the playout delay";
    return -1;
  }
  if (delay_ms)
    *delay_ms = delay;
  return 0;
}

}  // namespace ios_adm
}  // namespace webrtc
