// A named list of audio and video tracks (the msid stream of SDP).
#ifndef PC_MEDIA_STREAM_H_
#define PC_MEDIA_STREAM_H_

#include <mutex>
#include <string>

#include "api/media_stream_interface.h"
#include "pc/media_stream_track.h"

namespace webrtc {

// Create() returns a counted reference, and callers reach the object through that. Notifier
// supplies the observer list, which has its own mutex, separate from the one guarding the tracks
// here.
class MediaStream : public Notifier<MediaStreamInterface> {
 public:
  static rtc::scoped_refptr<MediaStream> Create(const std::string& id);

  std::string id() const override { return id_; }
  AudioTrackVector GetAudioTracks() override;
  VideoTrackVector GetVideoTracks() override;
  rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& track_id) override;
  rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& track_id) override;
  bool AddTrack(AudioTrackInterface* track) override;
  bool AddTrack(VideoTrackInterface* track) override;
  bool RemoveTrack(AudioTrackInterface* track) override;
  bool RemoveTrack(VideoTrackInterface* track) override;

 protected:
  // Protected so that instances come from Create(), whose RefCountedObject wrapper adds the
  // reference count.
  explicit MediaStream(const std::string& id) : id_(id) {}

 private:
  template <class V, class T>
  bool Add(V* tracks, T* track);
  template <class V, class T>
  bool Remove(V* tracks, T* track);

  // Const after construction, so id() reads it without a lock.
  const std::string id_;
  // Guards both track lists; must not be held while observers are called.
  std::mutex mutex_;
  AudioTrackVector audio_tracks_;
  VideoTrackVector video_tracks_;
};

}  // namespace webrtc

#endif  // PC_MEDIA_STREAM_H_
