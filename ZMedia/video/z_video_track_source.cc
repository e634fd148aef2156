/*
 * Gives the WebRTC track machinery a reference-counted source that a capturer can feed like a
 * sink. Each frame is rebuilt with only its picture, rotation and capture time, then handed to the
 * base class for broadcasting.
 */
#include "ZMedia/video/z_video_track_source.h"

#include "rtc_base/ref_counted_object.h"

namespace ZRtcEngine {

rtc::scoped_refptr<ZVideoTrackSource> ZVideoTrackSource::Create(bool is_screencast) {
  // RefCountedObject supplies the AddRef and Release that the class itself leaves abstract.
  return new rtc::RefCountedObject<ZVideoTrackSource>(is_screencast);
}

ZVideoTrackSource::ZVideoTrackSource(bool is_screencast) : is_screencast_(is_screencast) {}

webrtc::MediaSourceInterface::SourceState ZVideoTrackSource::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void ZVideoTrackSource::OnFrame(const webrtc::VideoFrame& frame) {
  // The base class must be named, or this method would call itself without end.
  rtc::AdaptedVideoTrackSource::OnFrame(webrtc::VideoFrame::builder()
                                            .set_video_frame_buffer(frame.video_frame_buffer())
                                            .set_rotation(frame.rotation())
                                            .set_timestamp_us(frame.timestamp_us())
                                            .set_timestamp_rtp(0)
                                            .build());
}

}  // namespace ZRtcEngine
