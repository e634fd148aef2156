// Keeps the encoder's output near the target rate: a leaky bucket filled with each encoded frame's bytes
// and drained at the target rate; frames are dropped while it overflows, so one large key frame costs a few
// of the frames after it instead of a burst the network cannot carry.
#ifndef MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_
#define MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_

#include <stddef.h>

namespace webrtc {

class FrameDropper {
 public:
  FrameDropper();

  void Reset();
  void Enable(bool enable);
  bool Enabled() const { return enabled_; }

  // An encoded frame of `frame_size_bytes` left the encoder.
  void Fill(size_t frame_size_bytes, bool delta_frame);
  // One frame interval passed at `input_framerate` frames per second: drains the bucket by the target
  // rate's share of one interval.
  void Leak(double input_framerate);
  // Whether the next frame should be skipped (the bucket holds more than its allowance).
  bool DropFrame();

  // Target rate in kbit/s and the incoming frame rate.
  void SetRates(double bitrate_kbps, double incoming_frame_rate);

  // How many frames' worth of bytes the bucket may hold before frames are dropped.
  static constexpr double kMaxFramesInBucket = 3.0;
  // A key frame's excess over an average frame is spread over this many intervals.
  static constexpr int kKeyFrameSpreadFrames = 5;

 private:
  bool enabled_ = true;
  double accumulator_bytes_ = 0.0;
  double target_bitrate_kbps_ = 0.0;
  double incoming_frame_rate_ = 30.0;
  // Key-frame bytes still to be added to the bucket, a share per interval.
  double key_frame_excess_bytes_ = 0.0;
  int key_frame_spread_left_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_
