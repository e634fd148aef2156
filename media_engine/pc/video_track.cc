/*
 * Implements a video source that tells its observers about state changes, and a track that stands
 * between sinks and such a source. The track keeps the wants each sink asked for and gives the
 * source a copy whose black_frames follows the enabled flag. It observes the source from
 * construction to destruction, so a source that ends also ends the track.
 */
#include "pc/video_track.h"

#include <algorithm>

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
  // Fired after the lock is released: VideoTrack::OnChanged calls state(), which takes the same
  // non-recursive mutex.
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
    // Registering alone would miss a source that ended earlier, so its state is read once here.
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

void VideoTrack::AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink, const rtc::VideoSinkWants& wants) {
  if (!sink || !source_) return;
  // Held through the call into the source, so a concurrent set_enabled, which loops under this
  // lock, comes after it and corrects a stale flag.
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [sink](const auto& p) { return p.first == sink; });
  if (it == sinks_.end()) {
    sinks_.emplace_back(sink, wants);
  } else {
    it->second = wants;
  }
  rtc::VideoSinkWants modified = wants;
  modified.black_frames = !enabled();
  source_->AddOrUpdateSink(sink, modified);
}

void VideoTrack::RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) {
  if (!source_) return;
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [sink](const auto& p) { return p.first == sink; }),
               sinks_.end());
  source_->RemoveSink(sink);
}

bool VideoTrack::set_enabled(bool enable) {
  // The flag changes before the lock is taken: a sink added in between already reads the new
  // value, and one added earlier is in the list.
  const bool changed = MediaStreamTrack<VideoTrackInterface>::set_enabled(enable);
  if (changed && source_) {
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    // The flag as it is now, should another call have changed it meanwhile.
    const bool black = !enabled();
    for (const auto& pair : sinks_) {
      rtc::VideoSinkWants modified = pair.second;
      modified.black_frames = black;
      source_->AddOrUpdateSink(pair.first, modified);
    }
  }
  return changed;
}

void VideoTrack::OnChanged() {
  if (source_->state() == MediaSourceInterface::kEnded) set_state(kEnded);
}

}  // namespace webrtc
