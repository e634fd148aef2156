// ohoswebrtc::OHOSExternalAudioSourceImpl: audio that arrives from outside the audio device (the device's
// played-back audio that screen capture delivers) queued in 10 ms frames and handed to a mixer one frame at a
// time at the rate the mixer asks for. A small prefill smooths the two clocks; backlog past 5 s is shed.
// PushAudio runs on the producer's thread, reads on the mixer's; one mutex guards the queues and the read
// path's counters, so Reset from either side never overlaps a read.
#ifndef SDK_OHOS_OHOS_EXTERNAL_AUDIO_SOURCE_H_
#define SDK_OHOS_OHOS_EXTERNAL_AUDIO_SOURCE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "common_audio/resampler/include/push_resampler.h"

namespace ohoswebrtc {

class OHOSExternalAudioSourceImpl : public webrtc::AudioMixer::Source {
 public:
  // Frames a read waits for after a starvation, and the most either queue keeps.
  static constexpr size_t kPrefillFrames = 4;
  static constexpr size_t kMaxFrames = 500;

  OHOSExternalAudioSourceImpl();
  ~OHOSExternalAudioSourceImpl() override;

  // Queues one frame. -1 (nothing queued) for a rate outside 48000, 44100, 16000, 32000, 8000 Hz, for no data
  // or no samples, and for more samples than a frame holds. A new rate first empties everything.
  int PushAudio(const int16_t* data, size_t samples_per_channel, size_t channels, int sample_rate_hz,
                uint16_t timestamp);

  // kNormal with the oldest frame at `sample_rate_hz`; kError (frame untouched) while it buffers.
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* audio_frame) override;
  int Ssrc() const override { return source_id_; }
  // The rate of the input, 0 before the first push.
  int PreferredSampleRate() const override { return input_sample_rate_.load(); }

  // Empties both queues and starts buffering again.
  void Reset();

  // For tests: the frames each queue holds.
  size_t WriteQueueSizeForTesting();
  size_t ReadQueueSizeForTesting();

 private:
  using FrameList = std::list<std::shared_ptr<webrtc::AudioFrame>>;

  void ResetLocked();

  std::mutex mutex_;
  std::atomic<int> input_sample_rate_{0};
  FrameList write_queue_;
  FrameList read_queue_;
  webrtc::PushResampler<int16_t> resampler_;
  const int source_id_;
  bool buffering_ = true;
  uint32_t missed_reads_ = 0;
  uint32_t reads_ = 0;
};

}  // namespace ohoswebrtc

#endif  // SDK_OHOS_OHOS_EXTERNAL_AUDIO_SOURCE_H_
