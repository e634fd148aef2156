#include "pc/video_track.h"

#include "rtc_base/ref_counted_object.h"

namespace webrtc {

rtc::scoped_refptr<VideoTrackSource> VideoTrackSource::Create(bool is_screencast, bool remote) {
  return new rtc::RefCountedObject<VideoTrackSource>(is_screencast, remote);
}

MediaSourceInterface::SourceState VideoTrackSource::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void VideoTrackSource::SetState(SourceState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == state) return;
    state_ = state;
  }
  FireOnChanged();
}

rtc::scoped_refptr<VideoTrack> VideoTrack::Create(const std::string& id,
                                                  const rtc::scoped_refptr<VideoTrackSourceInterface>& source) {
  return new rtc::RefCountedObject<VideoTrack>(id, source);
}

VideoTrack::VideoTrack(const std::string& id, const rtc::scoped_refptr<VideoTrackSourceInterface>& source)
    : MediaStreamTrack<VideoTrackInterface>(id), source_(source) {
  if (source_) {
    source_->RegisterObserver(this);
    OnChanged();
  }
}

VideoTrack::~VideoTrack() {
  if (source_) source_->UnregisterObserver(this);
}

VideoTrackInterface::ContentHint VideoTrack::content_hint() const {
  std::lock_guard<std::mutex> lock(hint_mutex_);
  return content_hint_;
}

void VideoTrack::set_content_hint(ContentHint hint) {
  {
    std::lock_guard<std::mutex> lock(hint_mutex_);
    if (content_hint_ == hint) return;
    content_hint_ = hint;
  }
  FireOnChanged();
}

void VideoTrack::OnChanged() {
  if (source_->state() == MediaSourceInterface::kEnded) set_state(kEnded);
}

}  // namespace webrtc
