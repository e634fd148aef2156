// A video sink for tests that keeps every frame it is given, from any thread.
#ifndef ZMEDIA_TESTING_VIDEO_FRAME_COLLECTOR_H_
#define ZMEDIA_TESTING_VIDEO_FRAME_COLLECTOR_H_

#include <mutex>
#include <vector>

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"

namespace ZRtcEngine {
namespace testing {

class VideoFrameCollector : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
  }
  std::vector<webrtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<webrtc::VideoFrame> frames_;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZMEDIA_TESTING_VIDEO_FRAME_COLLECTOR_H_
