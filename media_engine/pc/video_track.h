// Video tracks and their sources. A source fans its frames out to the sinks attached to it (a receiver feeds
// a remote source through sink()); a track passes its sinks on to its source and turns their frames black
// while it is disabled. A track follows its source's end.
#ifndef PC_VIDEO_TRACK_H_
#define PC_VIDEO_TRACK_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "media/base/video_broadcaster.h"
#include "pc/media_stream_track.h"

namespace webrtc {

class VideoTrackSource : public Notifier<VideoTrackSourceInterface> {
 public:
  static rtc::scoped_refptr<VideoTrackSource> Create(bool is_screencast, bool remote);
  SourceState state() const override;
  bool remote() const override { return remote_; }
  bool is_screencast() const override { return is_screencast_; }
  void SetState(SourceState state);
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink, const rtc::VideoSinkWants& wants) override {
    broadcaster_.AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override { broadcaster_.RemoveSink(sink); }
  // Where the frames of this source go in (the decoder of a receiver, a test).
  rtc::VideoSinkInterface<VideoFrame>* sink() { return &broadcaster_; }

 protected:
  VideoTrackSource(bool is_screencast, bool remote) : is_screencast_(is_screencast), remote_(remote) {}

 private:
  const bool is_screencast_;
  const bool remote_;
  mutable std::mutex mutex_;
  SourceState state_ = kLive;
  rtc::VideoBroadcaster broadcaster_;
};

class VideoTrack : public MediaStreamTrack<VideoTrackInterface>, public ObserverInterface {
 public:
  static rtc::scoped_refptr<VideoTrack> Create(const std::string& id,
                                               const rtc::scoped_refptr<VideoTrackSourceInterface>& source);
  std::string kind() const override { return kVideoKind; }
  VideoTrackSourceInterface* GetSource() const override { return source_.get(); }
  ContentHint content_hint() const override;
  void set_content_hint(ContentHint hint) override;
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink, const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override;
  // Disabling hands every sink black frames; enabling gives them the picture back.
  bool set_enabled(bool enable) override;

 protected:
  VideoTrack(const std::string& id, const rtc::scoped_refptr<VideoTrackSourceInterface>& source);
  ~VideoTrack() override;

 private:
  void OnChanged() override;

  const rtc::scoped_refptr<VideoTrackSourceInterface> source_;
  mutable std::mutex hint_mutex_;
  ContentHint content_hint_ = ContentHint::kNone;
  // The sinks with the wants they gave; the source gets them with black_frames added while disabled.
  std::mutex sinks_mutex_;
  std::vector<std::pair<rtc::VideoSinkInterface<VideoFrame>*, rtc::VideoSinkWants>> sinks_;
};

}  // namespace webrtc

#endif  // PC_VIDEO_TRACK_H_
