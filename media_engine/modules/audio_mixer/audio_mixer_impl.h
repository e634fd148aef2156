// The engine's mixer: pulls every source at one common rate, mixes the loudest few and limits the sum so
// overlapping talkers do not clip.
#ifndef MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_
#define MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "api/audio/audio_mixer.h"
#include "api/scoped_refptr.h"
#include "common_audio/resampler/include/push_resampler.h"

namespace webrtc {

class AudioMixerImpl : public AudioMixer {
 public:
  // At most this many sources are mixed per frame (the loudest; a source that was mixed keeps a fade-out).
  static constexpr int kMaximumAmountOfMixedAudioSources = 3;

  static rtc::scoped_refptr<AudioMixerImpl> Create();
  // `use_limiter` false sums with plain saturation.
  static rtc::scoped_refptr<AudioMixerImpl> Create(bool use_limiter, int max_sources_to_mix);

  bool AddSource(Source* audio_source) override;
  void RemoveSource(Source* audio_source) override;
  void Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) override;

  // The rate of the last mix (the highest preferred rate of the sources, 8000..48000).
  int OutputFrequency() const;
  size_t NumberOfSources() const;

  void AddRef() const override;
  rtc::RefCountReleaseStatus Release() const override;

 protected:
  AudioMixerImpl(bool use_limiter, int max_sources_to_mix);
  ~AudioMixerImpl() override;

 private:
  struct SourceStatus;
  int CalculateOutputFrequency();

  const bool use_limiter_;
  const int max_sources_to_mix_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<SourceStatus>> sources_;
  int output_frequency_ = 48000;
  float limiter_gain_ = 1.0f;
  mutable std::atomic<int> ref_count_{0};
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_
