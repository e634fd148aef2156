// ohosrtc::NJSScreenCapture: the platform's screen capture (through the screen capturer wrapper on its worker)
// fanned out to a list of sinks. Sinks and the state callback change on the users' threads under one lock that
// the frame and state paths, on the platform's threads, take too.
#ifndef SRC_MAIN_CPP_OHOS_NJS_SCREEN_CAPTURE_H_
#define SRC_MAIN_CPP_OHOS_NJS_SCREEN_CAPTURE_H_

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "modules/video_capture/ohos/screen_capturer_ohos.h"

namespace ohosrtc {

class NJSScreenCapture : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  using Sink = rtc::VideoSinkInterface<webrtc::VideoFrame>;
  using SinkList = std::list<std::shared_ptr<Sink>>;

  // `factory` and `worker` may be null; without a worker every start fails.
  NJSScreenCapture(int width, int height, int fps, webrtc::PeerConnectionFactoryInterface* factory,
                   rtc::Thread* worker);
  ~NJSScreenCapture() override;

  bool StartCapture();
  // Stops the capture and unbinds every sink; the state callback is dropped first.
  void StopCapture();
  void SetWindowOrientation(int /*orientation*/) {}
  void SetSensorOrientation(int /*orientation*/) {}
  void BindSink(std::shared_ptr<Sink> sink);
  void BindPreviewRender(const std::string& render_id);
  void RegisterStateCallback(std::function<void(webrtc::CaptureState)> callback);
  void OnCaptureStateChanged(webrtc::CaptureState state);
  SinkList Sinks();

  int width() const { return width_; }
  int height() const { return height_; }
  int fps() const { return fps_; }
  webrtc::ScreenCapturerOhosWrap* wrapper() { return wrapper_.get(); }

  void OnFrame(const webrtc::VideoFrame& frame) override;

 private:
  const int width_;
  const int height_;
  const int fps_;
  std::unique_ptr<webrtc::ScreenCapturerOhosWrap> wrapper_;
  std::mutex mutex_;
  SinkList sinks_;
  std::function<void(webrtc::CaptureState)> state_callback_;
};

}  // namespace ohosrtc

#endif  // SRC_MAIN_CPP_OHOS_NJS_SCREEN_CAPTURE_H_
