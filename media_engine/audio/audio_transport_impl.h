// The audio transport between a device module and the streams: each recorded 10 ms block is converted to
// the send format, measured, processed, optionally silenced, mixed with audio the application pushed and
// copied to every sending stream; each playout request is answered with the mix of the received streams
// (which also feeds the echo canceller as the far-end signal), or with a WAV file while one plays.
// Capture state lives under the capture lock on the recording thread; playout state on the playout thread;
// mute, WAV playing, pushed audio, the processing switch and the level query come from any thread.
#ifndef AUDIO_AUDIO_TRANSPORT_IMPL_H_
#define AUDIO_AUDIO_TRANSPORT_IMPL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "audio/audio_sender.h"
#include "audio/typing_detection.h"
#include "audio/wav_file_playing_source.h"
#include "common_audio/audio_activity_stat.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/pcm_dump.h"

class ZRtcGlobalEventMonitor;

namespace rtc {
class QoETrace;
}

namespace webrtc {

class AudioProcessing;

// Bytes of 16 kHz mono 16-bit audio kept between pushes and captures (0.6 s). Writes beyond the free space
// are dropped; a read takes its bytes only when all of them are there. One lock: one pusher and the
// recording thread at once.
class ExternalAudioRing {
 public:
  static constexpr size_t kCapacity = 48 * 400;

  // Returns the bytes stored.
  size_t Write(const uint8_t* data, size_t size);
  // `size` bytes into `dst`, or false (zeros written, nothing taken) when fewer are buffered.
  bool Read(uint8_t* dst, size_t size);
  void Clear();
  size_t buffered() const;

 private:
  mutable std::mutex lock_;
  uint8_t bytes_[kCapacity] = {};
  uint64_t write_pos_ = 0;
  uint64_t read_pos_ = 0;
};

class AudioTransportImpl : public AudioTransport {
 public:
  // Captures per timing period (about 5 s).
  static constexpr int kTimingPeriodCaptures = 500;

  // Neither is owned; `audio_processing` may be null (audio goes through unprocessed).
  AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing);
  ~AudioTransportImpl() override;
  AudioTransportImpl(const AudioTransportImpl&) = delete;
  AudioTransportImpl& operator=(const AudioTransportImpl&) = delete;

