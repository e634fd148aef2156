// ohosrtc::NJSCameraCapture: one camera (through the camera capture module) fanned out to a list of sinks, the
// capture manager's track source and local preview renderers. Sinks change on the users' threads; frames arrive
// on the camera thread and read only a published snapshot of the list.
#ifndef SRC_MAIN_CPP_OHOS_NJS_CAMERA_CAPTURE_H_
#define SRC_MAIN_CPP_OHOS_NJS_CAMERA_CAPTURE_H_

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "modules/video_capture/video_capture.h"

namespace ohosrtc {

class NJSCameraCapture : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  using Sink = rtc::VideoSinkInterface<webrtc::VideoFrame>;
  using SinkList = std::list<std::shared_ptr<Sink>>;

  // The unique id of the first front (or back) camera; empty when there is none.
  static std::string GetCameraDeviceId(bool front);

  // Width and height are swapped where needed so that width >= height. An empty or unknown id gives a
  // source whose every start fails.
  NJSCameraCapture(int width, int height, int fps, std::string device_id);
  ~NJSCameraCapture() override;

  bool StartCapture();
  // Stops the camera and unbinds every sink.
  void StopCapture();
  // Background: stops the camera, keeps the sinks.
  void PauseCapture();
  bool ResumeCapture();
  void SetWindowOrientation(int /*orientation*/) {}
  void SetSensorOrientation(int /*orientation*/) {}

  void BindSink(std::shared_ptr<Sink> sink);
  // Binds the XComponent renderer of `render_id` when one exists.
  void BindPreviewRender(const std::string& render_id);
  void ClearSinks();
  void SetSinks(const SinkList& sinks);
  SinkList Sinks() const;

  int width() const { return width_; }
  int height() const { return height_; }
  int fps() const { return fps_; }
  bool has_module() const { return module_ != nullptr; }

  void OnFrame(const webrtc::VideoFrame& frame) override;

 private:
  using Snapshot = std::vector<std::shared_ptr<Sink>>;

  // Starts the module with this source as its sink; false leaves it stopped.
  bool StartModule();
  // Publishes the list; the sink mutex is held. Returns once no frame is delivered to the old snapshot.
  void UpdateSinksSnapshot();

  mutable std::mutex sink_mutex_;
  int width_;
  int height_;
  int fps_;
  rtc::scoped_refptr<webrtc::VideoCaptureModule> module_;
  webrtc::VideoCaptureCapability capability_;
  SinkList sinks_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::atomic<bool> has_sinks_{false};
  // Held by the frame path while it delivers; a rebuild passes through it so that a removed sink is never
  // called after the rebuild returns.
  std::mutex delivery_mutex_;
};

}  // namespace ohosrtc

#endif  // SRC_MAIN_CPP_OHOS_NJS_CAMERA_CAPTURE_H_
