/*
 * Produces one 10 ms output frame per Mix call. Mix settles the rate, pulls a frame from each
 * source, brings it to the wanted channels and sorts by energy, then sums the chosen ones with
 * fades and fits the sum into 16 bits. The mixed mark of each source and the limiter gain carry
 * over to the next call, so frames have to be mixed in sequence. One mutex guards the source list
 * and this state.
 */
#include "modules/audio_mixer/audio_mixer_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// Rounds up to the next supported rate: 12000 gives 16000 and 44100 gives 48000. Higher wishes are
// capped at 48000.
int RateFor(int preferred) {
  for (int r : {8000, 16000, 32000}) {
    if (preferred <= r) return r;
  }
  return 48000;
}

// Brings a frame to `channels` (mono up, anything down to mono, stereo↔stereo); false when impossible.
bool Remix(size_t channels, AudioFrame* frame) {
  if (frame->num_channels_ == channels) return true;
  if (frame->num_channels_ == 1) return AudioFrameOperations::UpmixChannels(channels, frame) == 0;
  if (channels == 1) return AudioFrameOperations::DownmixChannels(1, frame) == 0;
  // Many to few (other than mono): mono first, then up.
  return AudioFrameOperations::DownmixChannels(1, frame) == 0 && AudioFrameOperations::UpmixChannels(channels, frame) == 0;
}

}  // namespace

// One registered source with its own frame buffer, reused from mix to mix. The source is not owned
// and must stay valid until RemoveSource has returned.
struct AudioMixerImpl::SourceStatus {
  explicit SourceStatus(Source* s) : source(s) {}
  Source* source;
  // Whether the source was in the previous mix; comparing it with the new choice decides the
  // fades.
  bool is_mixed = false;
  AudioFrame frame;
  // Per mix: usable, muted and energy.
  bool usable = false;
  bool muted = false;
  double energy = 0;
};

rtc::scoped_refptr<AudioMixerImpl> AudioMixerImpl::Create() { return Create(true, kMaximumAmountOfMixedAudioSources); }

rtc::scoped_refptr<AudioMixerImpl> AudioMixerImpl::Create(bool use_limiter, int max_sources_to_mix) {
  // A limit below 1 becomes 1. The count starts at 0 and this scoped_refptr takes the first
  // reference.
  return rtc::scoped_refptr<AudioMixerImpl>(new AudioMixerImpl(use_limiter, std::max(1, max_sources_to_mix)));
}

AudioMixerImpl::AudioMixerImpl(bool use_limiter, int max_sources_to_mix)
    : use_limiter_(use_limiter), max_sources_to_mix_(max_sources_to_mix) {}

AudioMixerImpl::~AudioMixerImpl() = default;

void AudioMixerImpl::AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }

rtc::RefCountReleaseStatus AudioMixerImpl::Release() const {
  // fetch_sub returns the old value, so 1 means the last reference. The acquire-release order
  // makes other threads' earlier writes visible before the delete.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return rtc::RefCountReleaseStatus::kDroppedLastRef;
  }
  return rtc::RefCountReleaseStatus::kOtherRefsRemained;
}

bool AudioMixerImpl::AddSource(Source* audio_source) {
  if (!audio_source) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : sources_) {
    // A second entry would pull two frames from the source per mix and add it twice.
    if (s->source == audio_source) return false;
  }
  sources_.push_back(std::make_unique<SourceStatus>(audio_source));
  return true;
}

void AudioMixerImpl::RemoveSource(Source* audio_source) {
  // Waits for a running Mix, so the source is no longer in use once this returns.
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                [&](const std::unique_ptr<SourceStatus>& s) { return s->source == audio_source; }),
                 sources_.end());
}

int AudioMixerImpl::CalculateOutputFrequency() {
  int preferred = 0;
  for (const auto& s : sources_) preferred = std::max(preferred, s->source->PreferredSampleRate());
  // Runs with mutex_ held. No sources, or none with a positive preference, gives 48000.
  return preferred > 0 ? RateFor(preferred) : 48000;
}

int AudioMixerImpl::OutputFrequency() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_frequency_;
}

size_t AudioMixerImpl::NumberOfSources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.size();
}

