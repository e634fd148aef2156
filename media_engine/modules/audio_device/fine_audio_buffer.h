// Matches a device's buffer sizes to the 10 ms chunks of the AudioDeviceBuffer: recorded audio of any
// length is cut into 10 ms chunks (the remainder waits for the next delivery), and playout requests of
// any length are served from 10 ms chunks pulled as needed (the rest is kept for the next request).
#ifndef MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_H_
#define MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/array_view.h"

namespace webrtc {

class AudioDeviceBuffer;

class FineAudioBuffer {
 public:
  // Takes the rates and channel counts the buffer holds now; they must be set before.
  explicit FineAudioBuffer(AudioDeviceBuffer* audio_device_buffer);
  FineAudioBuffer(const FineAudioBuffer&) = delete;
  FineAudioBuffer& operator=(const FineAudioBuffer&) = delete;
  ~FineAudioBuffer();

  void ResetPlayout();
  void ResetRecord();

  bool IsReadyForPlayout() const;
  bool IsReadyForRecord() const;

  // Fills all of `audio_buffer` (interleaved samples) and passes `playout_delay_ms` on.
  void GetPlayoutData(rtc::ArrayView<int16_t> audio_buffer, int playout_delay_ms);
  // Appends the samples and delivers every complete 10 ms chunk with `record_delay_ms`.
  void DeliverRecordedData(rtc::ArrayView<const int16_t> audio_buffer, int record_delay_ms);

  size_t pending_playout_samples() const { return playout_buffer_.size(); }
  size_t pending_record_samples() const { return record_buffer_.size(); }

 private:
  AudioDeviceBuffer* const audio_device_buffer_;
  const size_t playout_samples_per_channel_10ms_;
  const size_t record_samples_per_channel_10ms_;
  const size_t playout_channels_;
  const size_t record_channels_;
  std::vector<int16_t> playout_buffer_;
  std::vector<int16_t> record_buffer_;
  int playout_delay_ms_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_H_
