/*
 * Keeps audio and video tracks in two separate lists behind one mutex and tells observers when
 * either list changes. The AddTrack and RemoveTrack overloads hand their list to the shared Add
 * and Remove templates, which edit it under the lock and notify after releasing it. Getters and
 * lookups lock too, and return a copied list or a counted reference that the caller can use
 * without the lock.
 */
#include "pc/media_stream.h"

#include <algorithm>

#include "rtc_base/ref_counted_object.h"

namespace webrtc {

rtc::scoped_refptr<MediaStream> MediaStream::Create(const std::string& id) {
  return new rtc::RefCountedObject<MediaStream>(id);
}

AudioTrackVector MediaStream::GetAudioTracks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_tracks_;
}

VideoTrackVector MediaStream::GetVideoTracks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return video_tracks_;
}

rtc::scoped_refptr<AudioTrackInterface> MediaStream::FindAudioTrack(const std::string& track_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& track : audio_tracks_)
    if (track->id() == track_id) return track;
  return nullptr;
}

rtc::scoped_refptr<VideoTrackInterface> MediaStream::FindVideoTrack(const std::string& track_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& track : video_tracks_)
    if (track->id() == track_id) return track;
  return nullptr;
}

// Returns false, with no notification, for a null track, one already listed, or one whose id is
// taken in the same list.
template <class V, class T>
bool MediaStream::Add(V* tracks, T* track) {
  if (!track) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One track per id: ids name tracks in a=msid lines.
    for (const auto& existing : *tracks)
      if (existing.get() == track || existing->id() == track->id()) return false;
    tracks->emplace_back(track);
  }
  // Runs after the lock is released: an observer that calls GetAudioTracks() from OnChanged()
  // would otherwise block on mutex_, which is not recursive.
  FireOnChanged();
  return true;
}

template <class V, class T>
bool MediaStream::Remove(V* tracks, T* track) {
  if (!track) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches by address, not id, so another track object with an equal id is not removed.
    auto it = std::find_if(tracks->begin(), tracks->end(), [track](const auto& t) { return t.get() == track; });
    if (it == tracks->end()) return false;
    tracks->erase(it);
  }
  FireOnChanged();
  return true;
}

bool MediaStream::AddTrack(AudioTrackInterface* track) { return Add(&audio_tracks_, track); }
bool MediaStream::AddTrack(VideoTrackInterface* track) { return Add(&video_tracks_, track); }
bool MediaStream::RemoveTrack(AudioTrackInterface* track) { return Remove(&audio_tracks_, track); }
bool MediaStream::RemoveTrack(VideoTrackInterface* track) { return Remove(&video_tracks_, track); }

}  // namespace webrtc
