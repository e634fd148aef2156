/*
 * Takes a platform renderer through prepare, start and stop, and fills its data requests with the
 * engine's audio. InitPlayout opens the renderer, StartPlayout runs it and StopPlayout releases
 * it, so playing again needs a new InitPlayout. While the stream runs, the wrapper calls
 * OnDataCallback, which passes the platform's buffer to the FineAudioBuffer built by
 * AttachAudioBuffer. data_lock_ keeps that object from being replaced in the middle of a request.
 */
#include "modules/audio_device/ohos/oh_audio_player.h"

#include "api/array_view.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/fine_audio_buffer.h"
#include "rtc_base/logging.h"

namespace webrtc {

OHAudioPlayer::OHAudioPlayer(const AudioParameters& audio_parameters)
    : wrapper_(audio_parameters, OHAudioPlayerWrapper::kDirectionOutput, this) {
  RTC_LOG(LS_INFO) << "OHAudioPlayer::OHAudioPlayer ctor";
}

OHAudioPlayer::~OHAudioPlayer() {
  RTC_LOG(LS_INFO) << "OHAudioPlayer::~OHAudioPlayer dtor";
  // The renderer's callbacks lead back into this object, so the stream is taken down while the
  // members they use still exist.
  Terminate();
  RTC_LOG(LS_INFO) << "#detected underruns: " << underrun_count_;
}

int OHAudioPlayer::Init() {
  RTC_LOG(LS_INFO) << "Init";
  return 0;
}

int OHAudioPlayer::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopPlayout();
  // A successful StopPlayout has cleared both flags, so this is reached by a player that was
  // prepared but not started, or whose start failed.
  if (initialized_ && !playing_) {
    // Prepared but never started: give the renderer back instead of leaking it.
    wrapper_.Release();
    initialized_ = false;
  }
  return 0;
}

int OHAudioPlayer::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  if (initialized_)
    return 0;  // a second renderer would leak the first
  if (!wrapper_.Init())
    return -1;
  initialized_ = true;
  return 0;
}

bool OHAudioPlayer::PlayoutIsInitialized() const { return initialized_; }

int OHAudioPlayer::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  if (!initialized_)
    return 0;
  if (fine_audio_buffer_)
    fine_audio_buffer_->ResetPlayout();
  // Before Start: the stream's thread calls back as soon as it runs.
  underrun_count_ = wrapper_.xrun_count();
  first_data_callback_ = true;
  if (!wrapper_.Start())
    return -1;
  // Set only once the renderer runs. After a failed start initialized_ stays true, so the start
  // can be tried again or Terminate can release the renderer.
  playing_ = true;
  return 0;
}

int OHAudioPlayer::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  if (!initialized_ || !playing_)
    return 0;
  // On failure both flags keep their values, so the stop can be repeated.
  if (!wrapper_.Stop()) {
    RTC_LOG(LS_ERROR) << "StopPlayout failed";
    return -1;
  }
  // The wrapper's Stop also released the renderer, so the prepared state is gone too.
  initialized_ = false;
  playing_ = false;
  return 0;
}

bool OHAudioPlayer::Playing() const { return playing_; }

int OHAudioPlayer::SpeakerVolumeIsAvailable(bool& available) {
  available = false;
  return 0;
}

int OHAudioPlayer::SetSpeakerVolume(uint32_t) { return -1; }
int OHAudioPlayer::SpeakerVolume() const { return -1; }
int OHAudioPlayer::MaxSpeakerVolume() const { return -1; }
int OHAudioPlayer::MinSpeakerVolume() const { return -1; }

void OHAudioPlayer::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  std::lock_guard<std::mutex> lock(data_lock_);
  audio_device_buffer_ = audio_buffer;
  const AudioParameters& p = wrapper_.audio_parameters();
  audio_device_buffer_->SetPlayoutSampleRate(p.sample_rate());
  audio_device_buffer_->SetPlayoutChannels(p.channels());
  // Built after the rate and channel calls, because FineAudioBuffer reads those values from the
  // device buffer when it is constructed.
  fine_audio_buffer_ = std::make_unique<FineAudioBuffer>(audio_device_buffer_);
}

int32_t OHAudioPlayer::OnDataCallback(void* audio_data, int32_t length) {
  if (first_data_callback_) {
    RTC_LOG(LS_INFO) << "--- First output data callback: device id=" << wrapper_.device_id();
    first_data_callback_ = false;
  }
  const int32_t underruns = wrapper_.xrun_count();
  if (underruns > underrun_count_) {
    RTC_LOG(LS_ERROR) << "Underrun detected: " << underruns;
    underrun_count_ = underruns;
    wrapper_.IncreaseBufferSize();
  }
  std::lock_guard<std::mutex> lock(data_lock_);
  latency_millis_ = wrapper_.EstimateLatencyMillis();
  // The length is in bytes and a sample takes two: 1920 bytes give 960 samples. A length below 2,
  // negative ones included, gives 0 instead of wrapping to a huge size.
  const size_t samples = length >= 2 ? static_cast<size_t>(length) / 2 : 0;
  if (fine_audio_buffer_) {
    fine_audio_buffer_->GetPlayoutData(rtc::ArrayView<int16_t>(static_cast<int16_t*>(audio_data), samples),
                                       static_cast<int>(latency_millis_ + 0.5));
  }
  return 0;
}

int32_t OHAudioPlayer::OnErrorCallback(int32_t error) {
  (void)error;
  return 0;
}

int32_t OHAudioPlayer::OnDeviceChange() {
  std::lock_guard<std::mutex> lock(callback_lock_);
  // Runs with callback_lock_ held, so the callback must not call SetDeviceChangeCallback: the
  // mutex is not recursive.
  if (device_change_callback_)
    device_change_callback_();
  return 0;
}

void OHAudioPlayer::SetDeviceChangeCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(callback_lock_);
  device_change_callback_ = std::move(callback);
}

}  // namespace webrtc
