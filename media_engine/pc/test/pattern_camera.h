// Tests: a camera of the moving test pattern that feeds a video source from a thread of its own, on an absolute
// schedule, until it is stopped or goes (so a failed assertion on the way cannot leave the thread running).
#ifndef PC_TEST_PATTERN_CAMERA_H_
#define PC_TEST_PATTERN_CAMERA_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "api/video/video_frame.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/video_track.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace test {

class PatternCamera {
 public:
  // `source` is a local video source of the factory's (a VideoTrackSource). One frame every `interval`.
  PatternCamera(VideoTrackSourceInterface* source, int width, int height,
                std::chrono::microseconds interval = std::chrono::microseconds(1000000 / 30))
      : source_(static_cast<VideoTrackSource*>(source)) {
    thread_ = std::thread([this, width, height, interval] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; running_.load(); ++i) {
        VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(MovingPattern(width, height, i))
                               .set_timestamp_rtp(static_cast<uint32_t>(i * 90 * interval.count() / 1000))
                               .build();
        frame.set_timestamp_us(Clock::GetRealTimeClock()->TimeInMicroseconds());
        source_->sink()->OnFrame(frame);
        next += interval;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~PatternCamera() { Stop(); }
  PatternCamera(const PatternCamera&) = delete;
  PatternCamera& operator=(const PatternCamera&) = delete;

  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  rtc::scoped_refptr<VideoTrackSource> source_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace test
}  // namespace webrtc

#endif  // PC_TEST_PATTERN_CAMERA_H_
