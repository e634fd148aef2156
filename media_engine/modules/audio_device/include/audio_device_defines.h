// Types shared by the audio device modules, their devices and the audio transport above them.
#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace webrtc {

static const int kAdmMaxDeviceNameSize = 128;
static const int kAdmMaxFileNameSize = 512;
static const int kAdmMaxGuidSize = 128;

static const int kAdmMinPlayoutBufferSizeMs = 10;
static const int kAdmMaxPlayoutBufferSizeMs = 250;

// The object between an audio device module and the engine's audio path: it receives every 10 ms of
// captured audio and produces every 10 ms of playout audio. Calls arrive on the device's audio threads.
class AudioTransport {
 public:
  // Captured interleaved 16-bit samples. `new_mic_level` is left untouched by implementations that do not
  // drive an analogue gain.
  virtual int32_t RecordedDataIsAvailable(const void* audio_samples, size_t n_samples_per_channel,
                                          size_t n_bytes_per_sample, size_t n_channels,
                                          uint32_t samples_per_sec, uint32_t total_delay_ms,
                                          int32_t clock_drift, uint32_t current_mic_level,
                                          bool key_pressed, uint32_t& new_mic_level) = 0;  // NOLINT

  // Fills `audio_samples` with `n_samples_per_channel` frames of interleaved playout audio.
  virtual int32_t NeedMorePlayData(size_t n_samples_per_channel, size_t n_bytes_per_sample,
                                   size_t n_channels, uint32_t samples_per_sec, void* audio_samples,
                                   size_t& n_samples_out,     // NOLINT
                                   int64_t* elapsed_time_ms, int64_t* ntp_time_ms) = 0;

  // Mixes and converts playout audio into the buffer without audio processing; returns the number of
  // samples written.
  virtual int32_t PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                                 size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                                 int64_t* ntp_time_ms) {
    (void)bits_per_sample;
    (void)sample_rate;
    (void)number_of_channels;
    (void)number_of_frames;
    (void)audio_data;
    (void)elapsed_time_ms;
    (void)ntp_time_ms;
    return 0;
  }

  // Audio pushed by the application beside the microphone.
  virtual int32_t PushExternalAudioData(const void* audio_data, size_t samples_per_channel,
                                        size_t bytes_per_sample, size_t channels, uint32_t sample_rate) {
    (void)audio_data;
    (void)samples_per_channel;
    (void)bytes_per_sample;
    (void)channels;
    (void)sample_rate;
    return 0;
  }

  // true silences the captured audio before it is sent.
  virtual void MuteRecordedData(bool mute) { (void)mute; }

  virtual void startPlayWavFile(const std::string& path, std::function<void(int)> callback) {
    (void)path;
    (void)callback;
  }
  virtual void stopPlayWavFile() {}

  // Last average capture level in dB below full scale (0 loudest, 127 silence); -1 before the first
  // measurement.
  virtual int GetCaptureAudioLevel() { return -1; }

  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void Reserved4() {}

 protected:
  virtual ~AudioTransport() = default;
};

// Device events a module may report to the engine (none of this platform's modules does).
class AudioDeviceEventCallback {
 public:
  virtual void OnAudioDeviceEvent(int event) = 0;

 protected:
  virtual ~AudioDeviceEventCallback() = default;
};

// Receives every mixed playout buffer of a device that plays nothing itself.
class RemoteAudioDataObserver {
 public:
  virtual void OnPlaybackAudioFrame(const void* data, uint64_t samples_per_channel, uint64_t bytes_per_sample,
                                    uint64_t channels, uint32_t sample_rate) = 0;
  virtual ~RemoteAudioDataObserver() = default;
};

// One preferred platform audio device.
struct AudioDeviceNameInfo {
  int32_t device_type = 0;
  std::string device_name;
  std::string device_id;  // the platform's numeric id in decimal
  int32_t reserved = 0;
};

// Sample rate, channels and buffer size of one direction of a device.
class AudioParameters {
 public:
  AudioParameters() = default;
  AudioParameters(int sample_rate, size_t channels, size_t frames_per_buffer)
      : sample_rate_(sample_rate), channels_(channels), frames_per_buffer_(frames_per_buffer),
        frames_per_10ms_buffer_(static_cast<size_t>(sample_rate / 100)) {}

  void reset(int sample_rate, size_t channels, size_t frames_per_buffer) {
    *this = AudioParameters(sample_rate, channels, frames_per_buffer);
  }

  int sample_rate() const { return sample_rate_; }
  size_t channels() const { return channels_; }
  size_t frames_per_buffer() const { return frames_per_buffer_; }
  size_t frames_per_10ms_buffer() const { return frames_per_10ms_buffer_; }
  size_t GetBytesPerFrame() const { return channels_ * sizeof(int16_t); }
  size_t GetBytesPerBuffer() const { return frames_per_buffer_ * GetBytesPerFrame(); }
  size_t GetBytesPer10msBuffer() const { return frames_per_10ms_buffer_ * GetBytesPerFrame(); }
  double GetBufferSizeInMilliseconds() const {
    return sample_rate_ == 0 ? 0.0 : frames_per_buffer_ * 1000.0 / sample_rate_;
  }
  double GetBufferSizeInSeconds() const {
    return sample_rate_ == 0 ? 0.0 : static_cast<double>(frames_per_buffer_) / sample_rate_;
  }
  bool is_valid() const { return sample_rate_ > 0 && channels_ > 0 && frames_per_buffer_ > 0; }
  // "AudioParameters: { sample_rate=48000, channels=2, frames_per_buffer=240, ... }"
  std::string ToString() const;

 private:
  int sample_rate_ = 0;
  size_t channels_ = 0;
  size_t frames_per_buffer_ = 0;
  size_t frames_per_10ms_buffer_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
