/*
 * Fits the device's buffer sizes to the 10 ms chunks the engine works in. Playout pulls whole
 * chunks until a request is covered and keeps the surplus for the next one; recording collects
 * samples, passes on whole chunks and keeps the rest.
 */
#include "modules/audio_device/fine_audio_buffer.h"

#include <algorithm>

#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/logging.h"

namespace webrtc {

// The format is read once, here, so the device buffer needs its rates and channels beforehand.
// 48000 Hz gives 480 frames; an unset rate gives 0 and leaves that direction not ready.
FineAudioBuffer::FineAudioBuffer(AudioDeviceBuffer* audio_device_buffer)
    : audio_device_buffer_(audio_device_buffer),
      playout_samples_per_channel_10ms_(audio_device_buffer->PlayoutSampleRate() / 100),
      record_samples_per_channel_10ms_(audio_device_buffer->RecordingSampleRate() / 100),
      playout_channels_(audio_device_buffer->PlayoutChannels()),
      record_channels_(audio_device_buffer->RecordingChannels()) {
  RTC_LOG(LS_INFO) << "FineAudioBuffer: playout " << playout_samples_per_channel_10ms_ << " x "
                   << playout_channels_ << ", record " << record_samples_per_channel_10ms_ << " x "
                   << record_channels_ << " per 10 ms";
}

FineAudioBuffer::~FineAudioBuffer() = default;

void FineAudioBuffer::ResetPlayout() { playout_buffer_.clear(); }

void FineAudioBuffer::ResetRecord() { record_buffer_.clear(); }

bool FineAudioBuffer::IsReadyForPlayout() const {
  return playout_samples_per_channel_10ms_ > 0 && playout_channels_ > 0;
}

bool FineAudioBuffer::IsReadyForRecord() const {
  return record_samples_per_channel_10ms_ > 0 && record_channels_ > 0;
}

void FineAudioBuffer::GetPlayoutData(rtc::ArrayView<int16_t> audio_buffer, int playout_delay_ms) {
  playout_delay_ms_ = playout_delay_ms;
  // Done before the empty check, so even an empty request updates the delay.
  audio_device_buffer_->SetPlayoutDelay(playout_delay_ms);
  if (audio_buffer.empty())
    return;
  if (!IsReadyForPlayout()) {
    std::fill(audio_buffer.begin(), audio_buffer.end(), 0);
    return;
  }
  const size_t chunk = playout_samples_per_channel_10ms_ * playout_channels_;
  std::vector<int16_t> ten_ms(chunk);
  while (playout_buffer_.size() < audio_buffer.size()) {
    int32_t frames = audio_device_buffer_->RequestPlayoutData(playout_samples_per_channel_10ms_);
    // The copy runs only if the count matches, because ten_ms has room for exactly one chunk.
    if (frames != static_cast<int32_t>(playout_samples_per_channel_10ms_) ||
        audio_device_buffer_->GetPlayoutData(ten_ms.data()) != frames) {
      // The engine could not deliver: the device still gets a full buffer, of silence.
      std::fill(ten_ms.begin(), ten_ms.end(), 0);
    }
    playout_buffer_.insert(playout_buffer_.end(), ten_ms.begin(), ten_ms.end());
  }
  std::copy(playout_buffer_.begin(), playout_buffer_.begin() + audio_buffer.size(), audio_buffer.begin());
  playout_buffer_.erase(playout_buffer_.begin(), playout_buffer_.begin() + audio_buffer.size());
}

void FineAudioBuffer::DeliverRecordedData(rtc::ArrayView<const int16_t> audio_buffer, int record_delay_ms) {
  if (!IsReadyForRecord())
    return;
  record_buffer_.insert(record_buffer_.end(), audio_buffer.begin(), audio_buffer.end());
  const size_t chunk = record_samples_per_channel_10ms_ * record_channels_;
  size_t offset = 0;
  while (record_buffer_.size() - offset >= chunk) {
    audio_device_buffer_->SetRecordedBuffer(record_buffer_.data() + offset, record_samples_per_channel_10ms_);
    // Set before delivery, so the delays accompany this chunk.
    audio_device_buffer_->SetVQEData(audio_device_buffer_->playout_delay_ms(), record_delay_ms);
    audio_device_buffer_->DeliverRecordedData();
    offset += chunk;
  }
  // Erasing once after the loop avoids shifting the samples for every chunk. Less than one chunk
  // remains.
  record_buffer_.erase(record_buffer_.begin(), record_buffer_.begin() + offset);
}

}  // namespace webrtc
