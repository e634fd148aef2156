// The device behind the application-fed audio device module. It has no microphone and no speaker: the
// application pushes PCM, a capture thread cuts one 10 ms frame from it every 10 ms (every 5 ms while more
// than 100 ms are waiting, until 80 ms are left) and delivers it to the AudioDeviceBuffer; a play thread
// pulls 10 ms of mixed playout audio every 10 ms and hands it to the playout observer.
#ifndef ZMEDIA_AUDIO_CUSTOM_AUDIO_DEVICE_H_
#define ZMEDIA_AUDIO_CUSTOM_AUDIO_DEVICE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "common_audio/audio_activity_stat.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/audio_device_generic.h"
#include "modules/audio_device/include/audio_device_defines.h"

namespace rtc {
class PlatformThread;
}

namespace webrtc {

class AudioDeviceModuleForCustom {
 public:
  virtual int32_t SetPlayoutSampleRate(uint32_t sample_rate) = 0;
  virtual int32_t SetRecordingSampleRate(uint32_t sample_rate) = 0;
};

class CustomAudioDevice : public AudioDeviceGeneric, public AudioDeviceModuleForCustom {
 public:
  // Pushed audio beyond this much is dropped from the oldest end (and counted).
  static constexpr int kDefaultMaxBufferedMs = 2000;

  CustomAudioDevice();
  ~CustomAudioDevice() override;

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const override;
  InitStatus Init() override { return InitStatus::OK; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }

  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 1; }
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }

  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return playing_; }
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return recording_; }

  int32_t InitSpeaker() override { return -1; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return true; }

  int32_t SpeakerVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool&) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool&) const override { return -1; }

  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;
  int32_t PlayoutDelay(uint16_t& delay_ms) const override;

  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) override;

  int32_t SetPlayoutSampleRate(uint32_t sample_rate) override;
  int32_t SetRecordingSampleRate(uint32_t sample_rate) override;

  // Appends application PCM in the recording format (an odd last byte is dropped).
  void sendAudioCustomData(const void* data, size_t bytes);
  // Appends application PCM in its own format, converted to the recording format first.
  void sendAudioCustomData(const void* data, size_t samples_per_channel, size_t channels, uint32_t sample_rate);
  void setObserver(RemoteAudioDataObserver* observer);
  void cleanRecordingBuffer(float seconds);
  // Keeps the oldest `seconds` of pushed audio, faded linearly to silence; the device lock is held.
  bool CleanRecordingBufferWithFadeOut(int samples_per_10ms, float seconds);

  static void PlayThreadFunc(void* context);
  static void RecThreadFunc(void* context);
  bool PlayThreadProcess();
  bool RecThreadProcess();

  // For statistics and tests.
  size_t buffered_samples() const;
  uint64_t dropped_samples() const;
  bool catch_up() const;
  void set_max_buffered_ms(int ms);
  uint32_t recording_rate() const;
  uint32_t playout_rate() const;
  size_t recording_channels() const;
  size_t playout_channels() const;

 private:
  void AppendLocked(const int16_t* samples, size_t count);
  size_t MaxBufferedSamplesLocked() const;

  int32_t playout_device_index_ = -1;
  int32_t recording_device_index_ = -1;
  AudioDeviceBuffer* audio_buffer_ = nullptr;
  uint32_t thread_number_ = 0;
  mutable std::recursive_mutex lock_;
  size_t rec_frames_per_10ms_ = 160;
  size_t play_frames_per_10ms_ = 0;
  std::unique_ptr<rtc::PlatformThread> capture_thread_;
  std::unique_ptr<rtc::PlatformThread> play_thread_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  int64_t next_play_deadline_ms_ = 0;
  int64_t next_rec_deadline_ms_ = 0;
  bool catch_up_ = false;
  int64_t stats_window_start_ms_ = 0;
  uint64_t pushed_samples_ = 0;
  uint64_t delivered_samples_ = 0;
  uint64_t deadline_misses_ = 0;
  uint64_t dropped_samples_ = 0;         // total, for the device's life
  uint64_t dropped_samples_window_ = 0;  // in the statistics window
  bool clean_requested_ = false;
  // Which 200 ms windows of every 10 s of delivered frames had sound.
  AudioActivityStat activity_{AudioActivityStat::Direction::kDevice};
  RemoteAudioDataObserver* observer_ = nullptr;
  std::vector<int16_t> pcm_;  // pushed audio, oldest first; size() is the buffered samples
  std::vector<int16_t> play_buffer_;
  uint32_t rec_rate_ = 16000;
  uint32_t play_rate_ = 16000;
  uint8_t rec_channels_ = 1;
  uint8_t play_channels_ = 1;
  float fade_seconds_ = 1.0f;
  int max_buffered_ms_ = kDefaultMaxBufferedMs;

  // Conversion of pushed audio in another format: whole 10 ms source blocks go through the resampler,
  // a remainder waits for the next push.
  PushResampler<int16_t> resampler_;
  std::vector<int16_t> convert_pending_;
  uint32_t convert_rate_ = 0;
  size_t convert_channels_ = 0;
  AudioFrame convert_frame_;
};

}  // namespace webrtc

#endif  // ZMEDIA_AUDIO_CUSTOM_AUDIO_DEVICE_H_