  // Refuses (returns -1, sends nothing) blocks that are not 16-bit, have no channels or more than
  // AudioFrame holds, or a rate outside 8..96 kHz.
  int32_t RecordedDataIsAvailable(const void* audio_samples, size_t n_samples_per_channel, size_t n_bytes_per_sample,
                                  size_t n_channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;  // NOLINT
  // Writes silence (and returns -1) for requests it cannot serve, so the device never plays stale memory.
  int32_t NeedMorePlayData(size_t n_samples_per_channel, size_t n_bytes_per_sample, size_t n_channels,
                           uint32_t samples_per_sec, void* audio_samples, size_t& n_samples_out,  // NOLINT
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  int32_t PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels, size_t number_of_frames,
                         void* audio_data, int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  // Audio the application pushes beside the microphone, kept as 16 kHz mono and added to the captured
  // audio (also while muted). Returns 1, or -1 for a block that is not 10 ms of at most 8 channels.
  int32_t PushExternalAudioData(const void* audio_data, size_t samples_per_channel, size_t bytes_per_sample,
                                size_t channels, uint32_t sample_rate) override;
  void MuteRecordedData(bool mute) override;
  // While a file plays it replaces the received mix; `callback` hears the end (0) or a failure.
  void startPlayWavFile(const std::string& path, std::function<void(int)> callback) override;
  void stopPlayWavFile() override;
  // The microphone's average level over the last timing period, before processing and mute.
  int GetCaptureAudioLevel() override;

  // The streams that get captured audio, and the format they want it in (the highest rate and channel
  // count among them).
  void UpdateAudioSenders(std::vector<AudioSender*> senders, int send_sample_rate_hz, size_t send_num_channels);
  std::vector<AudioSender*> GetAudioSenders() const;
  void SetStereoChannelSwapping(bool enable);
  // Typing heard in the latest captured frame (the processing's voice detection and the key-pressed flag).
  bool typing_noise_detected() const;
  // Off: capture and playout bypass the processing module and no timing is kept.
  void set_disable_audio_processing(bool disable);

  // Capture blocks refused as malformed.
  int64_t rejected_capture_blocks() const { return rejected_capture_blocks_.load(); }
  // "AudioFrame Sample Info: Avg Sample:..." over the running timing sums (the QoE trace's text).
  std::string CaptureTimingText() const;

 private:
  // Sum of squares of the microphone's samples and how many; reading resets it.
  struct LevelMeter {
    double sum_squares = 0.0;
    size_t count = 0;
    void Add(const int16_t* samples, size_t n);
    // dB below full scale, 127 for nothing or -127 dB and less.
    int TakeAverage();
  };

  void UpdateCaptureTiming(int64_t start_ms);
  void AddExternalAudio(AudioFrame* frame);
  // The playout mix (or WAV block) with `channels` channels into mixed_frame_; true when it came from the
  // mixer (and so is the far-end signal).
  bool MixForPlayout(size_t channels, int64_t* elapsed_time_ms, int64_t* ntp_time_ms);
  void StartQoETrace();

  AudioMixer* const mixer_;
  AudioProcessing* const audio_processing_;
  ZRtcGlobalEventMonitor* const event_monitor_;
  std::atomic<bool> processing_disabled_{false};
  std::atomic<bool> mute_{false};
  std::atomic<int64_t> rejected_capture_blocks_{0};

  // Capture side.
  mutable std::recursive_mutex capture_lock_;
  std::vector<AudioSender*> audio_senders_;
  int send_sample_rate_hz_ = 8000;
  size_t send_num_channels_ = 1;
  bool swap_stereo_channels_ = false;
  bool typing_noise_detected_ = false;
  PushResampler<int16_t> capture_resampler_;
  TypingDetection typing_detection_;  // the recording thread's
  LevelMeter level_meter_;
  int capture_level_ = -1;
  int64_t last_capture_ms_ = -1;
  int64_t interval_sum_ms_ = 0;
  int interval_count_ = 0;
  int64_t last_process_ms_ = -1;
  int64_t process_sum_ms_ = 0;
  int process_count_ = 0;
  std::unique_ptr<rtc::QoETrace> qoe_trace_;
  // 10 s activity masks of what is sent (under the capture lock) and played (playout thread only), fed
  // while check_audio_data_enable is on.
  const bool check_audio_data_;
  const bool report_send_data_;
  const bool report_play_data_;
  AudioActivityStat send_stat_{AudioActivityStat::Direction::kSend};
  AudioActivityStat play_stat_{AudioActivityStat::Direction::kPlay};
  // dump_audio_input_pcm, while the local setting allows such dumps: the captured audio after remixing and
  // resampling, enciphered.
  const bool dump_input_pcm_;
  ::PcmDumpWriter input_dump_;

  // Pushed audio: converted to the ring's format on the pushing thread, and from it to each capture
  // frame's format on the recording thread.
  std::mutex push_lock_;
  std::atomic<bool> external_started_{false};
  PushResampler<int16_t> push_resampler_;
  ExternalAudioRing external_ring_;
  PushResampler<int16_t> external_read_resampler_;

  // Playout side.
  std::mutex render_lock_;
  AudioFrame mixed_frame_;
  PushResampler<int16_t> render_resampler_;
  WavFilePlayingSource wav_source_;
  // dump_audio_mixer_pcm: the mixed playout audio, enciphered.
  const bool dump_mixer_pcm_;
  ::PcmDumpWriter mixer_dump_;
  void DumpMixed();
};

}  // namespace webrtc

#endif  // AUDIO_AUDIO_TRANSPORT_IMPL_H_
