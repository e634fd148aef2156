// Plays one WAV file into the loudspeaker path: while it has a file, the audio transport takes each playout
// block from it instead of from the mixer. The completion callback hears 0 once at the end of the file and
// kWavPlayFailed at once for a file that cannot be played.
// State is guarded by the source's own re-entrant lock: playout pulls on the playout thread, starts and stops
// from any thread, and the callback (on the playout thread, lock held) may stop the playing.
#ifndef AUDIO_WAV_FILE_PLAYING_SOURCE_H_
#define AUDIO_WAV_FILE_PLAYING_SOURCE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "common_audio/wav_file.h"

namespace webrtc {

class WavFilePlayingSource : public AudioMixer::Source {
 public:
  // What the callback hears for a file that cannot be played (0 is the end of a played file).
  static constexpr int kWavPlayFailed = -1;

  WavFilePlayingSource() = default;
  ~WavFilePlayingSource() override;

  // Plays the file at `path`, replacing any file being played. A file that is not 16-bit PCM with one, two
  // or four channels at a rate of whole 10 ms blocks (a multiple of 100 Hz) is not played: `callback` then
  // hears kWavPlayFailed at once, and a callback stored for an earlier file stays stored.
  void startPlay(const std::string& path, std::function<void(int)> callback);
  // Back to idle: nothing plays and the stored callback is dropped.
  void stopPlay();
  // Whether a file is open (playing, or ended and yielding silence until stopped).
  bool IsPlaying() const;

  // AudioMixer::Source: 10 ms at `sample_rate_hz`, two channels. Muted while idle and from the first block
  // the file cannot fill; a final partial block is not played.
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) override;
  int Ssrc() const override { return 0; }
  int PreferredSampleRate() const override;

 private:
  mutable std::recursive_mutex lock_;
  std::unique_ptr<WavReader> reader_;
  std::unique_ptr<AudioFrame> staging_;
  int file_rate_ = 0;
  size_t file_channels_ = 0;
  bool end_reported_ = false;
  std::function<void(int)> callback_;
  PushResampler<int16_t> resampler_;
};

}  // namespace webrtc

#endif  // AUDIO_WAV_FILE_PLAYING_SOURCE_H_
