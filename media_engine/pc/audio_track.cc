/*
 * Connects audio sources to tracks: a source tells its observers about changes, and a track ends
 * when its source has ended. Remote sources also pass decoded audio on to registered sinks. One
 * mutex guards state and volume and another the sink list, so delivering audio doesn't block state
 * queries.
 */
#include "pc/audio_track.h"

#include <algorithm>

#include "rtc_base/ref_counted_object.h"

namespace webrtc {

const char* const MediaStreamTrackInterface::kAudioKind = "audio";
const char* const MediaStreamTrackInterface::kVideoKind = "video";

rtc::scoped_refptr<LocalAudioSource> LocalAudioSource::Create(const cricket::AudioOptions& options) {
  return new rtc::RefCountedObject<LocalAudioSource>(options);
}

rtc::scoped_refptr<RemoteAudioSource> RemoteAudioSource::Create() {
  return new rtc::RefCountedObject<RemoteAudioSource>();
}

MediaSourceInterface::SourceState RemoteAudioSource::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void RemoteAudioSource::SetVolume(double volume) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(volume >= 0.0 && volume <= 10.0)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (volume_ == volume) return;
    volume_ = volume;
  }
  // Fired after the lock is released, because an observer such as AudioTrack calls state(), which
  // takes the same non-recursive mutex.
  FireOnChanged();
}

void RemoteAudioSource::AddSink(AudioTrackSinkInterface* sink) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  // Adding a sink twice keeps one entry, so it isn't handed the same audio twice.
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void RemoteAudioSource::RemoveSink(AudioTrackSinkInterface* sink) {
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void RemoteAudioSource::OnData(const AudioSinkInterface::Data& audio) {
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  for (AudioTrackSinkInterface* sink : sinks_)
    sink->OnData(audio.data, 16, audio.sample_rate, audio.channels, audio.samples_per_channel);
}

double RemoteAudioSource::volume() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return volume_;
}

void RemoteAudioSource::SetState(SourceState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == state) return;
    state_ = state;
  }
  FireOnChanged();
}

rtc::scoped_refptr<AudioTrack> AudioTrack::Create(const std::string& id,
                                                  const rtc::scoped_refptr<AudioSourceInterface>& source) {
  return new rtc::RefCountedObject<AudioTrack>(id, source);
}

AudioTrack::AudioTrack(const std::string& id, const rtc::scoped_refptr<AudioSourceInterface>& source)
    : MediaStreamTrack<AudioTrackInterface>(id), source_(source) {
  if (source_) {
    source_->RegisterObserver(this);
    // A source that ended earlier won't announce it again, so its state is checked once by hand.
    OnChanged();
  }
}

AudioTrack::~AudioTrack() {
  // The source may outlive the track, and it was given a raw pointer.
  if (source_) source_->UnregisterObserver(this);
}

void AudioTrack::AddSink(AudioTrackSinkInterface* sink) {
  if (source_) source_->AddSink(sink);
}

void AudioTrack::RemoveSink(AudioTrackSinkInterface* sink) {
  if (source_) source_->RemoveSink(sink);
}

void AudioTrack::OnChanged() {
  // Volume changes arrive here too and leave the track as it is.
  if (source_->state() == MediaSourceInterface::kEnded) set_state(kEnded);
}

}  // namespace webrtc
