// Local and remote audio tracks and sources. They hold no samples: a sender with an audio track carries the
// audio device's capture, and a remote track's stream plays out through the device. A track follows its
// source's end.
#ifndef PC_AUDIO_TRACK_H_
#define PC_AUDIO_TRACK_H_

#include <mutex>
#include <string>
#include <vector>

#include "api/call/audio_sink.h"

#include "api/audio_options.h"
#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "pc/media_stream_track.h"

namespace webrtc {

class LocalAudioSource : public Notifier<AudioSourceInterface> {
 public:
  static rtc::scoped_refptr<LocalAudioSource> Create(const cricket::AudioOptions& options);
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  const cricket::AudioOptions options() const override { return options_; }

 protected:
  explicit LocalAudioSource(const cricket::AudioOptions& options) : options_(options) {}

 private:
  const cricket::AudioOptions options_;
};

// The source of a receiver's track; ends when the receiver stops. Its stream's decoded audio comes in as
// the stream's sink and goes on to the track's sinks. Observers hear volume changes too.
class RemoteAudioSource : public Notifier<AudioSourceInterface>, public AudioSinkInterface {
 public:
  static rtc::scoped_refptr<RemoteAudioSource> Create();
  SourceState state() const override;
  bool remote() const override { return true; }
  // Out of 0..10: ignored.
  void SetVolume(double volume) override;
  double volume() const;
  void SetState(SourceState state);
  void AddSink(AudioTrackSinkInterface* sink) override;
  void RemoveSink(AudioTrackSinkInterface* sink) override;

  // AudioSinkInterface: the receive stream's audio.
  void OnData(const AudioSinkInterface::Data& audio) override;

 protected:
  RemoteAudioSource() = default;

 private:
  mutable std::mutex mutex_;
  SourceState state_ = kLive;
  double volume_ = 1.0;
  // Held while the sinks are called, so a removed sink is never called again (a sink must not remove
  // itself from inside OnData).
  std::mutex sinks_mutex_;
  std::vector<AudioTrackSinkInterface*> sinks_;
};

class AudioTrack : public MediaStreamTrack<AudioTrackInterface>, public ObserverInterface {
 public:
  static rtc::scoped_refptr<AudioTrack> Create(const std::string& id,
                                               const rtc::scoped_refptr<AudioSourceInterface>& source);
  std::string kind() const override { return kAudioKind; }
  AudioSourceInterface* GetSource() const override { return source_.get(); }
  void AddSink(AudioTrackSinkInterface* sink) override;
  void RemoveSink(AudioTrackSinkInterface* sink) override;

 protected:
  AudioTrack(const std::string& id, const rtc::scoped_refptr<AudioSourceInterface>& source);
  ~AudioTrack() override;

 private:
  // The source changed: an ended source ends the track.
  void OnChanged() override;

  const rtc::scoped_refptr<AudioSourceInterface> source_;
};

}  // namespace webrtc

#endif  // PC_AUDIO_TRACK_H_
