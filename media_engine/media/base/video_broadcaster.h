// Fans frames out to many sinks. It is itself a sink (the source feeds it) and a source (sinks attach to it);
// the wants of all sinks merge into one set the source should follow.
#ifndef MEDIA_BASE_VIDEO_BROADCASTER_H_
#define MEDIA_BASE_VIDEO_BROADCASTER_H_

#include <mutex>

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "media/base/video_source_base.h"

namespace webrtc {
class I420Buffer;
}

namespace rtc {

// Sinks may be added and removed from any thread; frames may arrive on another thread. Sinks are called with
// the sink list locked (so a removed sink gets no later frame): a sink must not add or remove sinks of the
// same broadcaster from inside OnFrame.
class VideoBroadcaster : public VideoSourceBase, public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  VideoBroadcaster();
  ~VideoBroadcaster() override;

  void AddOrUpdateSink(VideoSinkInterface<webrtc::VideoFrame>* sink, const VideoSinkWants& wants) override;
  void RemoveSink(VideoSinkInterface<webrtc::VideoFrame>* sink) override;

  // Any sink asks for upright frames.
  bool frame_wanted() const;
  // The merged wants: rotation applied if any sink wants it, the smallest caps, the largest alignment
  // multiple. black_frames is always false here (it is per sink).
  VideoSinkWants wants() const;

  // Sinks that want black frames get a black I420 frame of the same size instead.
  void OnFrame(const webrtc::VideoFrame& frame) override;
  void OnDiscardedFrame() override;

 protected:
  void UpdateWants();
  const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& GetBlackFrameBuffer(int width, int height);

  mutable std::mutex sinks_and_wants_lock_;
  VideoSinkWants current_wants_;
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> black_frame_buffer_;
};

}  // namespace rtc

#endif  // MEDIA_BASE_VIDEO_BROADCASTER_H_
