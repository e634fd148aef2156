// The platform code's handle on a video source: it keeps the adapter behind a track source proxy, passes
// captured frames straight to the adapter and gives out the proxy for track creation.
#ifndef SDK_OHOS_OHOS_VIDEO_SOURCE_H_
#define SDK_OHOS_OHOS_VIDEO_SOURCE_H_

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/thread.h"

namespace ohoswebrtc {

class OHOSMediaSourceInterface : public rtc::RefCountInterface {
 public:
  virtual webrtc::MediaSourceInterface::SourceState state() const = 0;

 protected:
  ~OHOSMediaSourceInterface() override = default;
};

class OHOSVideoSourceInterface : public OHOSMediaSourceInterface {
 public:
  virtual void OnCapturedFrame(const webrtc::VideoFrame& frame) = 0;
  virtual rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> GetSource() = 0;
  virtual bool is_screencast() const = 0;

 protected:
  ~OHOSVideoSourceInterface() override = default;
};

class OHOSVideoSource : public OHOSVideoSourceInterface {
 public:
  // `proxy` must be a video track source proxy around an OHOSVideoTrackSourceAdapter.
  explicit OHOSVideoSource(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> proxy);
  // Builds its own adapter and proxy on the two threads. Nothing in the system calls it.
  OHOSVideoSource(rtc::Thread* signaling_thread, rtc::Thread* worker_thread, bool is_screencast);

  webrtc::MediaSourceInterface::SourceState state() const override;
  // Straight to the adapter, on the caller's thread (not through the proxy's threads).
  void OnCapturedFrame(const webrtc::VideoFrame& frame) override;
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> GetSource() override;
  bool is_screencast() const override;

 protected:
  ~OHOSVideoSource() override;

 private:
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source_;
};

}  // namespace ohoswebrtc

#endif  // SDK_OHOS_OHOS_VIDEO_SOURCE_H_
