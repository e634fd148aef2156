// The adapter between one audio device and the registered AudioTransport: holds the device's rates and
// channel counts, takes 10 ms of recorded audio at a time and hands it to the transport, and asks the
// transport for 10 ms of playout audio at a time (silence while no transport is registered).
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class TaskQueueFactory;

class AudioDeviceBuffer {
 public:
  explicit AudioDeviceBuffer(TaskQueueFactory* task_queue_factory);
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;
  virtual ~AudioDeviceBuffer();

  // -1 while playout or recording is active: the transport cannot change under a running device.
  int32_t RegisterAudioCallback(AudioTransport* audio_callback);
  AudioTransport* audio_transport() const;

  void StartPlayout();
  void StartRecording();
  void StopPlayout();
  void StopRecording();
  bool playing() const { return playing_.load(); }
  bool recording() const { return recording_.load(); }

  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  uint32_t RecordingSampleRate() const;
  uint32_t PlayoutSampleRate() const;

  int32_t SetRecordingChannels(size_t channels);
  int32_t SetPlayoutChannels(size_t channels);
  size_t RecordingChannels() const;
  size_t PlayoutChannels() const;

  // Copies one recorded 10 ms chunk of interleaved samples; -1 for a null buffer or an absurd size.
  virtual int32_t SetRecordedBuffer(const void* audio_buffer, size_t samples_per_channel);
  virtual void SetVQEData(int play_delay_ms, int rec_delay_ms);
  // Whether a key is pressed now: handed on with every recorded frame (the typing detection reads it).
  void SetTypingStatus(bool key_pressed) { key_pressed_.store(key_pressed); }
  // The playout side's latest delay; the recording side adds it to each chunk's total delay.
  void SetPlayoutDelay(int play_delay_ms) { play_delay_ms_ = play_delay_ms; }
  int playout_delay_ms() const { return play_delay_ms_; }
  // Hands the chunk stored by SetRecordedBuffer to the transport; -1 without a transport.
  virtual int32_t DeliverRecordedData();

  // Fills the internal playout buffer with `samples_per_channel` frames from the transport (silence
  // without one); returns the number of frames now available.
  virtual int32_t RequestPlayoutData(size_t samples_per_channel);
  // Copies the frames of the last request out; returns their count per channel.
  virtual int32_t GetPlayoutData(void* audio_buffer);

  // Counters for tests and statistics.
  uint64_t recorded_chunks() const { return recorded_chunks_.load(); }
  uint64_t played_chunks() const { return played_chunks_.load(); }
  TaskQueueFactory* task_queue_factory() const { return task_queue_factory_; }

 private:
  TaskQueueFactory* const task_queue_factory_;
  mutable Mutex lock_;
  AudioTransport* audio_transport_ = nullptr;  // guarded by lock_
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};

  std::atomic<uint32_t> rec_sample_rate_{0};
  std::atomic<uint32_t> play_sample_rate_{0};
  std::atomic<size_t> rec_channels_{0};
  std::atomic<size_t> play_channels_{0};

  // Touched only on the recording thread.
  std::vector<int16_t> rec_buffer_;
  size_t rec_samples_per_channel_ = 0;
  std::atomic<int> play_delay_ms_{0};
  int rec_delay_ms_ = 0;
  std::atomic<bool> key_pressed_{false};
  // Touched only on the playout thread.
  std::vector<int16_t> play_buffer_;
  size_t play_samples_per_channel_ = 0;

  std::atomic<uint64_t> recorded_chunks_{0};
  std::atomic<uint64_t> played_chunks_{0};
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
