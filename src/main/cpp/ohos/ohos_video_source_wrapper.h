// ohosrtc::OHOSVideoSourceWrapper: the sink that a frame source (camera or screen) delivers to; it hands every
// frame to a platform video source, on the frame source's delivery thread.
#ifndef SRC_MAIN_CPP_OHOS_OHOS_VIDEO_SOURCE_WRAPPER_H_
#define SRC_MAIN_CPP_OHOS_OHOS_VIDEO_SOURCE_WRAPPER_H_

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "sdk/ohos/ohos_video_source.h"

namespace ohosrtc {

class OHOSVideoSourceWrapper : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit OHOSVideoSourceWrapper(rtc::scoped_refptr<ohoswebrtc::OHOSVideoSourceInterface> source);
  ~OHOSVideoSourceWrapper() override;

  // To the source's frame intake; dropped without a source.
  void OnFrame(const webrtc::VideoFrame& frame) override;
  void OnDiscardedFrame() override {}

 private:
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSourceInterface> source_;
};

}  // namespace ohosrtc

#endif  // SRC_MAIN_CPP_OHOS_OHOS_VIDEO_SOURCE_WRAPPER_H_
