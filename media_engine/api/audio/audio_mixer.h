// Mixes the received audio streams into the one frame the loudspeaker plays.
#ifndef API_AUDIO_AUDIO_MIXER_H_
#define API_AUDIO_AUDIO_MIXER_H_

#include <cstddef>

#include "api/audio/audio_frame.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class AudioMixer : public rtc::RefCountInterface {
 public:
  // One stream the mixer pulls 10 ms at a time from.
  class Source {
   public:
    enum class AudioFrameInfo {
      kNormal,  // Samples are valid.
      kMuted,   // Treated as silence; the samples are not read.
      kError,   // Nothing usable; the source is left out of this mix.
    };
    virtual ~Source() = default;
    // Fills `audio_frame` with 10 ms at `sample_rate_hz` (any channel count).
    virtual AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame) = 0;
    // Identifies the source (its SSRC).
    virtual int Ssrc() const = 0;
    // The rate the source would like to be asked for; the mixer picks one rate for all.
    virtual int PreferredSampleRate() const = 0;
  };

  // False when the source was already added.
  virtual bool AddSource(Source* audio_source) = 0;
  virtual void RemoveSource(Source* audio_source) = 0;
  // Mixes all sources into `audio_frame_for_mixing` with `number_of_channels` channels. Called on the
  // playout thread every 10 ms.
  virtual void Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) = 0;

 protected:
  ~AudioMixer() override = default;
};

}  // namespace webrtc

#endif  // API_AUDIO_AUDIO_MIXER_H_
