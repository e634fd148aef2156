// The audio transport between a device module and the streams: each recorded 10 ms block is converted to
// the send format, processed and copied to every sending stream; each playout request is answered with the
// mix of the received streams, which also feeds the echo canceller as the far-end signal.
#ifndef AUDIO_AUDIO_TRANSPORT_IMPL_H_
#define AUDIO_AUDIO_TRANSPORT_IMPL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "audio/audio_sender.h"
#include "common_audio/audio_activity_stat.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/pcm_dump.h"

namespace webrtc {

class AudioProcessing;

class AudioTransportImpl : public AudioTransport {
 public:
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
  void MuteRecordedData(bool mute) override;
  int GetCaptureAudioLevel() override;

  // The streams that get captured audio, and the format they want it in (the highest rate and channel
  // count among them).
  void UpdateAudioSenders(std::vector<AudioSender*> senders, int send_sample_rate_hz, size_t send_num_channels);
  std::vector<AudioSender*> GetAudioSenders() const;
  void SetStereoChannelSwapping(bool enable);
  void set_disable_audio_processing(bool disable);

  // Capture blocks refused as malformed.
  int64_t rejected_capture_blocks() const { return rejected_capture_blocks_.load(); }

 private:
  AudioMixer* const mixer_;
  AudioProcessing* const audio_processing_;
  std::atomic<bool> processing_disabled_{false};
  std::atomic<bool> mute_{false};
  std::atomic<int64_t> rejected_capture_blocks_{0};

  // Capture side.
  mutable std::recursive_mutex capture_lock_;
  std::vector<AudioSender*> audio_senders_;
  int send_sample_rate_hz_ = 8000;
  size_t send_num_channels_ = 1;
  bool swap_stereo_channels_ = false;
  PushResampler<int16_t> capture_resampler_;
  // Level over the last period of captures, in dB below full scale.
  double level_energy_sum_ = 0.0;
  size_t level_sample_count_ = 0;
  int level_frames_ = 0;
  std::atomic<int> capture_level_{-1};
  // dump_audio_input_pcm: the captured audio after remixing and resampling, enciphered.
  // 10 s activity masks of what is sent (under the capture lock) and played (playout thread only), fed
  // while check_audio_data_enable is on.
  const bool check_audio_data_;
  const bool report_send_data_;
  const bool report_play_data_;
  AudioActivityStat send_stat_{AudioActivityStat::Direction::kSend};
  AudioActivityStat play_stat_{AudioActivityStat::Direction::kPlay};
  const bool dump_input_pcm_;
  ::PcmDumpWriter input_dump_;

  // Playout side.
  std::mutex render_lock_;
  AudioFrame mixed_frame_;
  PushResampler<int16_t> render_resampler_;
  // dump_audio_mixer_pcm: the mixed playout audio, enciphered.
  const bool dump_mixer_pcm_;
  ::PcmDumpWriter mixer_dump_;
  void DumpMixed();
};

}  // namespace webrtc

#endif  // AUDIO_AUDIO_TRANSPORT_IMPL_H_
