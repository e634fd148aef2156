/*
 * Passes audio between a device and the registered transport in two independent paths. For
 * recording, SetRecordedBuffer stores a chunk and DeliverRecordedData then hands it on; for
 * playout, RequestPlayoutData fills a buffer and GetPlayoutData then copies it out. Both paths
 * share the transport pointer, which lock_ guards, while formats and counters are atomics. The
 * playing and recording flags only block a change of transport: chunks move whether or not they
 * are set.
 */
#include "modules/audio_device/audio_device_buffer.h"

#include <algorithm>
#include <cstring>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {
// 10 ms at 384 kHz stereo: anything larger is a caller's mistake, not audio.
constexpr size_t kMaxSamplesPerChannel = 3840;
// Together with the frame limit this caps a chunk at 3840 * 8 = 30720 samples, or 61440 bytes.
constexpr size_t kMaxChannels = 8;
}  // namespace

AudioDeviceBuffer::AudioDeviceBuffer(TaskQueueFactory* task_queue_factory)
    : task_queue_factory_(task_queue_factory) {
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::ctor";
}

AudioDeviceBuffer::~AudioDeviceBuffer() { RTC_LOG(LS_INFO) << "AudioDeviceBuffer::~dtor"; }

// A null callback is accepted and unregisters the transport; delivery then fails with -1, while
// playout goes on with silence.
int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audio_callback) {
  if (playing_ || recording_) {
    RTC_LOG(LS_ERROR) << "Failed to set audio transport since media was active";
    return -1;
  }
  MutexLock lock(&lock_);
  audio_transport_ = audio_callback;
  return 0;
}

AudioTransport* AudioDeviceBuffer::audio_transport() const {
  MutexLock lock(&lock_);
  return audio_transport_;
}

void AudioDeviceBuffer::StartPlayout() {
  // exchange returns the previous state, so a repeated start has no effect and is logged once.
  if (playing_.exchange(true))
    return;
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::StartPlayout";
}

void AudioDeviceBuffer::StartRecording() {
  if (recording_.exchange(true))
    return;
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::StartRecording";
}

void AudioDeviceBuffer::StopPlayout() {
  if (!playing_.exchange(false))
    return;
  // Stopping does not reset the counter, so the figure covers the object's whole lifetime, not
  // just the last session.
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::StopPlayout, played 10 ms chunks: " << played_chunks_.load();
}

void AudioDeviceBuffer::StopRecording() {
  if (!recording_.exchange(false))
    return;
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::StopRecording, recorded 10 ms chunks: " << recorded_chunks_.load();
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  rec_sample_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  play_sample_rate_ = fsHz;
  return 0;
}

uint32_t AudioDeviceBuffer::RecordingSampleRate() const { return rec_sample_rate_; }
uint32_t AudioDeviceBuffer::PlayoutSampleRate() const { return play_sample_rate_; }

// Any count is stored here. Zero or more than kMaxChannels is refused later, when a chunk is set
// or requested.
int32_t AudioDeviceBuffer::SetRecordingChannels(size_t channels) {
  rec_channels_ = channels;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(size_t channels) {
  play_channels_ = channels;
  return 0;
}

size_t AudioDeviceBuffer::RecordingChannels() const { return rec_channels_; }
size_t AudioDeviceBuffer::PlayoutChannels() const { return play_channels_; }

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* audio_buffer, size_t samples_per_channel) {
  // Read once, so that the count that passes the check is also the one that sizes the copy, even
  // if a setter runs meanwhile.
  const size_t channels = rec_channels_;
  if (audio_buffer == nullptr || channels == 0 || channels > kMaxChannels ||
      samples_per_channel > kMaxSamplesPerChannel) {
    RTC_LOG(LS_ERROR) << "SetRecordedBuffer: invalid buffer (" << samples_per_channel << " x " << channels
                      << ")";
    return -1;
  }
  // Shrinking a vector keeps its capacity, so chunks of a steady size need no new allocation. A
  // stereo chunk of 480 frames takes 960 samples, 1920 bytes.
  rec_buffer_.resize(samples_per_channel * channels);
  if (!rec_buffer_.empty())
    std::memcpy(rec_buffer_.data(), audio_buffer, rec_buffer_.size() * sizeof(int16_t));
  rec_samples_per_channel_ = samples_per_channel;
  return 0;
}

// The playout delay shares its field with SetPlayoutDelay, so whichever call came last counts.
void AudioDeviceBuffer::SetVQEData(int play_delay_ms, int rec_delay_ms) {
  play_delay_ms_ = play_delay_ms;
  rec_delay_ms_ = rec_delay_ms;
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  // Held through the callback, so the transport cannot be swapped in the middle of a chunk. The
  // callback must therefore not call audio_transport(), which takes the same lock, and a slow
  // callback in one direction holds up the other.
  MutexLock lock(&lock_);
  if (audio_transport_ == nullptr) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return -1;
  }
  // The channel count is read again here, so it must stay the same from SetRecordedBuffer to this
  // call to describe the stored chunk correctly.
  const size_t channels = rec_channels_;
  uint32_t new_mic_level = 0;
  // Clamped before the cast because a negative sum would turn into a huge unsigned delay: 40 + -50
  // gives 0, not 4294967286.
  const uint32_t total_delay_ms = static_cast<uint32_t>(std::max(0, play_delay_ms_ + rec_delay_ms_));
  audio_transport_->RecordedDataIsAvailable(rec_buffer_.data(), rec_samples_per_channel_, sizeof(int16_t) * channels,
                                            channels, rec_sample_rate_, total_delay_ms, 0, 0,
                                            key_pressed_.load(), new_mic_level);
  ++recorded_chunks_;
  return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(size_t samples_per_channel) {
  const size_t channels = play_channels_;
  if (channels == 0 || channels > kMaxChannels || samples_per_channel > kMaxSamplesPerChannel) {
    RTC_LOG(LS_ERROR) << "RequestPlayoutData: invalid request (" << samples_per_channel << " x " << channels
                      << ")";
    play_samples_per_channel_ = 0;
    return -1;
  }
  // Zeroing first provides the silence when there is no transport, and for any samples the
  // transport leaves unwritten.
  play_buffer_.assign(samples_per_channel * channels, 0);
  play_samples_per_channel_ = samples_per_channel;
  MutexLock lock(&lock_);
  // Having no transport still counts as success for the device, but played_chunks_ is not raised.
  if (audio_transport_ == nullptr)
    return static_cast<int32_t>(samples_per_channel);
  size_t samples_out = 0;
  int64_t elapsed_time_ms = -1;
  int64_t ntp_time_ms = -1;
  audio_transport_->NeedMorePlayData(samples_per_channel, sizeof(int16_t) * channels, channels,
                                     play_sample_rate_, play_buffer_.data(), samples_out, &elapsed_time_ms,
                                     &ntp_time_ms);
  ++played_chunks_;
  return static_cast<int32_t>(samples_per_channel);
}

// The destination must hold frames times channels samples: 480 stereo frames need 1920 bytes, yet
// the result is 480. Nothing is consumed, so a second call copies the same audio.
int32_t AudioDeviceBuffer::GetPlayoutData(void* audio_buffer) {
  if (audio_buffer == nullptr)
    return -1;
  if (!play_buffer_.empty())
    std::memcpy(audio_buffer, play_buffer_.data(), play_buffer_.size() * sizeof(int16_t));
  return static_cast<int32_t>(play_samples_per_channel_);
}

}  // namespace webrtc