void AudioMixerImpl::Mix(size_t number_of_channels, AudioFrame* out) {
  if (!out) return;
  // Held while the sources are called, and not recursive: a source that calls back into the mixer
  // from GetAudioFrameWithInfo would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t channels = std::clamp<size_t>(number_of_channels, 1, 8);
  output_frequency_ = CalculateOutputFrequency();
  const size_t per_channel = static_cast<size_t>(output_frequency_ / 100);
  const size_t n = per_channel * channels;

  std::vector<SourceStatus*> candidates;
  for (auto& s : sources_) {
    s->usable = false;
    s->frame.Reset();
    const auto info = s->source->GetAudioFrameWithInfo(output_frequency_, &s->frame);
    // Remix stands last, so a frame of the wrong rate or length is rejected before its samples are
    // touched.
    if (info == Source::AudioFrameInfo::kError || s->frame.sample_rate_hz_ != output_frequency_ ||
        s->frame.samples_per_channel_ != per_channel || !Remix(channels, &s->frame)) {
      if (info != Source::AudioFrameInfo::kError) {
        RTC_LOG(LS_WARNING) << "AudioMixer: source " << s->source->Ssrc() << " gave an unusable frame";
      }
      continue;
    }
    s->usable = true;
    s->muted = info == Source::AudioFrameInfo::kMuted || s->frame.muted();
    s->energy = 0;
    if (!s->muted) {
      const int16_t* d = s->frame.data();
      // A full-scale sample squared is about 1.07 billion, so a 32-bit sum would overflow within
      // three samples.
      for (size_t i = 0; i < n; ++i) s->energy += double(d[i]) * d[i];
    }
    candidates.push_back(s.get());
  }
  // Loudest first; muted sources last and never mixed.
  std::stable_sort(candidates.begin(), candidates.end(), [](const SourceStatus* a, const SourceStatus* b) {
    if (a->muted != b->muted) return !a->muted;
    // Equal energies keep their registration order through the stable sort, so the choice does not
    // flip between equally loud sources.
    return a->energy > b->energy;
  });

  // 32 bits leave room above the output range: three full-scale sources add up to about 98000.
  std::vector<int32_t> sum(n, 0);
  int mixed = 0;
  int contributing = 0;
  const AudioFrame* first = nullptr;
  for (SourceStatus* s : candidates) {
    const bool mix_now = !s->muted && mixed < max_sources_to_mix_;
    if (mix_now) ++mixed;
    // A newly chosen source fades in, a dropped one fades out over this frame, so switching is click-free.
    const bool fade_in = mix_now && !s->is_mixed;
    // A source that has turned muted has no sound left to fade.
    const bool fade_out = !mix_now && s->is_mixed && !s->muted;
    // Set after both fades have been decided from the old value.
    s->is_mixed = mix_now;
    if (!mix_now && !fade_out) continue;
    ++contributing;
    // The loudest contributor comes first and lends its timestamps to the output.
    if (!first) first = &s->frame;
    const int16_t* d = s->frame.data();
    for (size_t i = 0; i < per_channel; ++i) {
      float g = 1.0f;
      // With 480 samples per channel the gain is 0 at the first sample and 0.5 at sample 240.
      if (fade_in) g = static_cast<float>(i) / static_cast<float>(per_channel);
      if (fade_out) g = 1.0f - static_cast<float>(i) / static_cast<float>(per_channel);
      for (size_t c = 0; c < channels; ++c) sum[i * channels + c] += static_cast<int32_t>(std::lround(d[i * channels + c] * g));
    }
  }
  // Sources that are gone or unusable lose their "mixed" mark.
  for (auto& s : sources_) {
    // Once such a source delivers again, it fades in like a new one.
    if (!s->usable) s->is_mixed = false;
  }

  if (contributing == 0) {
    // Null data makes a muted frame of the right size. The limiter gain stays as it was.
    out->UpdateFrame(0, nullptr, per_channel, output_frequency_, channels);
    out->speech_type_ = AudioFrame::kNormalSpeech;
    out->vad_activity_ = AudioFrame::kVadPassive;
    return;
  }
  std::vector<int16_t> result(n);
  if (use_limiter_) {
    int32_t peak = 0;
    for (int32_t v : sum) peak = std::max(peak, std::abs(v));
    // Fast attack, slow release: the gain drops within the frame that would clip and recovers over ~100 ms.
    const float wanted = peak > 32767 ? 32767.0f / static_cast<float>(peak) : 1.0f;
    const float start = limiter_gain_;
    // Two talkers at 25000 can peak at 50000, so wanted is about 0.655 and applies in this frame.
    // In a following quiet frame a tenth of the gap to 1 is closed, which gives about 0.69.
    const float end = wanted < start ? wanted : std::min(wanted, start + (1.0f - start) * 0.1f);
    for (size_t i = 0; i < per_channel; ++i) {
      // Reaches `end` a quarter into the frame, so no sample after the ramp exceeds the limit.
      const float t = std::min(1.0f, static_cast<float>(i) / (static_cast<float>(per_channel) / 4.0f));
      float g = start + (end - start) * t;
      for (size_t c = 0; c < channels; ++c) {
        const float v = static_cast<float>(sum[i * channels + c]) * g;
        // While the gain is still falling, a loud sample early in the frame can exceed 16 bits,
        // and the clamp cuts it.
        result[i * channels + c] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
      }
    }
    // The next frame starts from this gain, so there is no step at the border.
    limiter_gain_ = end;
  } else {
    for (size_t i = 0; i < n; ++i) result[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i], -32768, 32767));
  }
  out->UpdateFrame(first->timestamp_, result.data(), per_channel, output_frequency_, channels);
  out->elapsed_time_ms_ = first->elapsed_time_ms_;
  out->ntp_time_ms_ = first->ntp_time_ms_;
  out->speech_type_ = AudioFrame::kNormalSpeech;
  out->vad_activity_ = AudioFrame::kVadActive;
}

}  // namespace webrtc
