// Ten milliseconds of interleaved 16-bit audio with its format and timing, as the audio pipeline passes it.
#ifndef API_AUDIO_AUDIO_FRAME_H_
#define API_AUDIO_AUDIO_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace webrtc {

class AudioFrame {
 public:
  // Enough for 10 ms of 8 channels at 96 kHz, the largest frame any path makes.
  static constexpr size_t kMaxDataSizeSamples = 7680;
  static constexpr size_t kMaxDataSizeBytes = kMaxDataSizeSamples * sizeof(int16_t);

  // What produced the samples: decoded speech, concealment, comfort noise.
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kCodecPLC = 5, kUndefined = 4 };
  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };

  AudioFrame() = default;
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  // Back to the state of a new frame: empty, muted, no timing.
  void Reset() {
    ResetWithoutMuting();
    muted_ = true;
  }
  // Clears format and timing but keeps the samples' muted state.
  void ResetWithoutMuting() {
    timestamp_ = 0;
    elapsed_time_ms_ = -1;
    ntp_time_ms_ = -1;
    samples_per_channel_ = 0;
    sample_rate_hz_ = 0;
    num_channels_ = 0;
    speech_type_ = kUndefined;
    vad_activity_ = kVadUnknown;
    profile_timestamp_ms_ = 0;
  }

  // Sets format, timing and the producer's labels; otherwise as UpdateFrame above.
  void UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel, int sample_rate_hz,
                   SpeechType speech_type, VADActivity vad_activity, size_t num_channels) {
    UpdateFrame(timestamp, data, samples_per_channel, sample_rate_hz, num_channels);
    speech_type_ = speech_type;
    vad_activity_ = vad_activity;
  }

  // Deep copy of format, timing, labels and samples (a muted source stays muted).
  void CopyFrom(const AudioFrame& src) {
    if (this == &src) return;
    timestamp_ = src.timestamp_;
    elapsed_time_ms_ = src.elapsed_time_ms_;
    ntp_time_ms_ = src.ntp_time_ms_;
    samples_per_channel_ = src.samples_per_channel_;
    sample_rate_hz_ = src.sample_rate_hz_;
    num_channels_ = src.num_channels_;
    speech_type_ = src.speech_type_;
    vad_activity_ = src.vad_activity_;
    profile_timestamp_ms_ = src.profile_timestamp_ms_;
    muted_ = src.muted_;
    if (!muted_) std::memcpy(data_, src.data_, src.samples() * sizeof(int16_t));
  }

  // Sets the rate and channel count and sizes the frame to 10 ms of them (kept empty when too large).
  void SetSampleRateAndChannelSize(int sample_rate_hz, size_t num_channels) {
    size_t per_channel = sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz / 100) : 0;
    sample_rate_hz_ = sample_rate_hz;
    if (per_channel * num_channels > kMaxDataSizeSamples) {
      samples_per_channel_ = 0;
      num_channels_ = 0;
      return;
    }
    samples_per_channel_ = per_channel;
    num_channels_ = num_channels;
  }

  uint32_t timestamp() const { return timestamp_; }
  size_t samples_per_channel() const { return samples_per_channel_; }
  size_t num_channels() const { return num_channels_; }
  int sample_rate_hz() const { return sample_rate_hz_; }

  // Sets format and timing; copies `samples_per_channel * num_channels` samples from `data`, or mutes the
  // frame when `data` is null. A format larger than the frame holds leaves it empty and muted.
  void UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel, int sample_rate_hz,
                   size_t num_channels) {
    timestamp_ = timestamp;
    sample_rate_hz_ = sample_rate_hz;
    if (samples_per_channel * num_channels > kMaxDataSizeSamples) {
      samples_per_channel_ = 0;
      num_channels_ = 0;
      muted_ = true;
      return;
    }
    samples_per_channel_ = samples_per_channel;
    num_channels_ = num_channels;
    muted_ = data == nullptr;
    if (data) std::memcpy(data_, data, samples_per_channel * num_channels * sizeof(int16_t));
  }

  // A muted frame reads as silence.
  const int16_t* data() const { return muted_ ? kZeros : data_; }
  // Writing un-mutes the frame; its previous contents are zeroed first when it was muted.
  int16_t* mutable_data() {
    if (muted_) {
      std::memset(data_, 0, sizeof(data_));
      muted_ = false;
    }
    return data_;
  }
  void Mute() { muted_ = true; }
  bool muted() const { return muted_; }
  size_t samples() const { return samples_per_channel_ * num_channels_; }

  uint32_t timestamp_ = 0;
  int64_t elapsed_time_ms_ = -1;
  int64_t ntp_time_ms_ = -1;
  size_t samples_per_channel_ = 0;
  int sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  SpeechType speech_type_ = kUndefined;
  VADActivity vad_activity_ = kVadUnknown;
  // Wall time (ms) when the frame entered a stage that measures its own latency; 0 = not measured.
  int64_t profile_timestamp_ms_ = 0;

 private:
  static constexpr int16_t kZeros[kMaxDataSizeSamples] = {};
  int16_t data_[kMaxDataSizeSamples] = {};
  bool muted_ = true;
};

}  // namespace webrtc

#endif  // API_AUDIO_AUDIO_FRAME_H_
