/*
 * Takes a platform capturer through prepare, start and stop, and delivers the captured audio to
 * the engine. InitRecording opens the capturer, StartRecording runs it, and StopRecording ends the
 * prepared state as well, so recording again needs a new InitRecording. While the stream runs,
 * OnDataCallback hands each block to the FineAudioBuffer built by AttachAudioBuffer, together with
 * the current latency estimate.
 */
#include "modules/audio_device/ohos/oh_audio_recorder.h"

#include <cerrno>

#include "api/array_view.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/fine_audio_buffer.h"
#include "rtc_base/logging.h"

namespace webrtc {

OHAudioRecorder::OHAudioRecorder(const AudioParameters& audio_parameters)
    : wrapper_(audio_parameters, OHAudioRecorderWrapper::kDirectionInput, this) {
  RTC_LOG(LS_INFO) << "OHAudioRecorder::OHAudioRecorder ctor";
}

OHAudioRecorder::~OHAudioRecorder() {
  RTC_LOG(LS_INFO) << "OHAudioRecorder::~OHAudioRecorder dtor";
  // The wrapper was given a pointer to this object, so the capturer is taken down before the
  // members go.
  Terminate();
  RTC_LOG(LS_INFO) << "detected owerflows: " << overflow_count_;
}

int OHAudioRecorder::Init() {
  RTC_LOG(LS_INFO) << "Init";
  return 0;
}

int OHAudioRecorder::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopRecording();
  // True for a capturer that was prepared but not started, or whose start failed; a successful
  // StopRecording has already cleared both flags.
  if (initialized_ && !recording_) {
    // Prepared but never started: give the capturer back instead of leaking it.
    wrapper_.Release();
    initialized_ = false;
  }
  return 0;
}

int OHAudioRecorder::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  if (initialized_)
    return 0;  // a second capturer would leak the first
  if (!wrapper_.Init()) {
    RTC_LOG(LS_ERROR) << "OHAUDIO INIT FAILED! errcode = " << errno;
    return -1;
  }
  initialized_ = true;
  return 0;
}

bool OHAudioRecorder::RecordingIsInitialized() const {
  RTC_LOG(LS_INFO) << "initialized_ = " << initialized_;
  return initialized_;
}

int OHAudioRecorder::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  if (fine_audio_buffer_)
    fine_audio_buffer_->ResetRecord();
  // Before Start: the stream's thread calls back as soon as it runs.
  overflow_count_ = wrapper_.xrun_count();
  // Set again for each start, so the first-block steps in OnDataCallback run once per recording.
  first_data_callback_ = true;
  if (!wrapper_.Start())
    return -1;
  recording_ = true;
  return 0;
}

int OHAudioRecorder::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  if (!initialized_ || !recording_)
    return 0;
  // A failed stop leaves both flags set, so the call can be repeated.
  if (!wrapper_.Stop())
    return -1;
  initialized_ = false;
  recording_ = false;
  return 0;
}

bool OHAudioRecorder::Recording() const { return recording_; }

// The buffer is used at once and must not be null; it is not owned. The rate and channels are set
// first because FineAudioBuffer reads them when it is constructed.
void OHAudioRecorder::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_buffer_ = audio_buffer;
  const AudioParameters& p = wrapper_.audio_parameters();
  audio_device_buffer_->SetRecordingSampleRate(p.sample_rate());
  audio_device_buffer_->SetRecordingChannels(p.channels());
  fine_audio_buffer_ = std::make_unique<FineAudioBuffer>(audio_device_buffer_);
}

int OHAudioRecorder::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC: " << enable;
  RTC_LOG(LS_ERROR) << "Not implemented";
  return -1;
}

int OHAudioRecorder::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS: " << enable;
  RTC_LOG(LS_ERROR) << "Not implemented";
  return -1;
}

int32_t OHAudioRecorder::OnDataCallback(const void* audio_data, int32_t length) {
  if (first_data_callback_) {
    RTC_LOG(LS_INFO) << "--- First input data callback: device id=" << wrapper_.device_id();
    wrapper_.ClearInputStream(audio_data, length);
    first_data_callback_ = false;
  }
  const int32_t overflows = wrapper_.xrun_count();
  // The count is compared with the last one seen, so an overflow is logged once, not again with
  // each later block.
  if (overflows > overflow_count_) {
    RTC_LOG(LS_ERROR) << "Overflow detected: " << overflows;
    overflow_count_ = overflows;
  }
  latency_millis_ = wrapper_.EstimateLatencyMillis();
  // Converts bytes to 16-bit samples: 960 bytes give 480 samples. Lengths below 2 give an empty
  // view.
  const size_t samples = length >= 2 ? static_cast<size_t>(length) / 2 : 0;
  if (fine_audio_buffer_) {
    // Adding 0.5 before the cast rounds a positive latency to the nearest millisecond: 12.6
    // becomes 13, where the cast alone would give 12.
    fine_audio_buffer_->DeliverRecordedData(
        rtc::ArrayView<const int16_t>(static_cast<const int16_t*>(audio_data), samples),
        static_cast<int>(latency_millis_ + 0.5));
  }
  return 0;
}

int32_t OHAudioRecorder::OnErrorCallback(int32_t error) {
  (void)error;
  return 0;
}

}  // namespace webrtc
