// Holds a stream of captured frames to a maximum frame rate by dropping the ones that come too early. The
// frames kept follow the limit on average (a 30 fps input held to 20 fps keeps two frames of three), and a
// frame that is a little early for its slot (capture jitter) still takes it.
#ifndef MODULES_VIDEO_CODING_UTILITY_FRAMERATE_LIMITER_H_
#define MODULES_VIDEO_CODING_UTILITY_FRAMERATE_LIMITER_H_

#include <cstdint>

namespace webrtc {

class FramerateLimiter {
 public:
  // At most `fps` frames a second; 0 or less: no limit.
  void SetMaxFramerate(double fps);
  double max_framerate() const { return max_fps_; }

  // Whether the frame captured at `time_us` is dropped; a frame kept takes its slot.
  bool ShouldDrop(int64_t time_us);
  // The next frame is kept whatever its time (after a pause or a key-frame request).
  void Reset() { next_us_ = -1; }

 private:
  double max_fps_ = 0;
  // The earliest time the next frame may have, -1 before the first.
  int64_t next_us_ = -1;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_FRAMERATE_LIMITER_H_
