// Video tracks and their sources. No frames flow yet; a track follows its source's end.
#ifndef PC_VIDEO_TRACK_H_
#define PC_VIDEO_TRACK_H_

#include <mutex>
#include <string>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "pc/media_stream_track.h"

namespace webrtc {

class VideoTrackSource : public Notifier<VideoTrackSourceInterface> {
 public:
  static rtc::scoped_refptr<VideoTrackSource> Create(bool is_screencast, bool remote);
  SourceState state() const override;
  bool remote() const override { return remote_; }
  bool is_screencast() const override { return is_screencast_; }
  void SetState(SourceState state);

 protected:
  VideoTrackSource(bool is_screencast, bool remote) : is_screencast_(is_screencast), remote_(remote) {}

 private:
  const bool is_screencast_;
  const bool remote_;
  mutable std::mutex mutex_;
  SourceState state_ = kLive;
};

class VideoTrack : public MediaStreamTrack<VideoTrackInterface>, public ObserverInterface {
 public:
  static rtc::scoped_refptr<VideoTrack> Create(const std::string& id,
                                               const rtc::scoped_refptr<VideoTrackSourceInterface>& source);
  std::string kind() const override { return kVideoKind; }
  VideoTrackSourceInterface* GetSource() const override { return source_.get(); }
  ContentHint content_hint() const override;
  void set_content_hint(ContentHint hint) override;

 protected:
  VideoTrack(const std::string& id, const rtc::scoped_refptr<VideoTrackSourceInterface>& source);
  ~VideoTrack() override;

 private:
  void OnChanged() override;

  const rtc::scoped_refptr<VideoTrackSourceInterface> source_;
  mutable std::mutex hint_mutex_;
  ContentHint content_hint_ = ContentHint::kNone;
};

}  // namespace webrtc

#endif  // PC_VIDEO_TRACK_H_
