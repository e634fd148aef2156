#include "pc/audio_track.h"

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
  if (!(volume >= 0.0 && volume <= 10.0)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  volume_ = volume;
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
    OnChanged();
  }
}

AudioTrack::~AudioTrack() {
  if (source_) source_->UnregisterObserver(this);
}

void AudioTrack::OnChanged() {
  if (source_->state() == MediaSourceInterface::kEnded) set_state(kEnded);
}

}  // namespace webrtc
